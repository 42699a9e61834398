// tonebits waveform IN: pictures and data files of a sound file's waveform,
// from its overview (built once, then loaded from its cache).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/Cli.h"
#include "cli/OutputGuard.h"
#include "commands/Commands.h"
#include "files/AtomicFile.h"
#include "files/OverviewCache.h"
#include "files/SoundFile.h"
#include "reports/PeaksData.h"
#include "reports/WaveformPicture.h"
#include "tonebits/overview/Aud__OverviewQuantise.h"

namespace cli {

namespace {

namespace Ov = Aud::Overview;

const char* kHelp =
    "usage: tonebits waveform IN [options]\n"
    "\n"
    "Draws the waveform of IN and writes its peaks as data files. The\n"
    "overview is built the first time and kept in a cache file under\n"
    "$XDG_CACHE_HOME/tonebits/overviews (~/.cache when unset), so that later\n"
    "runs read no samples.\n"
    "\n"
    "  --png OUT.png          a picture with a time ruler and a level scale\n"
    "  --svg OUT.svg          the same picture as SVG\n"
    "  --json OUT.json        peaks as JSON, waveform data format version 2\n"
    "  --dat OUT.dat          peaks as binary, waveform data format version 2\n"
    "  --width W              of the picture, 100 to 16384 (default 1200)\n"
    "  --height H             of the picture, 50 to 2048 (default 300)\n"
    "  --start S, --end S     the part to show, in seconds (default all)\n"
    "  --samples-per-pixel N  a whole number from 1 to 2147483647: of the data\n"
    "                         files (default 256) and, without --width, of the\n"
    "                         picture, which is then as wide as that needs\n"
    "  --bits 8|16            of the data files' values (default 16)\n"
    "  --channels split|combined  a lane (and data channel) per channel, or one\n"
    "                         for all (the smallest minimum and largest maximum)\n"
    "  --db                   the picture's level scale in dB (-48 to 0 dBFS)\n"
    "  --no-cache             build the overview in memory; read and write no cache\n"
    "  --quiet                no messages\n"
    "\n"
    "Without --width the picture's pixels each show (end - start) / columns\n"
    "samples. The data files' values are round(level x 2^(bits - 1)), so a\n"
    "16-bit file at --bits 16 gives its samples' own values. NaN samples are\n"
    "passed over (a pixel of nothing else is blank, and 0 0 in the data).\n"
    "A pixel whose edge falls inside a bin of the overview takes the whole\n"
    "bin: 256 samples, or under a sixteenth of a pixel zoomed out. With\n"
    "--start and --samples-per-pixel on multiples of 256 samples, under 4096\n"
    "samples per pixel, every pixel is exactly its own samples.\n";

// Pixels viewed per overview query when writing data files, so the extents and quantised values
// held at once stay at 16384 pixels per lane however long the part is.
constexpr std::size_t kChunkPixels = 1 << 14;

// The options once checked. The optionals stay empty when not given. widthGiven records whether
// --width was given, since width always holds a value and geometry must know which one to honour.
struct Request {
  std::string in, png, svg, json, dat;
  unsigned width = 1200, height = 300;
  bool widthGiven = false, combined = false, db = false, quiet = false, useCache = true;
  std::optional<double> startSeconds, endSeconds;
  std::optional<uint64_t> samplesPerPixel;
  Ov::eResolution bits = Ov::e16Bit;
};

// Returns fallback when the option is absent, else its value, which must be whole and within [lo,
// hi]. So --width 99.5 or --width 20000 raises UsageError, and a NaN also fails the negated range
// test and raises.
unsigned wholeNumber(const Args& args, const std::string& name, unsigned lo, unsigned hi, unsigned fallback) {
  if (!args.has(name)) return fallback;
  const double v = parseNumber(args.value(name), name);
  if (!(v >= lo && v <= hi) || v != std::floor(v))
    throw UsageError("--" + name + " " + args.value(name) + " is not a whole number from " +
                     std::to_string(lo) + " to " + std::to_string(hi));
  return static_cast<unsigned>(v);
}

Request parse(const Args& args) {
  Request r;
  // Every check here raises UsageError, which main reports with a pointer to this command's
  // --help.
  if (args.positional().size() != 1) throw UsageError("waveform takes one input file");
  r.in = args.positional()[0];
  r.png = args.value("png");
  r.svg = args.value("svg");
  r.json = args.value("json");
  r.dat = args.value("dat");
  if (r.png.empty() && r.svg.empty() && r.json.empty() && r.dat.empty())
    throw UsageError("nothing to write: give --png, --svg, --json or --dat");
  r.widthGiven = args.has("width");
  r.width = wholeNumber(args, "width", kMinPictureWidth, kMaxPictureWidth, 1200);
  r.height = wholeNumber(args, "height", kMinPictureHeight, kMaxPictureHeight, 300);
  // Set only when given, so geometry can tell a picture sized by samples per pixel from one sized
  // by --width; the data files fall back to 256 in writeData.
  if (args.has("samples-per-pixel"))
    r.samplesPerPixel = wholeNumber(args, "samples-per-pixel", 1, 2147483647u, 256);
  // Kept in seconds until part() turns them into samples with the file's rate.
  if (args.has("start")) r.startSeconds = parseNumber(args.value("start"), "start", 0, 1e9);
  if (args.has("end")) r.endSeconds = parseNumber(args.value("end"), "end", 0, 1e9);
  // r.bits already holds 16-bit, so only "8" changes it and anything else is refused.
  const std::string bits = args.value("bits", "16");
  if (bits == "8") {
    r.bits = Ov::e8Bit;
  } else if (bits != "16") {
    throw UsageError("--bits is 8 or 16, not " + bits);
  }
  const std::string channels = args.value("channels", "split");
  if (channels != "split" && channels != "combined")
    throw UsageError("--channels is split or combined, not " + channels);
  r.combined = channels == "combined";
  r.db = args.has("db");
  r.quiet = args.has("quiet");
  r.useCache = !args.has("no-cache");
  guardOutputs({r.in}, {r.png, r.svg, r.json, r.dat});
  // Only --png needs the cairo build; --svg does not.
  if (!r.png.empty() && !havePng()) throw UsageError("--png: built without cairo");
  return r;
}

// Pixels [first, first + n) of a view, per lane, into lanes x n extents,
// lane-major.
void viewChunk(files::SourceOverview& o, bool combined, uint64_t start, double spp, std::size_t n,
               std::vector<Ov::Extent>& out, std::vector<Ov::Extent>& scratch) {
  const unsigned C = o.channels();
  // Lane-major: lane c's pixel p is at c * n + p. In combined mode the one lane starts from kEmpty
  // and each channel's extents are folded in, keeping the smallest minimum and largest maximum.
  out.assign((combined ? 1 : C) * n, Ov::kEmpty);
  for (unsigned c = 0; c < C; ++c) {
    // Split mode queries straight into the channel's slice of out; only combined mode needs
    // scratch, which is reused across channels and calls.
    if (combined) scratch.resize(n);
    Ov::Extent* dst = combined ? scratch.data() : out.data() + std::size_t(c) * n;
    // A failed query raises files::Error, which main turns into its exit code.
    if (o.query(c, start, spp, n, dst) != Aud::sSuccess)
      throw files::Error(files::Error::Kind::Invalid, "the overview refused a view");
    if (!combined) continue;
    for (std::size_t p = 0; p < n; ++p) {
      out[p].min = std::min(out[p].min, dst[p].min);
      out[p].max = std::max(out[p].max, dst[p].max);
    }
  }
}

// Writes the asked-for data files for samples [first, last), pixel by pixel in chunks of
// kChunkPixels.
void writeData(const Request& r, files::SourceOverview& o, uint64_t first, uint64_t last) {
  const uint64_t spp = r.samplesPerPixel.value_or(256);
  // Rounded up so the last, partial pixel is kept: samples 0 to 1000 at 256 per pixel give (1000 +
  // 255) / 256 = 4 pixels, the last of 232 samples.
  const uint64_t pixels = (last - first + spp - 1) / spp;
  // The headers store the pixel count in 32 bits, so --samples-per-pixel 1 over more than
  // 4294967295 samples stops here, before any writer opens its file.
  if (pixels > 0xFFFFFFFFull) throw UsageError("--samples-per-pixel too small: more than 2^32 pixels");
  PeaksHeader h;
  h.channels = r.combined ? 1 : o.channels();
  h.sampleRate = o.sampleRate();
  // parse caps samples per pixel at 2147483647, so the value fits.
  h.samplesPerPixel = static_cast<uint32_t>(spp);
  h.bits = r.bits;
  h.length = static_cast<uint32_t>(pixels);
  // One writer per asked-for format; both are fed the same values chunk by chunk.
  std::vector<std::unique_ptr<PeaksWriter>> writers;
  if (!r.json.empty()) writers.push_back(std::make_unique<PeaksWriter>(r.json, PeaksWriter::Format::Json, h));
  if (!r.dat.empty()) writers.push_back(std::make_unique<PeaksWriter>(r.dat, PeaksWriter::Format::Binary, h));
  std::vector<Ov::Extent> lanes, scratch;
  std::vector<Ov::Quantised> values;
  // Whole samples per pixel, so that a chunk starting at its own first
  // sample views exactly the pixels one long view would.
  for (uint64_t p = 0; p < pixels; p += kChunkPixels) {
    // The last chunk holds what remains: 40000 pixels give chunks of 16384, 16384 and 7232.
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(kChunkPixels, pixels - p));
    viewChunk(o, r.combined, first + p * spp, double(spp), n, lanes, scratch);
    // Reordered from lane-major to pixel-major, the order the writers store: for two channels,
    // pixel 0's channel 0 then channel 1, then pixel 1's.
    values.resize(n * h.channels);
    for (std::size_t i = 0; i < n; ++i)
      for (unsigned c = 0; c < h.channels; ++c)
        values[i * h.channels + c] = Ov::quantise(lanes[c * n + i], r.bits);
    for (auto& w : writers) w->add(values.data(), n);
  }
  // finish raises if a writer got fewer pixels than its header states, and otherwise commits its
  // file; the messages follow only after that.
  for (auto& w : writers) w->finish();
  if (!r.quiet) {
    if (!r.json.empty()) std::printf("wrote %s\n", r.json.c_str());
    if (!r.dat.empty()) std::printf("wrote %s\n", r.dat.c_str());
  }
}

// width is the whole picture, columns its plot area within the margins, and spp the samples each
// column shows.
struct Geometry {
  unsigned width, columns;
  double spp;
};

// The picture's width, its columns and the samples each shows, for range
// samples.
Geometry geometry(const Request& r, uint64_t range) {
  // Samples per pixel without --width sizes the picture to the part. For example, 48000 samples at
  // 256 need (48000 + 255) / 256 = 188 columns, plus the margins that plotArea leaves at the
  // minimum width.
  if (r.samplesPerPixel && !r.widthGiven) {
    const uint64_t need = std::max<uint64_t>(1, (range + *r.samplesPerPixel - 1) / *r.samplesPerPixel);
    const unsigned margins = kMinPictureWidth - plotArea(kMinPictureWidth, r.height).width;
    // Raised rather than clamped, since clamping would change the samples per column asked for.
    if (need > kMaxPictureWidth - margins)
      throw UsageError("--samples-per-pixel " + std::to_string(*r.samplesPerPixel) + " needs a picture " +
                       std::to_string(need + margins) + " pixels wide, more than " +
                       std::to_string(kMaxPictureWidth) + "; give --width or more samples per pixel");
    // Never narrower than the minimum width. Columns are then measured again at that width, so
    // they can exceed need, and writePictures fills only as many as the part covers.
    const unsigned width = std::max<unsigned>(kMinPictureWidth, static_cast<unsigned>(need) + margins);
    return {width, plotArea(width, r.height).width, double(*r.samplesPerPixel)};
  }
  // With --width the columns are fixed, and without --samples-per-pixel they share the part:
  // 480000 samples over 1000 columns give 480 each. A part shorter than the columns still gets 1
  // sample per column, not a fraction.
  const unsigned columns = plotArea(r.width, r.height).width;
  return {r.width, columns,
          r.samplesPerPixel ? double(*r.samplesPerPixel) : std::max(1.0, double(range) / columns)};
}

// The samples [from, to) asked for, of a take of length samples at rate.
std::pair<uint64_t, uint64_t> part(const Request& r, const Args& args, double rate, uint64_t length) {
  // Seconds to the nearest sample: 1.5 s at 44100 Hz is sample 66150.
  const auto sampleAt = [&](double seconds) { return static_cast<uint64_t>(std::llround(seconds * rate)); };
  const uint64_t from = r.startSeconds ? sampleAt(*r.startSeconds) : 0;
  const uint64_t to = r.endSeconds ? sampleAt(*r.endSeconds) : length;
  if (to > length)
    throw UsageError("--end " + args.value("end") + " is past the end of the file (" +
                     std::to_string(double(length) / rate) + " s)");
  // An empty file is let through with from and to both 0, so it still yields its empty outputs.
  if (from >= to && length != 0)
    throw UsageError("--start must come before --end and before the end of the file (" +
                     std::to_string(double(length) / rate) + " s)");
  // With an empty file and --start 1 at 44100 Hz, from is 44100 and to is 0. Taking the larger
  // gives an empty part rather than a to below from.
  return {from, std::max(from, to)};
}

// Builds one WaveformPicture of [first, last) from a single view and renders it to each asked-for
// picture format.
void writePictures(const Request& r, files::SourceOverview& o, uint64_t first, uint64_t last) {
  WaveformPicture p;
  p.height = r.height;
  p.db = r.db;
  const uint64_t range = last - first;
  const Geometry g = geometry(r, range);
  p.width = g.width;
  p.startSeconds = double(first) / o.sampleRate();
  // spp may be fractional without --samples-per-pixel, so the ruler's step is kept in seconds per
  // column as a double.
  p.secondsPerColumn = g.spp / o.sampleRate();
  std::vector<Ov::Extent> lanes, scratch;
  // A picture's columns stop at the end of the part asked for.
  const std::size_t shown =
      range == 0
          ? 0
          : std::min<std::size_t>(g.columns, static_cast<std::size_t>(std::ceil(double(range) / g.spp)));
  // shown is ceil(range / spp) capped at the columns: 1000 samples at 256 per column fill 4 of,
  // say, 500 columns. An empty part fills none, and the columns past shown are never queried.
  viewChunk(o, r.combined, first, g.spp, shown, lanes, scratch);
  const unsigned laneCount = r.combined ? 1 : o.channels();
  for (unsigned k = 0; k < laneCount; ++k) {
    WaveformLane lane;
    // Lanes are numbered from 1 only when split by channel with more than one; a single lane has
    // no label.
    lane.label = r.combined || laneCount == 1 ? "" : std::to_string(k + 1);
    // Lane k is the k-th run of shown extents in viewChunk's lane-major output.
    lane.columns.assign(lanes.begin() + std::ptrdiff_t(k * shown),
                        lanes.begin() + std::ptrdiff_t((k + 1) * shown));
    p.lanes.push_back(std::move(lane));
  }
  if (!r.svg.empty()) {
    files::writeTextFileAtomically(r.svg, renderWaveformSvg(p));
    if (!r.quiet) std::printf("wrote %s\n", r.svg.c_str());
  }
  if (!r.png.empty()) {
    writeWaveformPng(p, r.png);
    if (!r.quiet) std::printf("wrote %s\n", r.png.c_str());
  }
}

}  // namespace

