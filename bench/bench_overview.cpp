// Waveform overview costs: building the overview of float planes against a
// memcpy of the same samples timed in turn in the same loop (counter
// vs_memcpy), and a 1,200-pixel view of every channel of a three-hour
// 8-channel 48 kHz overview (counter view_us, all eight channels).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <time.h>

#include "support/AtLevel.h"
#include "tonebits/foundation/Aud__Simd.h"
#include "tonebits/overview/Aud__WaveformOverview.h"

namespace {

using namespace Aud::Overview;

constexpr unsigned kChannels = 8;
constexpr std::size_t kBlock = 4096;  // frames per append, as a recorder delivers them

double cpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

std::vector<std::vector<float>> noise(std::size_t frames, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-0.9f, 0.9f);
  std::vector<std::vector<float>> p(kChannels, std::vector<float>(frames));
  for (auto& plane : p)
    for (float& s : plane) s = u(rng);
  return p;
}

// Args: frames per channel, SIMD level, RMS.
void BM_BuildVsMemcpy(benchmark::State& state) {
  const std::size_t frames = std::size_t(state.range(0));
  const auto level = Aud::Simd::eLevel(state.range(1));
  const bench_support::AtLevel atLevel(level);
  if (!atLevel.ok()) state.SkipWithError("level not supported");
  const bool rms = state.range(2) != 0;
  state.SetLabel(std::string(Aud::Simd::levelName(level)) + (rms ? " rms" : ""));
  const auto planes = noise(frames, 5);
  std::vector<float> copy(frames * kChannels);
  double buildSeconds = 0, copySeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    WaveformOverview o;
    o.configure({kChannels, kDefaultBinSamples, rms});
    state.ResumeTiming();
    const double t0 = cpuSeconds();
    for (unsigned c = 0; c < kChannels; ++c)
      std::memcpy(copy.data() + c * frames, planes[c].data(), frames * sizeof(float));
    benchmark::ClobberMemory();
    const double t1 = cpuSeconds();
    const float* at[kChannels];
    for (std::size_t f = 0; f < frames; f += kBlock) {
      for (unsigned c = 0; c < kChannels; ++c) at[c] = planes[c].data() + f;
      o.append(at, std::min(kBlock, frames - f));
    }
    const double t2 = cpuSeconds();
    benchmark::DoNotOptimize(o.length());
    copySeconds += t1 - t0;
    buildSeconds += t2 - t1;
  }
  const double n = double(state.iterations());
  state.counters["build_us"] = 1e6 * buildSeconds / n;
  state.counters["memcpy_us"] = 1e6 * copySeconds / n;
  state.counters["vs_memcpy"] = buildSeconds / copySeconds;
}

void buildArgs(benchmark::internal::Benchmark* b) {
  for (int64_t frames : {int64_t(1) << 14, int64_t(1) << 20})
    for (int level = Aud::Simd::eScalar; level <= Aud::Simd::supportedLevel(); ++level)
      for (int rms : {0, 1}) b->Args({frames, level, rms});
}
BENCHMARK(BM_BuildVsMemcpy)->Apply(buildArgs)->Unit(benchmark::kMicrosecond);

// Three hours of eight channels at 48 kHz, built once from one second of
// noise per channel appended 10,800 times.
WaveformOverview& threeHours() {
  static const std::unique_ptr<WaveformOverview> o = [] {
    auto made = std::make_unique<WaveformOverview>();
    made->configure({kChannels, kDefaultBinSamples, false});
    const auto second = noise(48000, 9);
    const float* at[kChannels];
    for (unsigned c = 0; c < kChannels; ++c) at[c] = second[c].data();
    for (int s = 0; s < 3 * 3600; ++s) made->append(at, 48000);
    return made;
  }();
  return *o;
}

// Args: view length in seconds (0: the whole take), pixels fixed at 1,200.
void BM_View(benchmark::State& state) {
  constexpr std::size_t kPixels = 1200;
  WaveformOverview& o = threeHours();
  View view;
  if (view.adopt(o.arrays()) != Aud::sSuccess) state.SkipWithError("adopt");
  const double seconds = state.range(0) == 0 ? 3.0 * 3600 : double(state.range(0));
  const double spp = seconds * 48000.0 / kPixels;
  const uint64_t start = state.range(0) == 0 ? 0 : uint64_t(3600.5 * 48000);
  state.SetLabel(std::to_string(spp) + " samples per pixel");
  std::vector<Extent> out(kPixels);
  double total = 0;
  for (auto _ : state) {
    const double t0 = cpuSeconds();
    for (unsigned c = 0; c < kChannels; ++c) view.query(c, start, spp, kPixels, out.data());
    benchmark::DoNotOptimize(out.data());
    total += cpuSeconds() - t0;
  }
  state.counters["view_us"] = 1e6 * total / double(state.iterations());
}
BENCHMARK(BM_View)->Arg(0)->Arg(600)->Arg(10)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
