#include "reports/WaveformPicture.h"
#include "reports/Svg.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "cli/Cli.h"
#include "files/AtomicFile.h"

#ifdef TONEBITS_HAVE_CAIRO
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <png.h>
#include <sys/mman.h>
#endif

namespace cli {

namespace {

constexpr double kFloorDb = -48.0;
constexpr unsigned kLeft = 44, kRight = 8, kTop = 6, kBottom = 22, kLaneGap = 6;

struct Colour {
  double r, g, b;
  const char* svg;
};
constexpr Colour kWave = {0.12, 0.47, 0.71, "#1f77b4"};
constexpr Colour kGrid = {0.87, 0.87, 0.87, "#dddddd"};
constexpr Colour kFrame = {0.27, 0.27, 0.27, "#444444"};
constexpr Colour kInk = {0.0, 0.0, 0.0, "#000000"};

// What both back-ends draw, in order.
struct Rect {
  double x, y, w, h;
  Colour colour;
};
struct Line {
  double x0, y0, x1, y1;
  Colour colour;
};
struct Text {
  double x, y;
  std::string text;
  int anchor;  // -1 left, 0 middle, 1 right
};
struct Columns {
  std::vector<Rect> rects;  // one pixel wide each
};
struct Drawing {
  std::vector<Line> lines;
  std::vector<Columns> lanes;
  std::vector<Rect> frames;  // outlines
  std::vector<Text> texts;
};

// A lane's height fraction of a level: +1 at the top edge, -1 at the bottom.
double levelFraction(float v, bool db) {
  const double x = std::clamp(double(v), -1.0, 1.0);
  if (!db) return x;
  const double magnitude = std::fabs(x);
  if (magnitude == 0.0) return 0.0;
  return std::copysign(std::max(0.0, 1.0 - 20.0 * std::log10(magnitude) / kFloorDb), x);
}

std::string clockText(double seconds, double step) {
  char text[48];
  const double t = std::max(0.0, seconds);
  if (step < 1.0) {
    const int digits = step >= 0.1 ? 1 : step >= 0.01 ? 2 : 3;
    std::snprintf(text, sizeof text, "%.*f s", digits, t);
  } else if (t < 3600) {
    const long s = std::lround(t);
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  } else {
    const long s = std::lround(t);
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  }
  return text;
}

// A ruler step of at least 70 pixels.
double rulerStep(double secondsPerColumn) {
  static const double kSteps[] = {0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5,  1,    2,    5,
                                  10,    15,    30,    60,   120,  300,  600, 900, 1800, 3600, 7200, 18000};
  for (double s : kSteps)
    if (s / secondsPerColumn >= 70.0) return s;
  return std::ceil(70.0 * secondsPerColumn / 36000.0) * 36000.0;
}

Drawing layout(const WaveformPicture& p) {
  Drawing d;
  const PlotArea a = plotArea(p.width, p.height);
  const std::size_t lanes = std::max<std::size_t>(1, p.lanes.size());
  const double laneHeight = (double(a.height) - double(kLaneGap) * double(lanes - 1)) / double(lanes);
  for (std::size_t k = 0; k < p.lanes.size(); ++k) {
    const double top = a.top + double(k) * (laneHeight + kLaneGap);
    const double half = laneHeight / 2, centre = top + half;
    const auto yOf = [&](float v) { return centre - levelFraction(v, p.db) * half; };
    // The level scale: the edges, the centre and between.
    struct Tick {
      float level;
      const char* text;
    };
    const bool room = laneHeight >= 80;
    std::vector<Tick> ticks;
    if (p.db) {
      ticks = {{1.0f, "0 dB"}, {0.0f, "-48"}, {-1.0f, "0 dB"}};
      if (room) {
        ticks.push_back({0.5011872f, "-6"});
        ticks.push_back({0.2511886f, "-12"});
        ticks.push_back({-0.5011872f, "-6"});
        ticks.push_back({-0.2511886f, "-12"});
      }
    } else {
      ticks = {{1.0f, "1"}, {0.0f, "0"}, {-1.0f, "-1"}};
      if (room) {
        ticks.push_back({0.5f, "0.5"});
        ticks.push_back({-0.5f, "-0.5"});
      }
    }
    for (const Tick& t : ticks) {
      const double y = yOf(t.level);
      d.lines.push_back({double(a.left), y, double(a.left + a.width), y, t.level == 0.0f ? kFrame : kGrid});
      d.texts.push_back({double(a.left) - 4, y + 3.5, t.text, 1});
    }
    Columns lane;
    const auto& cols = p.lanes[k].columns;
    for (std::size_t x = 0; x < cols.size() && x < a.width; ++x) {
      if (Aud::Overview::isEmpty(cols[x])) continue;
      double y0 = yOf(cols[x].max), y1 = yOf(cols[x].min);
      // On the decibel scale a column of one sign reaches the centre line.
      if (p.db && cols[x].min > 0.0f) y1 = centre;
      if (p.db && cols[x].max < 0.0f) y0 = centre;
      if (y1 - y0 < 1.0) y1 = y0 + 1.0;
      lane.rects.push_back({double(a.left + x), y0, 1.0, y1 - y0, kWave});
    }
    d.lanes.push_back(std::move(lane));
    d.frames.push_back({double(a.left), top, double(a.width), laneHeight, kFrame});
    if (!p.lanes[k].label.empty())
      d.texts.push_back({double(a.left + a.width) - 4, top + 11, p.lanes[k].label, 1});
  }
  // The time ruler.
  const double spc = p.secondsPerColumn > 0 ? p.secondsPerColumn : 1.0;
  const double step = rulerStep(spc);
  const double bottom = a.top + a.height;
  for (double t = std::ceil(p.startSeconds / step - 1e-9) * step;; t += step) {
    const double x = a.left + (t - p.startSeconds) / spc;
    if (x > a.left + a.width + 0.5) break;
    d.lines.push_back({x, bottom, x, bottom + 4, kFrame});
    // A label that would run off the image is left to its tick.
    if (x + 16 <= p.width) d.texts.push_back({x, bottom + 15, clockText(t, step), 0});
  }
  return d;
}

}  // namespace

PlotArea plotArea(unsigned width, unsigned height) {
  return {kLeft, kTop, width - kLeft - kRight, height - kTop - kBottom};
}

std::string renderWaveformSvg(const WaveformPicture& p) {
  const Drawing d = layout(p);
  std::ostringstream s;
  s.precision(6);
  s << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << p.width << "\" height=\"" << p.height
    << "\" font-family=\"sans-serif\" font-size=\"10\">\n<rect width=\"100%\" height=\"100%\" "
       "fill=\"white\"/>\n";
  for (const Line& l : d.lines)
    s << "<line x1=\"" << l.x0 << "\" y1=\"" << l.y0 << "\" x2=\"" << l.x1 << "\" y2=\"" << l.y1
      << "\" stroke=\"" << l.colour.svg << "\"/>\n";
  for (const Columns& lane : d.lanes) {
    if (lane.rects.empty()) continue;
    s << "<path fill=\"" << kWave.svg << "\" d=\"";
    for (const Rect& r : lane.rects) s << 'M' << r.x << ',' << r.y << "h1v" << r.h << "h-1z";
    s << "\"/>\n";
  }
  for (const Rect& r : d.frames)
    s << "<rect x=\"" << r.x << "\" y=\"" << r.y << "\" width=\"" << r.w << "\" height=\"" << r.h
      << "\" fill=\"none\" stroke=\"" << r.colour.svg << "\"/>\n";
  for (const Text& t : d.texts)
    s << "<text x=\"" << t.x << "\" y=\"" << t.y << "\" text-anchor=\""
      << (t.anchor < 0    ? "start"
          : t.anchor == 0 ? "middle"
                          : "end")
      << "\">" << svgEscape(t.text) << "</text>\n";
  s << "</svg>\n";
  return s.str();
}

#ifdef TONEBITS_HAVE_CAIRO

bool havePng() { return true; }

namespace {

// The pixels of a picture, mapped with their pages in place: one call maps
// them all, where a first touch of each would take a fault of its own
// (a page in a hundred microseconds of the drawing's 14 ms, on a virtual
// machine). Null when the mapping fails, and cairo then allocates.
class Pixels {
 public:
  explicit Pixels(std::size_t bytes) : bytes_(bytes) {
    void* at =
        mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (at != MAP_FAILED) data_ = static_cast<unsigned char*>(at);
  }
  ~Pixels() {
    if (data_) munmap(data_, bytes_);
  }
  Pixels(const Pixels&) = delete;
  Pixels& operator=(const Pixels&) = delete;
  unsigned char* data() const { return data_; }

