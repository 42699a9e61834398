// Shuttle costs. First the vari-speed resampler of the player's band from
// 1x to 2x at the mastering level while its ratio changes all the time (a
// new ratio every 1,024 frames, so it always glides), against the same
// resampler at a ratio held (one that visits every row of its table, as a
// changing one does), and against fixed exact ratios whose filter is the
// band's (designed for its lowest ratio, 1/2: as many taps): 1/2 itself,
// one row, and 1001/2000, a thousand rows; `ratio` is changing over held.
// Then the player's whole callback at 8x over a 16-channel file in
// 256-frame periods at 48 kHz, against the same at 1x in the same run:
// `share` is the callback's CPU time as a part of the period (target under
// 0.05), mean and largest, each period's the least of five runs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/PlayEngine.h"
#include "engine/PlayFeeder.h"
#include "engine/ProcessChain.h"
#include "engine/TestBackend.h"
#include "files/AudioIO.h"
#include "files/RateConversion.h"
#include "tonebits/dsp/Aud__ScopedNoDenormals.h"
#include "tonebits/foundation/Aud__SampleConversion.h"
#include "tonebits/resampling/Aud__Resampler.h"

namespace {

namespace engine = tonebits::engine;
namespace files = tonebits::files;
namespace rs = Aud::Resampling;

// The calling thread's CPU time: the machine's other work is not counted.
double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

constexpr unsigned kPeriod = 256;
constexpr uint32_t kRate = 48000;

struct Planes {
  Planes(unsigned channels, std::size_t frames) : data(std::size_t(channels) * frames) {
    for (unsigned c = 0; c < channels; ++c) pointers.push_back(data.data() + std::size_t(c) * frames);
  }
  std::vector<float> data;
  std::vector<float*> pointers;
};

// Seconds to make `outputs` output frames from a stream of noise, the ratio
// moved by `change` before every 1,024 of them.
template <class Change>
double runFor(rs::Resampler& r, unsigned channels, std::size_t outputs, Change&& change) {
  constexpr std::size_t kIn = 4096, kOut = 1024;
  Planes in(channels, kIn), out(channels, kOut);
  uint32_t seed = 1;
  for (float& v : in.data)
    v = static_cast<float>((seed = seed * 1664525u + 1013904223u) >> 8) / 16777216.0f - 0.5f;
  std::vector<const float*> from(channels);
  const double t0 = threadSeconds();
  std::size_t made = 0, offset = 0;
  for (int block = 0; made < outputs; ++block) {
    change(block);
    std::size_t blockMade = 0;
    while (blockMade < kOut) {
      for (unsigned c = 0; c < channels; ++c) from[c] = in.pointers[c] + offset;
      std::vector<float*> to(out.pointers);
      for (float*& p : to) p += blockMade;
      const rs::Result got = r.process(from.data(), kIn - offset, to.data(), kOut - blockMade);
      offset = (offset + got.consumed) % kIn;
      blockMade += got.produced;
    }
    made += blockMade;
    benchmark::DoNotOptimize(out.data.data());
  }
  return threadSeconds() - t0;
}

void BM_MasteringChangingRatio(benchmark::State& state) {
  const auto channels = static_cast<unsigned>(state.range(0));
  constexpr std::size_t kOutputs = 1u << 18;
  rs::Config vari;
  vari.channels = channels;
  vari.quality = rs::eMastering;
  rs::ratioFromReal(std::sqrt(0.5), vari.ratio);  // the player's band from 1x to 2x
  vari.variRange = std::sqrt(2.0) * 1.0001;
  rs::Resampler changing, held, half, many;
  changing.configure(vari);
  held.configure(vari);
  rs::Config fixed = vari;
  fixed.variRange = 1.0;
  fixed.ratio = {1, 2};
  half.configure(fixed);
  fixed.ratio = {1001, 2000};
  many.configure(fixed);
  if (half.design().taps != changing.design().taps || many.design().taps != changing.design().taps)
    return state.SkipWithError("the fixed ratios' filters are not the band's");
  double changingSeconds = 1e9, heldSeconds = 1e9, halfSeconds = 1e9, manySeconds = 1e9;
  for (auto _ : state) {
    for (int pass = 0; pass < 3; ++pass) {
      for (rs::Resampler* r : {&changing, &held, &half, &many}) r->reset();
      held.setRatio(0.7123);
      changingSeconds = std::min(changingSeconds, runFor(changing, channels, kOutputs, [&](int block) {
                                   changing.setRatio(block % 2 ? 0.55 : 0.95);
                                 }));
      heldSeconds = std::min(heldSeconds, runFor(held, channels, kOutputs, [](int) {}));
      halfSeconds = std::min(halfSeconds, runFor(half, channels, kOutputs, [](int) {}));
      manySeconds = std::min(manySeconds, runFor(many, channels, kOutputs, [](int) {}));
    }
  }
  state.counters["ns_per_frame_changing"] = changingSeconds * 1e9 / kOutputs;
  state.counters["ratio"] = changingSeconds / heldSeconds;
  state.counters["to_exact_1_2"] = changingSeconds / halfSeconds;
  state.counters["to_exact_1001_2000"] = changingSeconds / manySeconds;
}
BENCHMARK(BM_MasteringChangingRatio)->Arg(1)->Arg(2)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond);

