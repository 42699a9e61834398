// Video containers' audio against the ffmpeg command-line tool, whole
// processes on the same 10-minute files, measured in the same run (wall
// time, best of the iterations; ffmpeg must be on the PATH). The ratio
// counters give ffmpeg's time over the tool's.
//   - a MOV with stereo 24-bit PCM beside a small video stream, to a 24-bit
//     WAVE: 'tonebits convert' and 'tonebits import' (which also measures
//     nothing, normalisation being off, but builds the overview cache)
//     against 'ffmpeg -i x.mov -vn -c:a pcm_s24le x.wav';
//   - an MP4 with AAC, decoded to a 24-bit WAVE by both.
// 'convert' leaves its output to the page cache as ffmpeg does; 'import'
// waits until its outputs are on the disk (later runs skip them as up to
// date without reading them). So each 'convert' case is also timed with
// --sync against ffmpeg followed by syncing its output (the same work,
// durable, where a disk slower than the conversion sets both times), and the
// PCM case with both writing to memory (what the conversion itself costs).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/Spawn.h"

namespace {

const std::string kDir = "/tmp/tonebits-bench-import";

using bench_support::runQuiet;
using bench_support::seconds;

bool prepare() {
  static int done = -1;
  if (done >= 0) return done == 1;
  runQuiet({"mkdir", "-p", kDir + "/into"});
  const std::vector<std::string> video = {"-f", "lavfi", "-i", "color=black:s=32x32:r=25:d=600"};
  const std::vector<std::string> tone = {"-f", "lavfi", "-i", "sine=f=440:r=48000:d=600",
                                         "-f", "lavfi", "-i", "anoisesrc=r=48000:d=600:a=0.1"};
  std::vector<std::string> mov = {"ffmpeg", "-v", "error", "-y"};
  mov.insert(mov.end(), video.begin(), video.end());
  mov.insert(mov.end(), tone.begin(), tone.end());
  for (const char* a : {"-filter_complex", "[1:a][2:a]amerge=inputs=2[a]", "-map", "0:v", "-map", "[a]",
                        "-c:v", "mpeg4", "-c:a", "pcm_s24le", "-timecode", "10:00:00:00"})
    mov.emplace_back(a);
  mov.push_back(kDir + "/x.mov");
  std::vector<std::string> mp4 = {"ffmpeg", "-v", "error", "-y"};
  mp4.insert(mp4.end(), tone.begin(), tone.end());
  for (const char* a :
       {"-filter_complex", "[0:a][1:a]amerge=inputs=2[a]", "-map", "[a]", "-c:a", "aac", "-b:a", "192k"})
    mp4.emplace_back(a);
  mp4.push_back(kDir + "/x.mp4");
  std::FILE* prefs = std::fopen((kDir + "/off.ini").c_str(), "w");
  if (prefs) {
    std::fputs("[AudioNormalisation]\nAudioNormalisationApplicationMethod=1\n", prefs);
    std::fclose(prefs);
  }
  done = prefs && runQuiet(mov) == 0 && runQuiet(mp4) == 0 ? 1 : 0;
  return done == 1;
}

// Alternates the two commands (before each, run first if given) and reports
// each one's best time.
void compare(benchmark::State& state, const std::vector<std::string>& tool,
             const std::vector<std::string>& ffmpeg, const std::vector<std::string>& first = {}) {
  if (!prepare()) {
    state.SkipWithError("the fixtures could not be made (is ffmpeg installed?)");
    return;
  }
  double bestTool = 1e9, bestFfmpeg = 1e9;
  for (auto _ : state) {
    if (!first.empty()) runQuiet(first);
    const double t = seconds(tool), f = seconds(ffmpeg);
    if (t < 0 || f < 0) {
      state.SkipWithError("a command failed");
      return;
    }
    bestTool = std::min(bestTool, t);
    bestFfmpeg = std::min(bestFfmpeg, f);
    state.SetIterationTime(t);
  }
  state.counters["tonebits_ms"] = bestTool * 1e3;
  state.counters["ffmpeg_ms"] = bestFfmpeg * 1e3;
  state.counters["ffmpeg_over_tonebits"] = bestFfmpeg / bestTool;
}

const std::vector<std::string> kFfmpegPcm = {"ffmpeg",        "-v",  "error", "-y",        "-i",
                                             kDir + "/x.mov", "-vn", "-c:a",  "pcm_s24le", kDir + "/ff.wav"};

// ffmpeg, then its output synced to the disk as the tool's --sync does.
std::vector<std::string> durable(const std::vector<std::string>& ffmpeg) {
  std::string line;
  for (const std::string& a : ffmpeg) line += "'" + a + "' ";
  return {"sh", "-c", line + "&& sync '" + ffmpeg.back() + "'"};
}

const std::string kShm = "/dev/shm/tonebits-bench-import";

void ConvertPcmMov(benchmark::State& state) {
  compare(state, {TONEBITS_TOOL, "convert", kDir + "/x.mov", kDir + "/tb.wav", "--type", "24 bit", "--quiet"},
          kFfmpegPcm);
}

void ImportPcmMov(benchmark::State& state) {
  // The output removed first: a second run would find it up to date.
  compare(state,
          {TONEBITS_TOOL, "import", kDir + "/x.mov", "--into", kDir + "/into", "--prefs", kDir + "/off.ini",
           "--quiet"},
          kFfmpegPcm, {"rm", "-f", kDir + "/into/x.wav"});
}

void ConvertPcmMovDurable(benchmark::State& state) {
  compare(
      state,
      {TONEBITS_TOOL, "convert", kDir + "/x.mov", kDir + "/tb.wav", "--type", "24 bit", "--sync", "--quiet"},
      durable(kFfmpegPcm));
}

void ConvertPcmMovToMemory(benchmark::State& state) {
  compare(
      state, {TONEBITS_TOOL, "convert", kDir + "/x.mov", kShm + "-tb.wav", "--type", "24 bit", "--quiet"},
      {"ffmpeg", "-v", "error", "-y", "-i", kDir + "/x.mov", "-vn", "-c:a", "pcm_s24le", kShm + "-ff.wav"});
  std::remove((kShm + "-tb.wav").c_str());
  std::remove((kShm + "-ff.wav").c_str());
}

const std::vector<std::string> kFfmpegAac = {
    "ffmpeg", "-v", "error", "-y", "-i", kDir + "/x.mp4", "-c:a", "pcm_s24le", kDir + "/ff-aac.wav"};

void DecodeAacMp4(benchmark::State& state) {
  compare(state,
          {TONEBITS_TOOL, "convert", kDir + "/x.mp4", kDir + "/tb-aac.wav", "--type", "24 bit", "--quiet"},
          kFfmpegAac);
}

void DecodeAacMp4Durable(benchmark::State& state) {
  compare(state,
          {TONEBITS_TOOL, "convert", kDir + "/x.mp4", kDir + "/tb-aac.wav", "--type", "24 bit", "--sync",
           "--quiet"},
          durable(kFfmpegAac));
}

BENCHMARK(ConvertPcmMov)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(ImportPcmMov)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(ConvertPcmMovDurable)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(ConvertPcmMovToMemory)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeAacMp4)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeAacMp4Durable)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