 private:
  std::size_t bytes_;
  unsigned char* data_ = nullptr;
};

}  // namespace

void writeWaveformPng(const WaveformPicture& p, const std::string& path) {
  const Drawing d = layout(p);
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, int(p.width));
  // Declared before the surface, which draws into it until destroyed.
  const Pixels pixels(std::size_t(stride) * p.height);
  cairo_surface_t* surface =
      pixels.data() ? cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_RGB24, int(p.width),
                                                          int(p.height), stride)
                    : cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(p.width), int(p.height));
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_line_width(cr, 1.0);
  // Lines on pixel centres, so that a one-pixel line is one pixel.
  for (const Line& l : d.lines) {
    cairo_set_source_rgb(cr, l.colour.r, l.colour.g, l.colour.b);
    cairo_move_to(cr, std::floor(l.x0) + 0.5, std::floor(l.y0) + 0.5);
    cairo_line_to(cr, std::floor(l.x1) + 0.5, std::floor(l.y1) + 0.5);
    cairo_stroke(cr);
  }
  cairo_set_source_rgb(cr, kWave.r, kWave.g, kWave.b);
  // Columns are whole pixels across; unblended, their ends fall on the
  // pixels whose centres they cover, and the fill takes spans instead of
  // computing each column's coverage.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  for (const Columns& lane : d.lanes) {
    for (const Rect& r : lane.rects) cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_fill(cr);
  }
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  for (const Rect& r : d.frames) {
    cairo_set_source_rgb(cr, r.colour.r, r.colour.g, r.colour.b);
    cairo_rectangle(cr, std::floor(r.x) + 0.5, std::floor(r.y) + 0.5, std::floor(r.w), std::floor(r.h));
    cairo_stroke(cr);
  }
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 10);
  cairo_set_source_rgb(cr, kInk.r, kInk.g, kInk.b);
  for (const Text& t : d.texts) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, t.text.c_str(), &e);
    const double x = t.anchor < 0 ? t.x : t.anchor == 0 ? t.x - e.x_advance / 2 : t.x - e.x_advance;
    cairo_move_to(cr, x, t.y);
    cairo_show_text(cr, t.text.c_str());
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_status_t status = cairo_surface_status(surface);
  // Encoded here rather than by cairo, whose encoder tries every filter on
  // every row at the default compression: half the time of a picture drawn
  // from a cache went there. A picture of flat colours loses little size to
  // libpng's fast settings. Cairo's pixels are 32-bit words 0xXXRRGGBB,
  // packed to RGB bytes in place (each pixel's bytes land at or before
  // where it was read), since every new page costs a fault.
  unsigned char* rgb = nullptr;
  if (status == CAIRO_STATUS_SUCCESS) {
    rgb = cairo_image_surface_get_data(surface);
    const auto rowBytes = std::size_t(cairo_image_surface_get_stride(surface));
    unsigned char* to = rgb;
    for (unsigned y = 0; y < p.height; ++y)
      for (unsigned x = 0; x < p.width; ++x, to += 3) {
        uint32_t px;
        std::memcpy(&px, rgb + y * rowBytes + 4 * std::size_t(x), 4);
        to[0] = static_cast<unsigned char>(px >> 16);
        to[1] = static_cast<unsigned char>(px >> 8);
        to[2] = static_cast<unsigned char>(px);
      }
  }
  // The font caches the text loaded are let go with the surface, so that
  // nothing of cairo's or fontconfig's outlives the picture (a leak checker
  // sees none).
  struct Release {
    cairo_surface_t* surface;
    ~Release() {
      cairo_surface_destroy(surface);
      cairo_debug_reset_static_data();
      FcFini();
    }
  } release{surface};
  if (status != CAIRO_STATUS_SUCCESS)
    throw files::Error(files::Error::Kind::Io,
                       quoted(path) + ": cannot make the picture: " + cairo_status_to_string(status));
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = p.width;
  image.height = p.height;
  image.format = PNG_FORMAT_RGB;
  image.flags = PNG_IMAGE_FLAG_FAST;
  // Room for any result, so one pass; left unset, as the encoder touches
  // only the pages it fills.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
  const auto room = std::make_unique_for_overwrite<unsigned char[]>(size);
  const bool encoded = png_image_write_to_memory(&image, room.get(), &size, 0, rgb, 0, nullptr) != 0;
  const std::string why = image.message;
  png_image_free(&image);
  if (!encoded)
    throw files::Error(files::Error::Kind::Io, quoted(path) + ": cannot encode the picture: " + why);
  const std::string bytes(reinterpret_cast<const char*>(room.get()), size);
  files::writeTextFileAtomically(path, bytes);
}

#else

bool havePng() { return false; }

void writeWaveformPng(const WaveformPicture&, const std::string&) { throw UsageError("built without cairo"); }

#endif

}  // namespace cli
