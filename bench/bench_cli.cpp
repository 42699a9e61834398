// The tonebits tool against sox, whole processes on the same 60 s, 48 kHz,
// stereo, 24-bit file, measured in the same run (wall time; sox must be on
// the PATH). The ratio counters give sox's time over the tool's. A second
// file keeps the first 5 s and then 55 s of digital silence, through which
// the filters' tails decay into the denormal range. A third is the first at
// 44.1 kHz, for the sample-rate conversion to 48 kHz.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/Spawn.h"

namespace {

const std::string kDir = "/tmp/tonebits-bench-cli";

using bench_support::runQuiet;
using bench_support::seconds;

void prepare() {
  static bool done = false;
  if (done) return;
  runQuiet({"mkdir", "-p", kDir});
  // The demo's programme, 60 s long, is the test file.
  runQuiet({TONEBITS_TOOL, "demo", "--dir", kDir, "--seconds", "60", "--quiet"});
  runQuiet({"sox", kDir + "/demo.wav", kDir + "/tail.wav", "trim", "0", "5", "pad", "0", "55"});
  runQuiet({"sox", "-D", kDir + "/demo.wav", "-b", "24", kDir + "/demo44.wav", "rate", "-v", "44100"});
  done = true;
}

// Alternates the two commands and reports each one's best time.
void compare(benchmark::State& state, const std::vector<std::string>& tool,
             const std::vector<std::string>& sox) {
  prepare();
  double bestTool = 1e9, bestSox = 1e9;
  for (auto _ : state) {
    const double t = seconds(tool), s = seconds(sox);
    if (t < 0 || s < 0) {
      state.SkipWithError("a command failed (is sox installed?)");
      return;
    }
    bestTool = std::min(bestTool, t);
    bestSox = std::min(bestSox, s);
    state.SetIterationTime(t);
  }
  state.counters["tonebits_ms"] = bestTool * 1e3;
  state.counters["sox_ms"] = bestSox * 1e3;
  state.counters["sox_over_tonebits"] = bestSox / bestTool;
}

void ProcessGainAndThreeBandEq(benchmark::State& state) {
  const std::string in = kDir + "/demo.wav";
  compare(state,
          {TONEBITS_TOOL, "process", in, kDir + "/tb.wav", "--quiet", "--eq", "peak:100:1q:3", "--eq",
           "peak:1000:1q:-6", "--eq", "peak:8000:1q:4", "--gain", "-3"},
          {"sox", in, kDir + "/sox.wav", "equalizer", "100", "1q", "+3", "equalizer", "1000", "1q", "-6",
           "equalizer", "8000", "1q", "+4", "gain", "-3"});
}

// Low bands, whose tails take longest to decay.
void ProcessBassEqOnDecayingTail(benchmark::State& state) {
  const std::string in = kDir + "/tail.wav";
  compare(state,
          {TONEBITS_TOOL, "process", in, kDir + "/tb-tail.wav", "--quiet", "--eq", "highpass:80", "--eq",
           "lowshelf:100:1s:6", "--eq", "peak:1000:1q:-6"},
          {"sox", in, kDir + "/sox-tail.wav", "highpass", "80", "bass", "+6", "100", "1s", "equalizer",
           "1000", "1q", "-6"});
}

void MeterAgainstSoxStat(benchmark::State& state) {
  const std::string in = kDir + "/demo.wav";
  compare(state, {TONEBITS_TOOL, "meter", in}, {"sox", in, "-n", "stat"});
}

// Both at their best quality, 24-bit in and out without dither.
void ConvertRate44To48(benchmark::State& state) {
  const std::string in = kDir + "/demo44.wav";
  compare(
      state,
      {TONEBITS_TOOL, "convert", in, kDir + "/tb48.wav", "--type", "24 bit", "--rate", "48000", "--quiet"},
      {"sox", "-D", in, "-b", "24", kDir + "/sox48.wav", "rate", "-v", "48000"});
}

BENCHMARK(ProcessGainAndThreeBandEq)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(ProcessBassEqOnDecayingTail)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(MeterAgainstSoxStat)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(ConvertRate44To48)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
