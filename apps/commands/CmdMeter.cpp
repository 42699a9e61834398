// tonebits meter FILE: per-channel peaks and clips, read the way a level
// meter reads them: the file is fed to an input monitor in 10 ms blocks, and
// a reader on each input's monitoring point says whether the block clipped.
// The peak printed is the true sample peak, scanned from the samples: a
// monitoring point raises its held peak to full scale on a clip, as a meter
// should, which says nothing of the sample's value.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cli/Cli.h"
#include "cli/StreamOption.h"
#include "commands/Commands.h"
#include "files/AudioIO.h"
#include "reports/LoudnessReport.h"
#include "tonebits/dsp/Aud__MixRender.h"
#include "tonebits/foundation/Aud__NonFinite.h"
#include "tonebits/foundation/Aud__SampleConversion.h"
#include "tonebits/metering/Aud__Monitor.h"
#include "tonebits/metering/Aud__MonitoringPoint.h"
#include "tonebits/metering/Aud__MonitoringPointManager.h"

namespace cli {

namespace {

const char* kHelp =
    "usage: tonebits meter FILE [--stream N] [--allow-truncated] [--quiet] [--loudness]\n"
    "\n"
    "Prints each channel's true sample peak in dBFS and its clips: the 10 ms\n"
    "blocks whose peak passed the clip threshold (0.99) at the channel's\n"
    "monitoring point, with a bar per channel. A NaN or infinite sample is\n"
    "metered as 0, digital silence, as `tonebits loudness` measures it; how many\n"
    "there were is told in a warning.\n"
    "--loudness adds a line of integrated loudness, range, maxima and true peak.\n";

constexpr int kBarWidth = 40;

// A window onto part of a block's memory, so that the monitor can be fed
// short blocks out of one large read without copying.
class MemoryWindow : public iMemHolder {
 public:
  void set(unsigned char* data, std::size_t size) {
    data_ = data;
    size_ = size;
  }
  unsigned char* getBuffer() const noexcept override { return data_; }
  std::size_t getSize() const noexcept override { return size_; }
  std::size_t getUsed() const noexcept override { return size_; }
  void setUsed(std::size_t) noexcept override {}

 private:
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

// The device side: one monitoring point per channel of the file.
class FileMonitor : public Aud::Monitor {
 public:
  explicit FileMonitor(unsigned channels) { registerMonitoringPoints(channels); }
  virtual ~FileMonitor() {
    for (const IdStamp& writer : inputWriterIds) Aud::MonitoringPointManager::unregisterMP(writer);
  }
  void feed(Aud::StreamBufferList& block) { updateMonitoringPoints(block); }
};

struct ChannelReading {
  float peak = 0.0f;
  uint64_t clips = 0, nonFinite = 0;
};

// Everything one run of the meter keeps.
class Meter {
 public:
  Meter(unsigned channels, uint32_t rate)
      : interval_(std::clamp<std::size_t>(rate / 100, 1, files::kBlockFrames)),
        monitor_(channels),
        readings_(channels) {
    for (unsigned c = 0; c < channels; ++c) {
      readers_.emplace_back(monitor_.getInputMonitoringPointId(c));
      auto* w = new MemoryWindow;
      windows_.push_back(w);
      Aud::StreamBuffer b;
      b.buffer = Kv::Ptr<iMemHolder>(w);
      b.valid = true;
      window_.buffers.push_back(b);
    }
    window_.sampleType = Aud::kSampleTypeFloatUnclamped;
  }

  void block(files::PlanarBlock& block, std::size_t n) {
    for (unsigned c = 0; c < block.channels(); ++c) {
      readings_[c].nonFinite += Aud::silenceNonFinite(block.channel(c), n);
      scan(block.channel(c), n, readings_[c]);
    }
    for (std::size_t start = 0; start < n; start += interval_) {
      const std::size_t count = std::min(interval_, n - start);
      window_.numSamples = static_cast<uint32_t>(count);
      for (unsigned c = 0; c < block.channels(); ++c) {
        windows_[c]->set(reinterpret_cast<unsigned char*>(block.channel(c) + start), count * sizeof(float));
        window_.buffers[c].numSamples = window_.numSamples;
        window_.buffers[c].sampleType = window_.sampleType;
      }
      monitor_.feed(window_);
      for (unsigned c = 0; c < block.channels(); ++c)
        if (readers_[c].hasClipped(true)) ++readings_[c].clips;
    }
  }

