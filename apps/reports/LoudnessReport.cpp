/*
 * Measures the loudness of one audio file in a single streaming pass and formats the reading as a
 * text block, a JSON object, a one-line summary and an SVG chart. measureFile reads planar blocks
 * of 16384 frames into an Aud::Loudness::Meter, either whole blocks at a time or through
 * measureWithCurves. That path cuts blocks at every 100 ms boundary to record momentary and
 * short-term readings. The formatting functions only read the resulting FileLoudness and share
 * number and jsonNumber, so non-finite values print alike across the reports.
 */
#include "reports/LoudnessReport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli/Cli.h"
#include "cli/StreamOption.h"
#include "files/AudioIO.h"
#include "files/SoundFile.h"
#include "files/SpeakerLayout.h"
#include "reports/Svg.h"
#include "tonebits/dsp/Aud__ScopedNoDenormals.h"

namespace cli {

namespace {

constexpr std::size_t kReadFrames = 1 << 14;

// Negative infinity is written "-inf" whatever the format; every other value goes through snprintf
// with the given format.
std::string number(double v, const char* format = "%.1f") {
  if (std::isinf(v) && v < 0) return "-inf";
  char text[48];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

// JSON has no infinity or NaN, so those become null.
std::string jsonNumber(double v) { return std::isfinite(v) ? number(v, "%.3f") : "null"; }

std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// With curves: one point at every 100 ms boundary of the meter.
void measureWithCurves(files::PlanarReader& reader, Aud::Loudness::Meter& meter, FileLoudness& f) {
  // Frames in 100 ms, rounded to the nearest: 48000 Hz gives 4800 and 44100 Hz gives 4410.
  const std::size_t quarter = (reader.sampleRate() + 5) / 10;
  files::PlanarBlock block(reader.channels(), kReadFrames);
  std::vector<const float*> at(reader.channels());
  uint64_t done = 0;
  for (std::size_t n; (n = reader.read(block)) > 0;) {
    for (std::size_t first = 0; first < n;) {
      // Feeds only up to the next boundary: with 4000 frames of a 4410-frame period done, k is 410
      // even when the block holds 16384.
      const std::size_t k = std::min<std::size_t>(n - first, quarter - done % quarter);
      for (unsigned c = 0; c < block.channels(); ++c) at[c] = block.channel(c) + first;
      meter.addFrames(at.data(), k);
      first += k;
      done += k;
      // A reading is taken at each boundary. Frames after the last full period still reach the
      // meter but give no point.
      if (done % quarter != 0) continue;
      const auto r = meter.reading();
      f.momentary.push_back(static_cast<float>(r.momentary));
      f.shortTerm.push_back(static_cast<float>(r.shortTerm));
    }
  }
}

}  // namespace

FileLoudness measureFile(const std::string& path, bool allowTruncated, bool keepCurves, int stream,
                         bool dualMono) {
  Aud::ScopedNoDenormals noDenormals;
  files::PlanarReader reader(path, allowTruncated, stream);
  noteStream(reader.file(), stream);
  Aud::Loudness::Meter meter;
  Aud::Loudness::ChannelWeights weights = files::channelWeights(reader.file());
  // Ignored for files of more than one channel.
  dualMono = dualMono && reader.channels() == 1;
  if (dualMono) weights.weight[0] = 2.0;
  // configure refuses channel counts or rates outside the meter's range, and that is reported as
  // Unsupported.
  if (meter.configure(reader.sampleRate(), weights) != Aud::sSuccess)
    throw files::Error(files::Error::Kind::Unsupported, "'" + path + "': loudness is measured for 1 to " +
                                                            std::to_string(Aud::Loudness::kMaxChannels) +
                                                            " channels at 8 to 384 kHz");
  FileLoudness f;
  f.file = path;
  f.dualMono = dualMono;
  if (keepCurves) {
    measureWithCurves(reader, meter, f);
  } else {
    files::PlanarBlock block(reader.channels(), kReadFrames);
    const std::vector<float*> planes = block.pointers();
    for (std::size_t n; (n = reader.read(block)) > 0;) meter.addFrames(planes.data(), n);
  }
  // Taken after the whole file, so integrated loudness and range cover all of it.
  f.reading = meter.reading();
  return f;
}

std::string loudnessText(const FileLoudness& f) {
  const auto& r = f.reading;
  const auto row = [](const char* label, double v, const char* unit) {
    char text[80];
    std::snprintf(text, sizeof text, "    %-12s%6s %s\n", label, number(v).c_str(), unit);
    return std::string(text);
  };
  std::string s = f.file + (f.dualMono ? " (mono, measured as dual mono)\n" : "\n");
  s += "  Integrated loudness:\n" + row("I:", r.integrated, "LUFS");
  s += "  Loudness range:\n" + row("LRA:", r.loudnessRange, "LU");
  s +=
      "  Maximum:\n" + row("Momentary:", r.momentaryMax, "LUFS") + row("Short-term:", r.shortTermMax, "LUFS");
  s += "  Peaks:\n" + row("Sample:", r.samplePeak, "dBFS") + row("True:", r.truePeak, "dBTP");
  return s;
}

std::string nonFiniteWarning(const std::string& path, uint64_t count) {
  return "warning: " + quoted(path) + ": " + std::to_string(count) + " NaN or infinite sample" +
         (count == 1 ? "" : "s") + ", measured as 0 (digital silence)\n";
}

std::string loudnessJson(const FileLoudness& f) {
  const auto& r = f.reading;
  return "{\"file\": " + jsonString(f.file) + ", \"integrated_lufs\": " + jsonNumber(r.integrated) +
         ", \"loudness_range_lu\": " + jsonNumber(r.loudnessRange) +
         ", \"momentary_max_lufs\": " + jsonNumber(r.momentaryMax) +
         ", \"short_term_max_lufs\": " + jsonNumber(r.shortTermMax) +
         ", \"sample_peak_dbfs\": " + jsonNumber(r.samplePeak) +
         ", \"true_peak_dbtp\": " + jsonNumber(r.truePeak) +
         ", \"non_finite_samples\": " + std::to_string(r.nonFiniteSamples) + "}";
}

std::string loudnessLine(const Aud::Loudness::Reading& r) {
  return "  loudness  I " + number(r.integrated) + " LUFS  LRA " + number(r.loudnessRange) + " LU  M max " +
         number(r.momentaryMax) + "  S max " + number(r.shortTermMax) + " LUFS  true peak " +
         number(r.truePeak) + " dBTP\n";
}

std::string loudnessSvg(const std::vector<FileLoudness>& files, double target) {
  // The colours repeat after six series.
  static const char* kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b"};
  constexpr double kFloor = -60.0;
  Chart chart;
  chart.title = files.size() == 1 ? "Loudness of " + files.front().file : "Loudness";
  chart.xLabel = "time (s)";
  chart.yLabel = "LUFS";
  chart.yMin = kFloor;
  chart.yMax = 0.0;
  // At least one second, so a file with no points still gets a time axis.
  double seconds = 1.0;
  const auto curve = [&](const std::vector<float>& values, double step) {
    std::vector<std::pair<double, double>> points;
    // Point i sits at the end of its period, (i + 1) x step seconds. It is raised to the -60 floor
    // so that minus infinity stays on the chart.
    for (std::size_t i = 0; i < values.size(); ++i)
      points.emplace_back((i + 1) * step, std::max<double>(values[i], kFloor));
    return points;
  };
  std::size_t colour = 0;
  for (const FileLoudness& f : files) {
    const double length = f.momentary.size() * f.secondsPerPoint;
    seconds = std::max(seconds, length);
    const std::string name = files.size() == 1 ? "" : f.file + " ";
    chart.series.push_back(
        {name + "momentary", kColours[colour++ % 6], curve(f.momentary, f.secondsPerPoint)});
    chart.series.push_back(
        {name + "short-term", kColours[colour++ % 6], curve(f.shortTerm, f.secondsPerPoint)});
    // The integrated line is drawn only when the value is finite.
    if (std::isfinite(f.reading.integrated))
      chart.series.push_back({name + "integrated " + number(f.reading.integrated) + " LUFS",
                              kColours[colour++ % 6],
                              {{0.0, f.reading.integrated}, {length, f.reading.integrated}}});
  }
  // The target line spans the longest file.
  chart.series.push_back(
      {"target " + number(target) + " LUFS", "#000000", {{0.0, target}, {seconds, target}}});
  chart.xMax = seconds;
  for (int k = 0; k <= 10; ++k) chart.xTicks.push_back(seconds * k / 10.0);
  for (double y = kFloor; y <= 0.0; y += 10.0) chart.yTicks.push_back(y);
  return renderSvg(chart);
}

}  // namespace cli
