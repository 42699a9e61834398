// Resampler speed on 60 s of stereo noise from 44.1 kHz to 48 kHz, each path
// beside libsoxr at its very-high-quality setting, measured in the same
// run; the ratios are printed at the end.
//
//   mastering and fast vs libsoxr VHQ (planar float in and out, 4096-frame
//   blocks for both);
//   fast also vs libsoxr's low-quality and cubic settings, the nearest it
//   has to a preview level;
//   mastering with the ratio changing every block (vari-speed over a range
//   of 1.1) vs the fixed exact ratio, and vs the same vari-speed resampler
//   held at one ratio;
//   each engine's changing ratio against each engine's fixed one;
//   the direct engine's changing ratio against its fixed one at one and at
//   sixteen channels (the same number of samples as the stereo file).
#include <benchmark/benchmark.h>
#include <soxr.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/RatioReporter.h"
#include "tonebits/resampling/Aud__Resampler.h"

namespace {

using Aud::Resampling::Resampler;

constexpr std::size_t kFrames = 60 * 44100;
constexpr std::size_t kBlock = 4096;
constexpr double kRatio = 48000.0 / 44100.0;
constexpr unsigned kMostChannels = 16;

// The same number of samples at every channel count: the stereo file's.
std::size_t framesFor(unsigned channels) { return 2 * kFrames / channels; }

// Noise for every channel count, channel c of n from c x framesFor(n) on.
const std::vector<float>& pool() {
  static const std::vector<float> v = [] {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> p(2 * kFrames);
    for (float& x : p) x = d(rng);
    return p;
  }();
  return v;
}

std::vector<float>& outputPool() {
  static std::vector<float> out(2 * kFrames * 11 / 10 + kMostChannels * kBlock);
  return out;
}

void count(benchmark::State& state, unsigned channels) {
  const double samples = double(framesFor(channels)) * channels;
  state.counters["ns/sample"] = benchmark::Counter(double(state.iterations()) * samples * 1e-9,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One whole file through r; changing: a new ratio every block.
std::size_t runOnce(Resampler& r, unsigned channels, bool changing) {
  const std::size_t frames = framesFor(channels), room = frames * 11 / 10 + kBlock;
  std::vector<const float*> ins(channels);
  std::vector<float*> outs(channels);
  std::size_t at = 0, made = 0;
  auto point = [&] {
    for (unsigned c = 0; c < channels; ++c) {
      ins[c] = pool().data() + c * frames + at;
      outs[c] = outputPool().data() + c * room + made;
    }
  };
  for (int turn = 0; at < frames; ++turn) {
    if (changing) r.setRatio(kRatio * (1.0 + 0.05 * ((turn % 64) / 32.0 - 1.0)));
    point();
    const auto res = r.process(ins.data(), std::min(kBlock, frames - at), outs.data(), room - made);
    at += res.consumed;
    made += res.produced;
  }
  point();
  made += r.flush(outs.data(), room - made).produced;
  r.reset();
  return made;
}

void ours(benchmark::State& state, Aud::Resampling::eQuality quality, double variRange, bool changing,
          Aud::Resampling::eEngine engine = Aud::Resampling::eDirect, unsigned channels = 2) {
  Resampler r;
  Aud::Resampling::Config c;
  c.channels = channels;
  Aud::Resampling::ratioOf(44100u, 48000u, c.ratio);
  c.quality = quality;
  c.variRange = variRange;
  c.engine = engine;
  if (r.configure(c) != Aud::sSuccess) return state.SkipWithError("configure");
  // The noise made and the output's pages touched before the clock runs:
  // the first case to run paid for both.
  benchmark::DoNotOptimize(pool().data());
  std::fill(outputPool().begin(), outputPool().end(), 0.0f);
  for (auto _ : state) benchmark::DoNotOptimize(runOnce(r, channels, changing));
  count(state, channels);
}

void BM_Mastering(benchmark::State& s) { ours(s, Aud::Resampling::eMastering, 1.0, false); }
void BM_Fast(benchmark::State& s) { ours(s, Aud::Resampling::eFast, 1.0, false); }
void BM_MasteringTwoStage(benchmark::State& s) {
  ours(s, Aud::Resampling::eMastering, 1.0, false, Aud::Resampling::eTwoStage);
}
void BM_FastTwoStage(benchmark::State& s) {
  ours(s, Aud::Resampling::eFast, 1.0, false, Aud::Resampling::eTwoStage);
}
void BM_MasteringVariHeld(benchmark::State& s) { ours(s, Aud::Resampling::eMastering, 1.1, false); }
void BM_MasteringVariChanging(benchmark::State& s) { ours(s, Aud::Resampling::eMastering, 1.1, true); }
void BM_FastVariChanging(benchmark::State& s) { ours(s, Aud::Resampling::eFast, 1.1, true); }
void BM_MasteringTwoStageVariChanging(benchmark::State& s) {
  ours(s, Aud::Resampling::eMastering, 1.1, true, Aud::Resampling::eTwoStage);
}
void BM_FastTwoStageVariChanging(benchmark::State& s) {
  ours(s, Aud::Resampling::eFast, 1.1, true, Aud::Resampling::eTwoStage);
}
// The direct engine, fixed and changing, at one channel and at sixteen.
void BM_MasteringChannels(benchmark::State& s) {
  ours(s, Aud::Resampling::eMastering, 1.0, false, Aud::Resampling::eDirect, unsigned(s.range(0)));
}
void BM_MasteringVariChangingChannels(benchmark::State& s) {
  ours(s, Aud::Resampling::eMastering, 1.1, true, Aud::Resampling::eDirect, unsigned(s.range(0)));
}
void BM_FastChannels(benchmark::State& s) {
  ours(s, Aud::Resampling::eFast, 1.0, false, Aud::Resampling::eDirect, unsigned(s.range(0)));
}
void BM_FastVariChangingChannels(benchmark::State& s) {
  ours(s, Aud::Resampling::eFast, 1.1, true, Aud::Resampling::eDirect, unsigned(s.range(0)));
}

void soxr(benchmark::State& state, unsigned long recipe) {
  const std::size_t room = kFrames * 11 / 10 + kBlock;
  std::fill(outputPool().begin(), outputPool().end(), 0.0f);
  const float* in[] = {pool().data(), pool().data() + kFrames};
  float* out[] = {outputPool().data(), outputPool().data() + room};
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
  const soxr_quality_spec_t q = soxr_quality_spec(recipe, 0);
  for (auto _ : state) {
    soxr_error_t error = nullptr;
    soxr_t s = soxr_create(44100, 48000, 2, &error, &io, &q, nullptr);
    if (error) return state.SkipWithError(error);
    std::size_t at = 0, made = 0;
    for (bool ending = false; !ending;) {
      const std::size_t n = std::min(kBlock, kFrames - at);
      ending = n == 0;
      const float* ins[] = {in[0] + at, in[1] + at};
      float* outs[] = {out[0] + made, out[1] + made};
      std::size_t used = 0, done = 0;
      soxr_process(s, ending ? nullptr : ins, n, &used, outs, room - made, &done);
      at += used;
      made += done;
    }
    soxr_delete(s);
    benchmark::DoNotOptimize(made);
  }
  count(state, 2);
}

void BM_SoxrVHQ(benchmark::State& s) { soxr(s, SOXR_VHQ); }
void BM_SoxrLQ(benchmark::State& s) { soxr(s, SOXR_LQ); }
void BM_SoxrQQ(benchmark::State& s) { soxr(s, SOXR_QQ); }

BENCHMARK(BM_SoxrVHQ)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SoxrLQ)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SoxrQQ)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Mastering)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Fast)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MasteringTwoStage)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FastTwoStage)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MasteringVariHeld)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MasteringVariChanging)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FastVariChanging)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MasteringTwoStageVariChanging)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FastTwoStageVariChanging)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MasteringChannels)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MasteringVariChangingChannels)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FastChannels)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FastVariChangingChannels)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(3);

