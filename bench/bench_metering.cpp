// Metering costs: the input monitor's pass over a captured block against a
// memcpy of the same bytes measured in the same loop (counter vs_memcpy), a
// peak write by the number of readers on the point, and a meter's poll.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include <time.h>

#include "host/Ptr.h"
#include "support/AtLevel.h"
#include "tonebits/foundation/Aud__SampleConversion.h"
#include "tonebits/foundation/Aud__Simd.h"
#include "tonebits/metering/Aud__Monitor.h"
#include "tonebits/metering/Aud__MonitoringPoint.h"
#include "tonebits/metering/Aud__MonitoringPointManager.h"
#include "tonebits/metering/Aud__SamplePeak.h"

namespace {

constexpr unsigned kSamples = 1u << 20;  // per channel
constexpr unsigned kChannels = 2;

class BenchMonitor : public Aud::Monitor {
 public:
  virtual ~BenchMonitor() = default;
  using Aud::Monitor::registerMonitoringPoints;
  using Aud::Monitor::updateMonitoringPoints;
};

Aud::StreamBufferList stereoBlock(int type) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> sample(-0.9f, 0.9f);
  const unsigned bytes = Aud::bytesPerSampleOfType(type);
  Aud::StreamBufferList list;
  for (unsigned c = 0; c < kChannels; ++c) {
    Aud::StreamBuffer b(0, kSamples, type);
    b.buffer = Kv::Ptr<iMemHolder>(new ByteBufferImpl(std::size_t(kSamples) * bytes));
    for (unsigned i = 0; i < kSamples; ++i)
      Aud::sampleFromFloat(type, sample(rng), b.getBuffer() + i * bytes);
    b.valid = true;
    list.buffers.push_back(b);
  }
  list.numSamples = kSamples;
  list.sampleType = type;
  return list;
}

// Args: sample type, SIMD level (clamped to what the CPU has).
void BM_UpdateMonitoringPoints(benchmark::State& state) {
  const int type = int(state.range(0));
  const bench_support::AtLevel at(Aud::Simd::eLevel(state.range(1)));
  const Aud::Simd::eLevel level = at.level();
  state.SetLabel(Aud::Simd::levelName(level));

  BenchMonitor monitor;
  monitor.registerMonitoringPoints(kChannels);
  Aud::MonitoringPointReader meter(monitor.getInputMonitoringPointId(0));
  Aud::StreamBufferList block = stereoBlock(type);
  const std::size_t channelBytes = std::size_t(kSamples) * Aud::bytesPerSampleOfType(type);
  std::vector<unsigned char> copy(channelBytes * kChannels);

  // Both are timed by hand as well, in turn, so the ratio compares them
  // under the same cache and clock conditions.
  using Clock = std::chrono::steady_clock;
  Clock::duration inUpdate{}, inMemcpy{};
  for (auto _ : state) {
    const auto start = Clock::now();
    monitor.updateMonitoringPoints(block);
    const auto updated = Clock::now();
    state.PauseTiming();
    for (unsigned c = 0; c < kChannels; ++c) {
      std::memcpy(copy.data() + c * channelBytes, block.buffers[c].getBuffer(), channelBytes);
    }
    benchmark::ClobberMemory();
    inUpdate += updated - start;
    inMemcpy += Clock::now() - updated;
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(meter.peakValue(true));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(channelBytes * kChannels));
  const double n = double(state.iterations());
  const double updateUs = std::chrono::duration<double, std::micro>(inUpdate).count() / n;
  const double memcpyUs = std::chrono::duration<double, std::micro>(inMemcpy).count() / n;
  state.counters["update_us"] = updateUs;
  state.counters["memcpy_us"] = memcpyUs;
  state.counters["vs_memcpy"] = updateUs / memcpyUs;
}

void updateArgs(benchmark::internal::Benchmark* b) {
  for (int type :
       {Aud::kSampleTypeFloat, Aud::kSampleTypeInt16, Aud::kSampleTypeInt24, Aud::kSampleTypeInt24In32}) {
    for (int level = Aud::Simd::eScalar; level <= Aud::Simd::supportedLevel(); ++level)
      b->Args({type, level});
  }
}

