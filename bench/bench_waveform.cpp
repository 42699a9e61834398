// tonebits waveform --png against sndfile-waveform, whole processes on the
// same 10-minute, 48 kHz, stereo, 16-bit file, alternated in the same run
// (wall time, best of the iterations; sndfile-waveform and sox must be on
// the PATH). Both draw an 800 x 192 picture of both channels. The tool runs
// without its cache (--no-cache: it reads every sample, as
// sndfile-waveform does) and, as a second case, from the cache its first
// run left. The ratio counter is sndfile-waveform's time over the tool's.
// Eleven iterations: on a shared machine, five left either side's best
// to whichever run another program's turn happened to miss, and the ratio
// of one run to the next moved by a fifth.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/Spawn.h"

namespace {

const std::string kDir = "/tmp/tonebits-bench-waveform";

using bench_support::runQuiet;
using bench_support::seconds;

const std::string& input() {
  static const std::string path = [] {
    runQuiet({"mkdir", "-p", kDir});
    const std::string p = kDir + "/ten-minutes.wav";
    // Pink noise under a slow swell, so that every pixel differs.
    runQuiet({"sox", "-n", "-r", "48000", "-b", "16", "-c", "2", p, "synth", "600", "pinknoise", "tremolo",
              "0.05", "60", "vol", "0.7"});
    setenv("XDG_CACHE_HOME", (kDir + "/cache").c_str(), 1);
    return p;
  }();
  return path;
}

void compare(benchmark::State& state, bool cached) {
  const std::string in = input();
  std::vector<std::string> tool = {TONEBITS_TOOL, "waveform", in,         "--png", kDir + "/tb.png",
                                   "--width",     "800",      "--height", "192",   "--quiet"};
  if (!cached) tool.push_back("--no-cache");
  const std::vector<std::string> other = {"sndfile-waveform", "-g", "800x192", in, kDir + "/sw.png"};
  if (cached) seconds(tool);  // leaves the cache
  double bestTool = 1e9, bestOther = 1e9;
  for (auto _ : state) {
    const double t = seconds(tool), o = seconds(other);
    if (t < 0 || o < 0) {
      state.SkipWithError("a command failed (are sox and sndfile-waveform installed?)");
      return;
    }
    bestTool = std::min(bestTool, t);
    bestOther = std::min(bestOther, o);
    state.SetIterationTime(t);
  }
  state.counters["tonebits_ms"] = bestTool * 1e3;
  state.counters["sndfile_waveform_ms"] = bestOther * 1e3;
  state.counters["sndfile_waveform_over_tonebits"] = bestOther / bestTool;
}

void PngTenMinutesStereoNoCache(benchmark::State& state) { compare(state, false); }
void PngTenMinutesStereoFromCache(benchmark::State& state) { compare(state, true); }
BENCHMARK(PngTenMinutesStereoNoCache)->UseManualTime()->Iterations(11)->Unit(benchmark::kMillisecond);
BENCHMARK(PngTenMinutesStereoFromCache)->UseManualTime()->Iterations(11)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
