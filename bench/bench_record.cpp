// The recorder at 64 inputs, 24 bit: the callback's time against the
// period it has (256 frames at 48 kHz), and the writer thread's CPU time
// against the audio it writes through the take writer to a file on this
// machine's disk, at 48 kHz and at 192 kHz.
//
// The callback is timed alone, call by call, with the writer given time to
// drain the ring between calls, so that every call takes the copying path a
// real period takes rather than the cheap one of a full ring.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/Recorder.h"
#include "files/TakeWriter.h"

namespace {

namespace engine = tonebits::engine;
namespace files = tonebits::files;

constexpr unsigned kInputs = 64;
constexpr unsigned kPeriod = 256;

double callbackShare = 0, writerShare48 = 0, writerShare192 = 0, wallShare192 = 0;

class NullSink final : public engine::TakeSink {
 public:
  void write(const unsigned char*, std::size_t) override {}
  void noteGap(uint64_t, uint64_t) override {}
};

class FileSink final : public engine::TakeSink {
 public:
  explicit FileSink(files::TakeWriter& take) : take_(take) {}
  void write(const unsigned char* frames, std::size_t count) override { take_.write(frames, count); }
  void noteGap(uint64_t at, uint64_t frames) override { take_.noteGap(at, frames); }

 private:
  files::TakeWriter& take_;
};

struct Inputs {
  explicit Inputs(unsigned frames) : samples(kInputs, std::vector<float>(frames)) {
    std::mt19937 random(1);
    std::uniform_int_distribution<int32_t> value(-8388608, 8388607);
    for (auto& channel : samples)
      for (float& x : channel) x = static_cast<float>(value(random)) / 8388608.0f;
    for (auto& channel : samples) planes.push_back(channel.data());
  }
  std::vector<std::vector<float>> samples;
  std::vector<const float*> planes;
};

void waitForWriter(const engine::Recorder& recorder) {
  while (recorder.written() < recorder.captured()) std::this_thread::sleep_for(std::chrono::microseconds(50));
}

void BM_RecorderCallback(benchmark::State& state) {
  engine::RecorderOptions o;
  o.channels = kInputs;
  o.sampleRate = 48000;
  o.blockFrames = kPeriod;
  NullSink sink;
  engine::Recorder recorder(o, sink);
  const Inputs in(kPeriod);
  recorder.start();
  recorder.capture(in.planes.data(), kPeriod);  // the first period starts the take
  double total = 0;
  for (auto _ : state) {
    waitForWriter(recorder);
    const auto t0 = std::chrono::steady_clock::now();
    recorder.capture(in.planes.data(), kPeriod);
    const auto t1 = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(seconds);
    total += seconds;
  }
  recorder.stop();
  const double period = double(kPeriod) / o.sampleRate;
  callbackShare = total / double(state.iterations()) / period;
  state.counters["period share"] = callbackShare;
  state.counters["overruns"] = double(recorder.overruns());
}
BENCHMARK(BM_RecorderCallback)->UseManualTime()->Iterations(4000);

double processCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

double threadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Seconds of audio through the recorder into a take on the disk, fed as
// fast as the writer drains it; the writer's CPU time (the process's less
// this thread's, which only feeds and sleeps) and the wall time, as shares
// of the audio's duration.
void writeTake(uint32_t rate, double seconds, double& cpuShare, double& wallShare) {
  const std::string path = "bench-record-" + std::to_string(getpid()) + ".wav";
  std::remove(path.c_str());
  {
    files::TakeWriter take(path, {kInputs, rate, 3, files::Container::Wav}, {});
    FileSink sink(take);
    engine::RecorderOptions o;
    o.channels = kInputs;
    o.sampleRate = rate;
    o.blockFrames = kPeriod;
    engine::Recorder recorder(o, sink);
    const Inputs in(kPeriod);
    const uint64_t periods = static_cast<uint64_t>(seconds * rate / kPeriod);
    const uint64_t slots = recorder.ringCapacity();
    recorder.start();
    const double cpu0 = processCpu(), own0 = threadCpu();
    const auto t0 = std::chrono::steady_clock::now();
    for (uint64_t p = 0; p < periods; ++p) {
      // Keep a quarter of the ring free: no overrun, no idle writer.
      while ((recorder.captured() - recorder.written()) / kPeriod > slots * 3 / 4)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      recorder.capture(in.planes.data(), kPeriod);
    }
    recorder.stop();
    take.finish();
    const auto t1 = std::chrono::steady_clock::now();
    const double audio = double(periods * kPeriod) / rate;
    cpuShare = ((processCpu() - cpu0) - (threadCpu() - own0)) / audio;
    wallShare = std::chrono::duration<double>(t1 - t0).count() / audio;
    if (recorder.overruns())
      std::printf("warning: %llu overruns\n", static_cast<unsigned long long>(recorder.overruns()));
  }
  std::remove(path.c_str());
}

void BM_RecorderWriter48k(benchmark::State& state) {
  double wall = 0;
  for (auto _ : state) writeTake(48000, 10.0, writerShare48, wall);
  state.counters["core share"] = writerShare48;
}
BENCHMARK(BM_RecorderWriter48k)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RecorderWriter192k(benchmark::State& state) {
  for (auto _ : state) writeTake(192000, 4.0, writerShare192, wallShare192);
  state.counters["core share"] = writerShare192;
  state.counters["wall share"] = wallShare192;
}
BENCHMARK(BM_RecorderWriter192k)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\nRatios (64 inputs, 24 bit):\n");
  std::printf("  callback time / 256-frame period at 48 kHz            %7.4f (%.2f %%, target < 2 %%)\n",
              callbackShare, 100 * callbackShare);
  std::printf(
      "  writer thread CPU / audio time at 48 kHz              %7.4f (%.2f %% of a core, target < 5 %%)\n",
      writerShare48, 100 * writerShare48);
  std::printf("  writer thread CPU / audio time at 192 kHz             %7.4f (%.2f %% of a core)\n",
              writerShare192, 100 * writerShare192);
  std::printf("  wall time to write / audio time at 192 kHz            %7.4f (below 1 keeps up)\n",
              wallShare192);
  benchmark::Shutdown();
  return 0;
}