// The peak scan alone on one channel in cache (64 Ki samples), against a
// memcpy of its bytes, both on the thread's CPU clock over a batch of calls
// in turn (counter vs_memcpy). Args: sample type, SIMD level.
void BM_SamplePeak(benchmark::State& state) {
  const int type = int(state.range(0));
  const auto level = Aud::Simd::eLevel(state.range(1));
  const bench_support::AtLevel at(level);
  if (!at.ok()) state.SkipWithError("level not supported");
  state.SetLabel(Aud::Simd::levelName(level));
  constexpr unsigned kCached = 1u << 16;
  constexpr int kBatch = 16;
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> sample(-0.9f, 0.9f);
  const unsigned bytes = Aud::bytesPerSampleOfType(type);
  std::vector<unsigned char> block(std::size_t(kCached) * bytes), copy(block.size());
  for (unsigned i = 0; i < kCached; ++i)
    Aud::sampleFromFloat(type, sample(rng), &block[std::size_t(i) * bytes]);
  const auto cpuSeconds = [] {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
  };
  double scanSeconds = 0, copySeconds = 0;
  for (auto _ : state) {
    const double t0 = cpuSeconds();
    for (int b = 0; b < kBatch; ++b) {
      std::memcpy(copy.data(), block.data(), block.size());
      benchmark::ClobberMemory();
    }
    const double t1 = cpuSeconds();
    for (int b = 0; b < kBatch; ++b)
      benchmark::DoNotOptimize(Aud::Private::samplePeak(type, block.data(), kCached));
    const double t2 = cpuSeconds();
    copySeconds += t1 - t0;
    scanSeconds += t2 - t1;
    state.SetIterationTime((t2 - t1) / kBatch);
  }
  state.counters["vs_memcpy"] = scanSeconds / copySeconds;
}

void peakArgs(benchmark::internal::Benchmark* b) {
  for (int type = 0; type < Aud::kNumSampleTypes; ++type)
    for (int level = Aud::Simd::eSSE2; level <= Aud::Simd::supportedLevel(); ++level) b->Args({type, level});
  b->UseManualTime()->Unit(benchmark::kMicrosecond);
}

// A peak write fans out to every subscription of the point.
void BM_PeakWrite(benchmark::State& state) {
  Aud::MonitoringPointInfo info;
  IdStamp pointId, writerId;
  Aud::MonitoringPointManager::registerMP(info, pointId, writerId);
  std::vector<Aud::MonitoringPointReader> readers;
  readers.reserve(std::size_t(state.range(0)));
  for (int r = 0; r < state.range(0); ++r) readers.emplace_back(pointId);
  Aud::MonitoringPointWriter writer(writerId);
  float peak = 0.0f;
  for (auto _ : state) {
    writer.updatePeakSampleValue(peak);
    peak = peak < 1.0f ? peak + 0x1p-10f : 0.0f;
  }
  Aud::MonitoringPointManager::unregisterMP(writerId);
}

// A meter's timer: a resetting read of the peak and of the clip flag, with
// the audio side writing between polls as it would.
void BM_MeterPoll(benchmark::State& state) {
  Aud::MonitoringPointInfo info;
  IdStamp pointId, writerId;
  Aud::MonitoringPointManager::registerMP(info, pointId, writerId);
  Aud::MonitoringPointReader meter(pointId);
  Aud::MonitoringPointWriter(writerId).updatePeakSampleValue(0.5f);
  for (auto _ : state) {
    benchmark::DoNotOptimize(meter.peakValue(true));
    benchmark::DoNotOptimize(meter.hasClipped(true));
  }
  Aud::MonitoringPointManager::unregisterMP(writerId);
}

}  // namespace

BENCHMARK(BM_UpdateMonitoringPoints)->Apply(updateArgs)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SamplePeak)->Apply(peakArgs);
BENCHMARK(BM_PeakWrite)->Arg(0)->Arg(1)->Arg(8);
BENCHMARK(BM_MeterPoll);

BENCHMARK_MAIN();