void printRatios(const tbbench::RatioReporter& r) {
  const std::string it = "/iterations:3";
  r.ratio("mastering / libsoxr VHQ", "BM_Mastering" + it, "BM_SoxrVHQ" + it);
  r.ratio("fast / libsoxr VHQ", "BM_Fast" + it, "BM_SoxrVHQ" + it);
  r.ratio("mastering, two-stage / libsoxr VHQ", "BM_MasteringTwoStage" + it, "BM_SoxrVHQ" + it);
  r.ratio("fast, two-stage / libsoxr VHQ", "BM_FastTwoStage" + it, "BM_SoxrVHQ" + it);
  r.ratio("mastering, two-stage / direct", "BM_MasteringTwoStage" + it, "BM_Mastering" + it);
  r.ratio("fast / libsoxr LQ", "BM_Fast" + it, "BM_SoxrLQ" + it);
  r.ratio("fast / libsoxr QQ (cubic)", "BM_Fast" + it, "BM_SoxrQQ" + it);
  r.ratio("mastering, ratio changing / fixed exact ratio", "BM_MasteringVariChanging" + it,
          "BM_Mastering" + it);
  r.ratio("mastering, ratio changing / vari-speed held", "BM_MasteringVariChanging" + it,
          "BM_MasteringVariHeld" + it);
  r.ratio("fast, ratio changing / fixed exact ratio", "BM_FastVariChanging" + it, "BM_Fast" + it);
  r.ratio("mastering, two-stage, ratio changing / two-stage fixed", "BM_MasteringTwoStageVariChanging" + it,
          "BM_MasteringTwoStage" + it);
  r.ratio("mastering, two-stage, ratio changing / direct fixed", "BM_MasteringTwoStageVariChanging" + it,
          "BM_Mastering" + it);
  r.ratio("fast, two-stage, ratio changing / two-stage fixed", "BM_FastTwoStageVariChanging" + it,
          "BM_FastTwoStage" + it);
  r.ratio("fast, two-stage, ratio changing / direct fixed", "BM_FastTwoStageVariChanging" + it,
          "BM_Fast" + it);
  for (const char* n : {"1", "16"}) {
    const std::string at = std::string("/") + n + it, what = std::string(", ") + n + " channels";
    r.ratio("mastering, ratio changing / fixed exact ratio" + what, "BM_MasteringVariChangingChannels" + at,
            "BM_MasteringChannels" + at);
    r.ratio("fast, ratio changing / fixed exact ratio" + what, "BM_FastVariChangingChannels" + at,
            "BM_FastChannels" + at);
  }
  r.ratio("mastering, two-stage, ratio changing / libsoxr VHQ", "BM_MasteringTwoStageVariChanging" + it,
          "BM_SoxrVHQ" + it);
}

}  // namespace

int main(int argc, char** argv) { return tbbench::runWithRatios(argc, argv, printRatios); }
