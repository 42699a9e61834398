// Overview caches: a 1,200-pixel view of the whole of a three-hour,
// 8-channel, 48 kHz take from its cache file, timed from opening the cache
// (checking the source's identity, mapping, the checks of the header, the
// tables and the levels the view reads) to the last pixel of one channel
// (counter open_and_1ch_us) and of all eight (open_and_8ch_us), in the
// thread's CPU time, against the
// same eight views of the overview in memory (memory_8ch_us) in the same
// run. The source is a sparse file of
// the take's size behind an RF64 header: only its header and identity are
// read, never its samples.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <time.h>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "files/OverviewCache.h"
#include "tonebits/overview/Aud__WaveformOverview.h"

namespace {

namespace Ov = Aud::Overview;
constexpr unsigned kChannels = 8;
constexpr uint64_t kFrames = uint64_t(3) * 3600 * 48000;
const std::string kDir = "/tmp/tonebits-bench-overview-cache";

Ov::WaveformOverview& threeHours() {
  static Ov::WaveformOverview o = [] {
    Ov::WaveformOverview made;
    made.configure({kChannels, Ov::kDefaultBinSamples, false});
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(-0.9f, 0.9f);
    std::vector<std::vector<float>> second(kChannels, std::vector<float>(48000));
    for (auto& plane : second)
      for (float& s : plane) s = u(rng);
    const float* at[kChannels];
    for (unsigned c = 0; c < kChannels; ++c) at[c] = second[c].data();
    for (int s = 0; s < 3 * 3600; ++s) made.append(at, 48000);
    return made;
  }();
  return o;
}

const std::string& source() {
  static const std::string path = [] {
    std::system(("mkdir -p " + kDir).c_str());
    const std::string p = kDir + "/take.wav";
    const uint64_t data = kFrames * kChannels * 2;
    std::string h;
    const auto u32 = [&](uint32_t v) { h.append(reinterpret_cast<const char*>(&v), 4); };
    const auto u64 = [&](uint64_t v) { h.append(reinterpret_cast<const char*>(&v), 8); };
    h += "RF64";
    u32(0xFFFFFFFF);
    h += "WAVEds64";
    u32(28);
    u64(data + 72);
    u64(data);
    u64(kFrames);
    u32(0);
    h += "fmt ";
    u32(16);
    u32(1 | (kChannels << 16));
    u32(48000);
    u32(48000 * kChannels * 2);
    u32((kChannels * 2) | (16 << 16));
    h += "data";
    u32(0xFFFFFFFF);
    const int fd = ::open(p.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0 || ::write(fd, h.data(), h.size()) != ssize_t(h.size()) ||
        ftruncate(fd, off_t(h.size() + data)) != 0)
      std::abort();
    ::close(fd);
    return p;
  }();
  return path;
}

void BM_OpenAndViewThreeHours(benchmark::State& state) {
  constexpr std::size_t kPixels = 1200;
  Ov::WaveformOverview& memory = threeHours();
  const double spp = double(kFrames) / kPixels;
  std::vector<Ov::Extent> out(kPixels), want(kPixels);
  double open = 0, oneChannel = 0, allChannels = 0, inMemory = 0;
  tonebits::files::OverviewOptions options;
  options.cacheDir = kDir + "/cache";
  static const bool stored = [&] {
    tonebits::files::storeOverview(source(), memory, 48000, Aud::kSampleTypeInt16, options.cacheDir);
    return true;
  }();
  benchmark::DoNotOptimize(stored);
  // The thread's CPU time, kernel time (page faults of the mapping) included:
  // on a shared machine wall time also counts other programs' turns.
  struct Clock {
    static double now() {
      timespec t;
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
      return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
    }
  };
  const auto since = [](double t) { return Clock::now() - t; };
  for (auto _ : state) {
    const auto t0 = Clock::now();
    tonebits::files::SourceOverview o = tonebits::files::overviewFor(source(), options);
    open += since(t0);
    o.query(0, 0, spp, kPixels, out.data());
    benchmark::DoNotOptimize(out.data());
    oneChannel += since(t0);
    for (unsigned c = 1; c < kChannels; ++c) o.query(c, 0, spp, kPixels, out.data());
    benchmark::DoNotOptimize(out.data());
    allChannels += since(t0);
    const auto t1 = Clock::now();
    for (unsigned c = 0; c < kChannels; ++c) memory.query(c, 0, spp, kPixels, want.data());
    benchmark::DoNotOptimize(want.data());
    inMemory += since(t1);
    if (o.origin() != tonebits::files::SourceOverview::Origin::Loaded) state.SkipWithError("not loaded");
  }
  const double n = double(state.iterations());
  state.counters["open_us"] = 1e6 * open / n;
  state.counters["open_and_1ch_us"] = 1e6 * oneChannel / n;
  state.counters["open_and_8ch_us"] = 1e6 * allChannels / n;
  state.counters["memory_8ch_us"] = 1e6 * inMemory / n;
}
BENCHMARK(BM_OpenAndViewThreeHours)->Unit(benchmark::kMicrosecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
