// The loudness meter against libebur128 on the same 60 s of 48 kHz
// programme, in the same loop: integrated, range, momentary, short-term,
// sample peak and (argument 1) true peak. Each iteration measures the whole
// minute with both; the time reported is the library's, the counter
// vs_libebur128 how many times longer libebur128 took.
#include <ebur128.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "tonebits/dsp/Aud__ScopedNoDenormals.h"
#include "tonebits/foundation/Aud__Simd.h"
#include "tonebits/loudness/Aud__LoudnessMeter.h"

namespace {

constexpr unsigned kRate = 48000;
constexpr std::size_t kFrames = 60 * kRate;
constexpr std::size_t kBlock = 4800;

// Noise with a level that changes every half second, low-passed.
std::vector<std::vector<float>> programme(unsigned channels) {
  std::mt19937 gen(5);
  std::normal_distribution<float> noise(0.0f, 0.2f);
  std::uniform_real_distribution<double> level(-30.0, 0.0);
  std::vector<std::vector<float>> planes(channels, std::vector<float>(kFrames));
  std::vector<double> lp(channels);
  double gain = 1.0;
  for (std::size_t i = 0; i < kFrames; ++i) {
    if (i % (kRate / 2) == 0) gain = std::pow(10.0, level(gen) / 20.0);
    for (unsigned c = 0; c < channels; ++c) {
      lp[c] = 0.6 * gain * noise(gen) + 0.4 * lp[c];
      planes[c][i] = static_cast<float>(lp[c]);
    }
  }
  return planes;
}

double tonebitsOnce(const std::vector<std::vector<float>>& planes, bool truePeak) {
  const unsigned channels = static_cast<unsigned>(planes.size());
  Aud::Loudness::Meter meter;
  meter.configure(kRate, Aud::Loudness::defaultWeights(channels), {truePeak});
  std::vector<const float*> at(channels);
  for (std::size_t i = 0; i < kFrames; i += kBlock) {
    for (unsigned c = 0; c < channels; ++c) at[c] = planes[c].data() + i;
    meter.addFrames(at.data(), kBlock);
  }
  const auto r = meter.reading();
  return r.integrated + r.loudnessRange + r.momentaryMax + r.shortTermMax + r.samplePeak + r.truePeak;
}

double libebur128Once(const std::vector<float>& interleaved, unsigned channels, bool truePeak) {
  ebur128_state* st = ebur128_init(channels, kRate,
                                   EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_M | EBUR128_MODE_S |
                                       EBUR128_MODE_SAMPLE_PEAK | (truePeak ? EBUR128_MODE_TRUE_PEAK : 0));
  if (channels == 6) {
    const int map[] = {EBUR128_LEFT,   EBUR128_RIGHT,         EBUR128_CENTER,
                       EBUR128_UNUSED, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND};
    for (unsigned c = 0; c < 6; ++c) ebur128_set_channel(st, c, map[c]);
  }
  double m = -HUGE_VAL, s = -HUGE_VAL, v;
  for (std::size_t i = 0; i < kFrames; i += kBlock) {
    ebur128_add_frames_float(st, interleaved.data() + i * channels, kBlock);
    ebur128_loudness_momentary(st, &v);
    m = std::max(m, v);
    ebur128_loudness_shortterm(st, &v);
    s = std::max(s, v);
  }
  double sum = m + s, peak = 0.0;
  ebur128_loudness_global(st, &v);
  sum += v;
  ebur128_loudness_range(st, &v);
  sum += v;
  for (unsigned c = 0; c < channels; ++c) {
    ebur128_sample_peak(st, c, &v);
    peak = std::max(peak, v);
    if (truePeak) ebur128_true_peak(st, c, &v);
    peak = std::max(peak, v);
  }
  ebur128_destroy(&st);
  return sum + peak;
}

// Args: channels, true peak (0/1), SIMD level (clamped to what the CPU has).
void BM_Loudness(benchmark::State& state) {
  const unsigned channels = static_cast<unsigned>(state.range(0));
  const bool truePeak = state.range(1) != 0;
  const auto level = Aud::Simd::setActiveLevel(
      std::min(static_cast<Aud::Simd::eLevel>(state.range(2)), Aud::Simd::supportedLevel()));
  const auto planes = programme(channels);
  std::vector<float> interleaved(kFrames * channels);
  for (std::size_t i = 0; i < kFrames; ++i)
    for (unsigned c = 0; c < channels; ++c) interleaved[i * channels + c] = planes[c][i];
  Aud::ScopedNoDenormals noDenormals;
  double ours = 0.0, theirs = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(tonebitsOnce(planes, truePeak));
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(libebur128Once(interleaved, channels, truePeak));
    const auto t2 = std::chrono::steady_clock::now();
    const double a = std::chrono::duration<double>(t1 - t0).count();
    ours += a;
    theirs += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(a);
  }
  state.counters["vs_libebur128"] = theirs / ours;
  state.SetLabel(Aud::Simd::levelName(level));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFrames));
}

BENCHMARK(BM_Loudness)
    ->ArgsProduct({{2, 6}, {1, 0}, {Aud::Simd::eAVX512}})
    ->Args({2, 1, Aud::Simd::eScalar})
    ->Args({2, 1, Aud::Simd::eAVX2})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