int runWaveform(int argc, char** argv, int first) {
  // The first list names the options that take a value, the second those that take none.
  Args args(argc, argv, first,
            {"png", "svg", "json", "dat", "width", "height", "start", "end", "samples-per-pixel", "bits",
             "channels"},
            {"help", "db", "quiet", "no-cache"});
  // Checked before parse, so --help needs no input file and no outputs.
  if (args.has("help")) {
    std::fputs(kHelp, stdout);
    return kOk;
  }
  const Request r = parse(args);
  files::OverviewOptions options;
  options.useCache = r.useCache;
  // Pictures alone, without a cache, need no bins finer than their view's
  // edge: at 10 minutes across 800 pixels, three quarters of the memory
  // (each page of it a fault) and of the climbing are never spent.
  if (!r.useCache && r.json.empty() && r.dat.empty()) {
    // Opened only for the rate and frame count, so the picture's samples per column are known
    // before the overview is built.
    const files::InputFile head = files::InputFile::open(r.in);
    try {
      // Besides part, geometry can raise UsageError for a picture too wide. That is swallowed too
      // and raised again from writePictures, with the overview built without finestView.
      const auto [from, to] = part(r, args, head.sampleRate(), head.frames());
      options.finestView = geometry(r, to - from).spp;
    } catch (const UsageError&) {
      // Said below, of the length read.
    }
  }
  // Builds the overview, or loads it from its cache when useCache is on; finestView stays unset
  // unless the block above set it.
  files::SourceOverview o = files::overviewFor(r.in, options);
  if (!r.quiet && !o.note().empty()) std::fprintf(stderr, "waveform: %s\n", o.note().c_str());
  const uint64_t length = o.length();
  // Asked again, this time of the overview's length, and now an error reaches main as a usage
  // error.
  const auto [from, last] = part(r, args, o.sampleRate(), length);
  if (!r.quiet) {
    uint64_t nans = 0;
    // NaN counts are summed over all channels for one warning.
    for (unsigned c = 0; c < o.channels(); ++c) nans += o.nanCount(c);
    if (nans)
      std::fprintf(stderr, "waveform: %llu NaN samples passed over\n", static_cast<unsigned long long>(nans));
    if (length == 0) std::fprintf(stderr, "waveform: %s holds no samples\n", quoted(r.in).c_str());
  }
  // Data files are written before pictures, each only when one of its formats was asked for.
  if (!r.json.empty() || !r.dat.empty()) writeData(r, o, from, last);
  if (!r.png.empty() || !r.svg.empty()) writePictures(r, o, from, last);
  return kOk;
}

}  // namespace cli
