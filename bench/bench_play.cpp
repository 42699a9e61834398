// The playback callback's work per 256-frame period at 48 kHz: the player's
// chain (three equaliser bands, a gain, the automation's gains on every
// channel) for 2, 16 and 64 channels.
//
// `share` is the chain's time as a part of the period (5.33 ms), the target
// being under 0.1 for 64 channels. `ratio` compares it with a baseline timed
// in the same run: copying the same channels once, the least any callback
// does with them. Each time is the fastest of several passes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/Equaliser.h"
#include "engine/ProcessChain.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned kPeriod = 256;
constexpr double kRate = 48000.0;
constexpr int kPasses = 7, kPeriodsPerPass = 400;

struct Planes {
  Planes(unsigned channels) : data(std::size_t(channels) * kPeriod) {
    for (unsigned c = 0; c < channels; ++c) pointers.push_back(data.data() + std::size_t(c) * kPeriod);
  }
  std::vector<float> data;
  std::vector<float*> pointers;
};

template <class Work>
double fastestPeriod(Work&& work) {
  double best = 1e9;
  for (int pass = 0; pass < kPasses; ++pass) {
    const auto t0 = Clock::now();
    for (int k = 0; k < kPeriodsPerPass; ++k) work(k);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count() / kPeriodsPerPass);
  }
  return best;
}

void BM_PlayChainPeriod(benchmark::State& state) {
  const unsigned channels = static_cast<unsigned>(state.range(0));
  const std::vector<tonebits::engine::BandSpec> bands = {tonebits::engine::parseBand("peak:1000:1q:-6"),
                                            tonebits::engine::parseBand("lowshelf:100:1s:3"),
                                            tonebits::engine::parseBand("highshelf:8000:1s:-3")};
  tonebits::engine::ProcessChain chain(channels, kPeriod, bands, static_cast<float>(kRate), 0.7f, true, nullptr);
  Planes source(channels), work(channels);
  for (std::size_t i = 0; i < source.data.size(); ++i)
    source.data[i] = 0.5f * static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
  std::vector<float> gains(kPeriod);
  for (unsigned i = 0; i < kPeriod; ++i) gains[i] = 0.5f + static_cast<float>(i) / (2.0f * kPeriod);

  double chainSeconds = 0, copySeconds = 0;
  for (auto _ : state) {
    copySeconds = fastestPeriod([&](int) {
      std::memcpy(work.data.data(), source.data.data(), source.data.size() * sizeof(float));
      benchmark::DoNotOptimize(work.data.data());
    });
    chainSeconds = fastestPeriod([&](int) {
      std::memcpy(work.data.data(), source.data.data(), source.data.size() * sizeof(float));
      chain.run(work.pointers.data(), gains.data(), work.pointers.data(), kPeriod);
      benchmark::DoNotOptimize(work.data.data());
    });
  }
  state.counters["us_per_period"] = chainSeconds * 1e6;
  state.counters["share"] = chainSeconds / (kPeriod / kRate);
  state.counters["ratio"] = chainSeconds / copySeconds;
}
BENCHMARK(BM_PlayChainPeriod)->Arg(2)->Arg(16)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