  const std::vector<ChannelReading>& readings() const { return readings_; }

 private:
  // The peak through the library's kernel, of samples all finite.
  static void scan(float* p, std::size_t n, ChannelReading& r) {
    const unsigned quads = static_cast<unsigned>((n + 3) / 4);
    std::fill(p + n, p + quads * 4, 0.0f);
    Aud::MixRender::PeakScan(p, quads, &r.peak);
  }

  std::size_t interval_;
  FileMonitor monitor_;
  std::vector<Aud::MonitoringPointReader> readers_;
  std::vector<MemoryWindow*> windows_;  // owned by window_'s buffers
  Aud::StreamBufferList window_;
  std::vector<ChannelReading> readings_;
};

// Bar cells for a reading: from a dB value clamped to the bar's range, so
// no reading (up to the largest float) can size it.
int barCells(const ChannelReading& r) {
  const double db = r.peak > 0 ? 20.0 * std::log10(double(r.peak)) : -60.0;
  const double clamped = std::clamp(db, -60.0, 0.0);
  return static_cast<int>((clamped + 60.0) * kBarWidth / 60.0 + 0.5);
}

void report(const std::string& path, const files::PlanarReader& reader, const Meter& meter) {
  const unsigned channels = reader.channels();
  std::printf("%s: %u channel%s, %s\n", path.c_str(), channels, channels == 1 ? "" : "s",
              files::sampleTypeName(reader.metadata().getSampleTypeNumber()).c_str());
  uint64_t nonFinite = 0;
  for (unsigned c = 0; c < channels; ++c) {
    const ChannelReading& r = meter.readings()[c];
    const int bar = barCells(r);
    std::printf("  ch %-2u peak %8s dBFS  clips %-6llu |%.*s%*s|\n", c + 1, formatDb(r.peak).c_str(),
                static_cast<unsigned long long>(r.clips), bar, "########################################",
                kBarWidth - bar, "");
    if (r.nonFinite > 0)
      std::fprintf(stderr, "warning: channel %u holds %llu NaN or infinite samples, metered as 0\n", c + 1,
                   static_cast<unsigned long long>(r.nonFinite));
    nonFinite += r.nonFinite;
  }
  if (nonFinite > 0) std::fputs(nonFiniteWarning(path, nonFinite).c_str(), stderr);
  if (reader.truncated())
    std::fprintf(stderr, "warning: '%s' is truncated; metered what is there\n", path.c_str());
}

}  // namespace

int runMeter(int argc, char** argv, int first) {
  Args args(argc, argv, first, withStreamOption({}), {"help", "allow-truncated", "quiet", "loudness"});
  if (args.has("help")) {
    std::fputs(kHelp, stdout);
    std::fputs(kStreamHelp, stdout);
    return kOk;
  }
  if (args.positional().size() != 1) throw UsageError("meter takes one FILE");
  const std::string path = args.positional()[0];
  const int stream = parseStreamOption(args);
  files::PlanarReader reader(path, args.has("allow-truncated"), stream);
  noteStream(reader.file(), stream);
  Meter meter(reader.channels(), reader.sampleRate());
  files::PlanarBlock block(reader.channels(), files::kBlockFrames);
  Progress progress("metering", reader.frames(), args.has("quiet"));
  for (std::size_t n; (n = reader.read(block)) > 0; progress.update(reader.position())) meter.block(block, n);
  progress.finish();
  report(path, reader, meter);
  if (args.has("loudness"))
    std::fputs(loudnessLine(measureFile(path, args.has("allow-truncated"), false, stream).reading).c_str(),
               stdout);
  return kOk;
}

}  // namespace cli
