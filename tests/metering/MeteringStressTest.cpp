// Metering under concurrency, meant for the ThreadSanitizer build: an audio
// thread feeds 8 points while meters poll them (half only read, as a timer
// does; half also copy, assign and drop readers and look up descriptions) and
// a thread registers and unregisters points. The rules one reader sees are
// the single-threaded tests'. The work is bounded by a time budget; no
// assertion depends on time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "metering/MeteringTestSupport.h"

namespace {

using Aud::MonitoringPointManager;
using Aud::MonitoringPointReader;
using Aud::MonitoringPointWriter;
using Clock = std::chrono::steady_clock;
using namespace metering_test;

TEST(MeteringStress, AudioMetersAndRegistrationsRunTogether) {
  constexpr unsigned kInputs = 8, kBlock = 64;
  constexpr float kLoudest = 1.25f;  // no sample written is louder
  ManualClock clock;
  TestMonitor monitor;
  monitor.registerMonitoringPoints(kInputs);
  const auto end = Clock::now() + std::chrono::milliseconds(1500);
  std::atomic<bool> stop{false};
  // bad counts reads outside what was ever written.
  std::atomic<int> bad{0}, blocks{0}, polls{0}, registrations{0};
  std::mutex churnMutex;
  Point churnPoint{IdStamp::invalidStamp(), IdStamp::invalidStamp()};  // the registry's latest
  auto churn = [&](const Point* set) {
    std::lock_guard lock(churnMutex);
    if (set) churnPoint = *set;
    return churnPoint;
  };
  auto check = [&](float v) { bad += !(v >= 0.0f && v <= kLoudest); };

  std::vector<std::thread> threads;
  threads.emplace_back([&] {  // audio
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> sample(-kLoudest, kLoudest);
    auto block = listOf({}, kBlock, Aud::kSampleTypeFloat);
    for (unsigned c = 0; c < kInputs; ++c)
      block.buffers.push_back(bufferOf(Bytes(kBlock * 4), kBlock, Aud::kSampleTypeFloat));
    for (; !stop; ++blocks, std::this_thread::yield()) {
      const float scale = (rng() % 4) / 3.0f;  // quiet blocks and loud ones
      for (auto& b : block.buffers)
        std::generate_n(reinterpret_cast<float*>(b.getBuffer()), kBlock, [&] { return sample(rng) * scale; });
      monitor.updateMonitoringPoints(block);
      MonitoringPointWriter(monitor.writerId(rng() % kInputs)).updatePeakSampleValue(0.5f);
    }
  });
  for (unsigned m = 0; m < 4; ++m) {
    threads.emplace_back([&, m] {  // meters
      std::mt19937 rng(100 + m);
      std::vector<MonitoringPointReader> readers;
      readers.reserve(kInputs);
      for (unsigned i = 0; i < kInputs; ++i) readers.emplace_back(monitor.getInputMonitoringPointId(i));
      for (unsigned n = 0; !stop; ++n, ++polls) {
        MonitoringPointReader& r = readers[rng() % readers.size()];
        check(r.peakValue(rng() & 1));
        r.hasClipped(rng() & 1);
        if (n % 16 == 0) std::this_thread::yield();
        if (m % 2 == 0) continue;
        if (!r.valid() || !r.getId().valid()) ++bad;
        if (n % 16 != 0) continue;
        const Point latest = churn(nullptr);
        MonitoringPointReader copy(r), churned(latest.pointId), assigned(churned);
        // Looks while the registry changes what they read: the latest point
        // may be going, and a description outlives its point.
        for (int k = 0; k < 4; ++k) {
          (void)churned.valid(), (void)churned.getId();
          bad += !MonitoringPointManager::getInfo(IdStamp()).text1.isEmpty();
        }
        const Aud::MonitoringPointInfo& info = MonitoringPointManager::getInfo(latest.writerId);
        if (latest.writerId.valid() && std::string(info.text1) != "churn") ++bad;
        if (MonitoringPointManager::getInternalReaderId(n, Aud::eIO_Input).valid()) ++bad;
        readers[rng() % kInputs] = readers[rng() % kInputs];
        assigned = copy;
        assigned = churned;
        for (MonitoringPointReader* x : {&copy, &churned, &assigned}) {
          check(x->peakValue(rng() & 1));
          x->hasClipped(x->valid() && x->getId().valid());
        }
      }
    });
  }
  threads.emplace_back([&] {  // registry
    std::mt19937 rng(2);
    for (; !stop; ++registrations, std::this_thread::yield()) {
      const Point registered = registerPoint("churn");
      const auto& [pointId, writerId] = registered;
      churn(&registered);
      MonitoringPointReader reader(pointId);
      for (int j = 0; j < 8; ++j) {
        MonitoringPointWriter(writerId).updatePeakSampleValue(kLoudest * (rng() % 6) / 5);
        if (j % 3 == 0) MonitoringPointWriter(writerId).updateHasClipped();
        check(reader.peakValue(j & 1));
      }
      MonitoringPointManager::unregisterMP(writerId);
      check(reader.peakValue(true));
    }
  });

  while (!(blocks >= 4000 && polls >= 40000 && registrations >= 400) && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop = true;
  for (auto& t : threads) t.join();

  EXPECT_EQ(bad.load(), 0);
  for (unsigned i = 0; i < kInputs; ++i) MonitoringPointManager::unregisterMP(monitor.writerId(i));
}

}  // namespace
