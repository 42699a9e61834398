// Two mixer states under every call that may run on any thread: setters,
// resets, copies into each other both ways at once, assignment and clones.
// The ThreadSanitizer build sees a call that skips the lock; every build sees
// a deadlock, a second feed of a physical output or a level out of range.
#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "tonebits/mixer/Aud__SimpleMixState.h"

namespace {

using Aud::SimpleMixState;
constexpr int kInputs = 8, kMixes = 2, kOutputs = 4;  // mix rows -1..1, physical outputs 0..3

void setAtRandom(SimpleMixState& s, std::mt19937& rng) {
  const int i = static_cast<int>(rng() % kInputs), m = static_cast<int>(rng() % (kMixes + 1)) - 1;
  const int o = static_cast<int>(rng() % (kOutputs + 2)) - 2;
  const float v = static_cast<float>(rng() % 2000) / 1000.0f - 0.25f;
  const bool on = rng() & 1;
  switch (rng() % 10) {
    case 0: s.setInputLevel(i, v); break;
    case 1: s.setInputPan(i, v); break;
    case 2: s.setInputMuteState(i, on); break;
    case 3: s.setInputSoloState(i, on); break;
    case 4: s.setInputRoutedToMix(i, m, on); break;
    case 5: s.setMixLevel(m, v); break;
    case 6: s.setMixMuteState(m, on); break;
    case 7: s.setMixSoloState(m, on); break;
    case 8: s.setMixRoutedToOutput(m, o, on, true); break;
    default: s.resetToDefaultConfiguration(on); break;
  }
}

TEST(SimpleMixStateStress, SettersResetsAndCopiesBothWaysRunTogether) {
  SimpleMixState a(kInputs, kMixes, kOutputs), b(kInputs, kMixes, kOutputs);
  std::latch start(4);  // all start together
  std::vector<std::thread> threads;
  for (int k = 0; k < 2; ++k) {
    SimpleMixState &to = k == 0 ? a : b, &from = k == 0 ? b : a;
    threads.emplace_back([&, k] {  // copies into each other, both ways at once
      start.arrive_and_wait();
      for (int n = 0; n < 20000; ++n) {
        n % 3 == 0 ? void(to = from) : to.copyFrom(from, n % 2 == 0);
        if (n % 100 == k) std::unique_ptr<Taggable>(from.clone());
      }
    });
    threads.emplace_back([&, k] {  // a control surface
      start.arrive_and_wait();
      std::mt19937 rng(k + 1);
      for (int n = 0; n < 20000; ++n) setAtRandom(k == 0 ? a : b, rng);
    });
  }
  for (std::thread& t : threads) t.join();

  for (SimpleMixState* s : {&a, &b}) {
    for (int o = 0; o < kOutputs; ++o) {
      int feeds = 0;
      for (int m = -1; m < kMixes; ++m)
        feeds += s->getMixRoutedToOutput(m, o, true) + s->getMixRoutedToOutput(m, o, false);
      EXPECT_LE(feeds, 1) << "output " << o << (s == &a ? " of a" : " of b");
    }
    for (int i = 0; i < kInputs; ++i) {
      EXPECT_GE(s->getInputLevel(i), 0.0f) << "input " << i;
      EXPECT_LE(s->getInputLevel(i), 1.5f) << "input " << i;
    }
  }
}

}  // namespace