class NoiseFile {
 public:
  NoiseFile(unsigned channels, uint64_t frames)
      : path_("/tmp/tonebits-bench-shuttle-" + std::to_string(getpid()) + ".wav") {
    files::PlanarWriter writer(path_, channels, kRate, Aud::kSampleTypeInt24);
    files::PlanarBlock block(channels, 4096);
    uint32_t seed = 7;
    for (uint64_t f = 0; f < frames; f += 4096) {
      const std::size_t n = std::min<uint64_t>(4096, frames - f);
      for (unsigned c = 0; c < channels; ++c)
        for (std::size_t i = 0; i < n; ++i)
          block.channel(c)[i] =
              0.3f * (static_cast<float>((seed = seed * 1664525u + 1013904223u) >> 8) / 16777216.0f - 0.5f);
      writer.write(block, n);
    }
    writer.commit();
  }
  ~NoiseFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The callback's own CPU time per period at speed, the disk thread kept
// ahead between periods (its waits are not the callback's).
std::vector<double> callbackAt(const std::string& path, unsigned channels, double speed, int periods) {
  std::vector<std::unique_ptr<files::RateSource>> sources;
  sources.push_back(std::make_unique<files::RateSource>(path, false));
  engine::PlayFeeder feeder(std::move(sources), nullptr, true);
  const std::vector<engine::BandSpec> bands = {engine::parseBand("peak:1000:1q:-6"),
                                               engine::parseBand("highshelf:8000:1s:-3")};
  engine::ProcessChain chain(channels, kPeriod, bands, static_cast<float>(kRate), 0.7f, false, nullptr);
  engine::PlayEngine player(feeder, chain, kRate);
  engine::TestBackend backend(kRate, kPeriod);
  backend.activate(player);
  player.prepareBands();
  player.setSpeed(speed);
  feeder.start(0);
  player.start();
  // Past the first band's glide and the first periods' cold caches.
  for (int i = 0; i < 64; ++i) backend.tick();
  std::vector<double> loads;
  for (int i = 0; i < periods; ++i) {
    for (int naps = 0; naps < 500 && feeder.ring().filled() < feeder.ring().capacity(); ++naps)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    backend.tick();
    loads.push_back(player.lastLoad());
    if (i % 64 == 63) backend.clear();
  }
  return loads;
}

struct Loads {
  double mean = 0, max = 0, rawMax = 0;
};

// Every run plays the same periods with the same work, so a period's
// least time over the runs is its own cost, and what the machine's other
// work added (a descheduled virtual CPU, a busy sibling thread) falls
// away; rawMax keeps the largest single period as measured.
Loads acrossRuns(const std::string& path, unsigned channels, double speed, int periods, int runs) {
  std::vector<double> least(periods, 1e9);
  Loads l;
  for (int run = 0; run < runs; ++run) {
    const std::vector<double> loads = callbackAt(path, channels, speed, periods);
    for (int i = 0; i < periods; ++i) {
      least[i] = std::min(least[i], loads[i]);
      l.rawMax = std::max(l.rawMax, loads[i]);
    }
  }
  for (double v : least) {
    l.mean += v / periods;
    l.max = std::max(l.max, v);
  }
  return l;
}

void BM_ShuttleCallback16Channels(benchmark::State& state) {
  constexpr unsigned kChannels = 16;
  const NoiseFile file(kChannels, 20 * kRate);
  Loads eight, one;
  for (auto _ : state) {
    eight = acrossRuns(file.path(), kChannels, 8.0, 600, 5);
    one = acrossRuns(file.path(), kChannels, 1.0, 600, 5);
  }
  state.counters["share_8x"] = eight.mean;
  state.counters["share_8x_max"] = eight.max;
  state.counters["share_8x_max_single_run"] = eight.rawMax;
  state.counters["share_1x"] = one.mean;
  state.counters["ratio"] = eight.mean / one.mean;
}
BENCHMARK(BM_ShuttleCallback16Channels)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
