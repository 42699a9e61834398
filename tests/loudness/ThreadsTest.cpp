// A writer adding blocks while readers read and a third thread resets: run
// under ThreadSanitizer (the tsan preset) to prove the publication clean.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/LoudnessSignals.h"

namespace {

TEST(Threads, ReadersNeverSeeATornReading) {
  // Two tones whose every reading is one of two consistent sets: the
  // momentary and short-term of a steady tone agree, so a torn reading
  // would mix them.
  const auto loud = tbtest::sine(48000, 1000.0, tbtest::dbToAmplitude(-10.0), 4.0);
  const auto quiet = tbtest::sine(48000, 1000.0, tbtest::dbToAmplitude(-40.0), 4.0);
  Aud::Loudness::Meter meter;
  meter.configure(48000, Aud::Loudness::defaultWeights(1));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, reads{0};
  std::thread writer([&] {
    for (int round = 0; round < 6; ++round) {
      meter.reset();
      tbtest::feed(meter, {round % 2 ? quiet : loud}, 4800);
    }
    done = true;
  });
  std::thread resetter([&] {
    while (!done) {
      meter.reset();
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> readers;
  for (int k = 0; k < 3; ++k)
    readers.emplace_back([&] {
      while (!done) {
        const auto r = meter.reading();
        ++reads;
        // Within one reading, short-term (if any) matches momentary of the
        // same tone, and the maximum is never below the current value.
        if (std::isfinite(r.shortTerm) && std::fabs(r.shortTerm - r.momentary) > 0.5) ++torn;
        if (r.momentaryMax < r.momentary) ++torn;
        if (r.frames == 0 && std::isfinite(r.momentary)) ++torn;
      }
    });
  writer.join();
  resetter.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(reads.load(), 0);
}

}  // namespace
