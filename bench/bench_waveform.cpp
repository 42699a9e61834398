// tonebits waveform --png against sndfile-waveform, whole processes on the
// same 10-minute, 48 kHz, stereo, 16-bit file, alternated in the same run
// (wall time, best of the iterations; sndfile-waveform and sox must be on
// the PATH). Both draw an 800 x 192 picture of both channels. The tool runs
// without its cache (--no-cache: it reads every sample, as
// sndfile-waveform does) and, as a second case, from the cache its first
// run left. The ratio counter is sndfile-waveform's time over the tool's.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

const std::string kDir = "/tmp/tonebits-bench-waveform";

int runQuiet(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 1, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 1, 0);
  pid_t pid;
  int status = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return status;
}

double seconds(const std::vector<std::string>& args) {
  const auto start = std::chrono::steady_clock::now();
  if (runQuiet(args) != 0) return -1.0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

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
BENCHMARK(PngTenMinutesStereoNoCache)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(PngTenMinutesStereoFromCache)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
