// A writer adding blocks while readers read, then also a third thread
// resetting: run under ThreadSanitizer (the tsan preset) to prove the
// publication clean.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "support/LoudnessSignals.h"

namespace {

using Aud::Loudness::Reading;

constexpr std::size_t kQuarter = 4800;

// A tone whose level changes every 100 ms, so that each publication differs
// from the last in every field that moves.
std::vector<float> steppedTone() {
  std::vector<float> x;
  for (int k = 0; k < 80; ++k)
    tbtest::append(x, tbtest::sine(48000, 1000.0, tbtest::dbToAmplitude(-40.0 + (k * 7) % 30), 0.1));
  return x;
}

// Resets, then feeds the tone a quarter at a time, round after round.
void write(Aud::Loudness::Meter& meter, const std::vector<float>& tone, int rounds) {
  for (int round = 0; round < rounds; ++round) {
    meter.reset();
    tbtest::feed(meter, {tone}, kQuarter);
  }
}

class Threads : public testing::Test {
 protected:
  void SetUp() override { meter.configure(48000, Aud::Loudness::defaultWeights(1)); }
  const std::vector<float> tone = steppedTone();
  Aud::Loudness::Meter meter;
};

// Every reading a reader can see is one the writer published: the reading
// after that many frames, as one thread alone measures it.
TEST_F(Threads, ReadersSeeOnlyWholePublications) {
  std::vector<Reading> expected(1, meter.reading());
  for (std::size_t at = 0; at < tone.size(); at += kQuarter) {
    meter.addFrames(tbtest::pointers({tone}, at).data(), kQuarter);
    expected.push_back(meter.reading());
  }
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, reads{0};
  std::vector<std::thread> readers;
  for (int k = 0; k < 3; ++k)
    readers.emplace_back([&] {
      for (; !done; ++reads) {
        const Reading r = meter.reading();
        const std::size_t q = r.frames / kQuarter;
        if (r.frames % kQuarter != 0 || q >= expected.size() || std::memcmp(&r, &expected[q], sizeof r) != 0)
          ++torn;
      }
    });
  write(meter, tone, 20);
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  const Reading last = meter.reading();  // each round measured from scratch
  EXPECT_EQ(std::memcmp(&last, &expected.back(), sizeof last), 0);
  EXPECT_GT(reads.load(), 0);
}

// Resets from another thread at any moment: whatever is read stays sane.
TEST_F(Threads, ResetFromAnotherThreadIsSafe) {
  std::atomic<bool> done{false};
  std::atomic<int> insane{0};
  std::thread resetter([&] {
    for (; !done; std::this_thread::yield()) meter.reset();
  });
  std::thread reader([&] {
    while (!done) {
      const Reading r = meter.reading();
      if (r.momentaryMax < r.momentary || r.frames > tone.size()) ++insane;
    }
  });
  write(meter, tone, 10);
  done = true;
  resetter.join();
  reader.join();
  EXPECT_EQ(insane.load(), 0);
}

}  // namespace
