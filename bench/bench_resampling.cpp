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
//   each engine's changing ratio against each engine's fixed one.
#include <benchmark/benchmark.h>
#include <soxr.h>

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

const std::vector<std::vector<float>>& input() {
  static const std::vector<std::vector<float>> in = [] {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<std::vector<float>> v(2, std::vector<float>(kFrames));
    for (auto& ch : v)
      for (float& x : ch) x = d(rng);
    return v;
  }();
  return in;
}

std::vector<std::vector<float>>& output() {
  static std::vector<std::vector<float>> out(2, std::vector<float>(kFrames * 11 / 10 + kBlock));
  return out;
}

void count(benchmark::State& state) {
  state.counters["ns/sample"] = benchmark::Counter(double(state.iterations() * kFrames * 2) * 1e-9,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One whole file through r; changing: a new ratio every block.
std::size_t runOnce(Resampler& r, bool changing) {
  const auto& in = input();
  auto& out = output();
  std::size_t at = 0, made = 0;
  for (int turn = 0; at < kFrames; ++turn) {
    if (changing) r.setRatio(kRatio * (1.0 + 0.05 * ((turn % 64) / 32.0 - 1.0)));
    const float* ins[] = {in[0].data() + at, in[1].data() + at};
    float* outs[] = {out[0].data() + made, out[1].data() + made};
    const auto res = r.process(ins, std::min(kBlock, kFrames - at), outs, out[0].size() - made);
    at += res.consumed;
    made += res.produced;
  }
  float* outs[] = {out[0].data() + made, out[1].data() + made};
  made += r.flush(outs, out[0].size() - made).produced;
  r.reset();
  return made;
}

void ours(benchmark::State& state, Aud::Resampling::eQuality quality, double variRange, bool changing,
          Aud::Resampling::eEngine engine = Aud::Resampling::eDirect) {
  Resampler r;
  Aud::Resampling::Config c;
  c.channels = 2;
  Aud::Resampling::ratioOf(44100u, 48000u, c.ratio);
  c.quality = quality;
  c.variRange = variRange;
  c.engine = engine;
  if (r.configure(c) != Aud::sSuccess) return state.SkipWithError("configure");
  for (auto _ : state) benchmark::DoNotOptimize(runOnce(r, changing));
  count(state);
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

void soxr(benchmark::State& state, unsigned long recipe) {
  const auto& in = input();
  auto& out = output();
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
      const float* ins[] = {in[0].data() + at, in[1].data() + at};
      float* outs[] = {out[0].data() + made, out[1].data() + made};
      std::size_t used = 0, done = 0;
      soxr_process(s, ending ? nullptr : ins, n, &used, outs, out[0].size() - made, &done);
      at += used;
      made += done;
    }
    soxr_delete(s);
    benchmark::DoNotOptimize(made);
  }
  count(state);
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
  r.ratio("mastering, two-stage, ratio changing / libsoxr VHQ", "BM_MasteringTwoStageVariChanging" + it,
          "BM_SoxrVHQ" + it);
}

}  // namespace

int main(int argc, char** argv) { return tbbench::runWithRatios(argc, argv, printRatios); }
