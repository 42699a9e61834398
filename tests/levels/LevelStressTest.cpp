// Editors change a store at random while one iterator applies it forwards and
// another in reverse and a reader queries and copies it. Run under
// ThreadSanitizer in CI: besides races and crashes it checks that no edit
// makes a step in the gain.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <random>
#include <thread>

#include "LevelTestSupport.h"
#include "tonebits/levels/Aud__DynamicLevelApplyingIterator.h"

namespace {

using namespace levels_test;
using Aud::DynamicLevelControl::DynamicLevelApplyingIterator;

constexpr double kRate = 48000.0;
// Nodes on a 20 ms grid over [0, 1] s, levels in [0, 1]: segments run at least
// 10 ms and glides 480 samples, so no step exceeds 1/450 plus the drift of
// 48000 float additions of at most 2^-24 each.
constexpr double kGrid = 0.02;
constexpr int kSlots = 51;
constexpr float kMaxStep = 1.0f / 450.0f + 48000.0f / 16777216.0f;

double gridTime(std::mt19937& rng) { return kGrid * std::uniform_int_distribution<int>(0, kSlots - 1)(rng); }

void editOnce(Store& s, std::mt19937& rng) {
  std::uniform_real_distribution<float> level(0.0f, 1.0f);
  const Store::eNodeType kinds[] = {N, N, N, MD, SG, EG};
  // Edits through a found position hold the lock: another editor could erase the node first.
  const criticalSection lock = s.getLockObject();
  const double t = gridTime(rng);
  const auto found = [&](const std::function<void(Store::iterator)>& edit, bool evenTheEnd = false) {
    CriticalSectionLock hold(lock);
    Store::iterator it = s.find(t);
    if (it != s.end() || evenTheEnd) edit(it);
  };
  switch (std::uniform_int_distribution<int>(0, 9)(rng)) {
    case 0:
    case 1: s.insert(Node(t, level(rng), kinds[rng() % 6], false)); break;
    // Erasing the end position too: an edit that changes nothing.
    case 2: found([&](Store::iterator it) { s.erase(it); }, true); break;
    case 3: s.erase(t, t + 3 * kGrid); break;
    case 4:
    case 5: found([&](Store::iterator it) { it.setLevel(level(rng)); }); break;
    case 6: found([&](Store::iterator it) { it.setTime(gridTime(rng)); }); break;
    case 7: s.setRangeToBlackSection(t, gridTime(rng)); break;
    case 8: s.setRangeToNonBlackSection(t, gridTime(rng)); break;
    default: s.eraseNonGuard(t, gridTime(rng) + kGrid); break;
  }
}

struct PlayResult {
  float maxStep = 0.0f;  // NaN, should a gain not be finite
  long samples = 0;
};

void play(const Store& s, bool reverse, const std::atomic<bool>& stop, unsigned seed, PlayResult& out) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> start(0.0, 1.2);
  DynamicLevelApplyingIterator it;
  std::vector<float> block(256);
  while (!stop.load(std::memory_order_relaxed)) {
    reverse ? it.configureReverse(&s, kRate, start(rng)) : it.configureForwards(&s, kRate, start(rng));
    float previous = std::nanf("");
    for (int b = 0; b < 80 && !stop.load(std::memory_order_relaxed); ++b) {
      std::fill(block.begin(), block.end(), 1.0f);
      it.apply(block.data(), block.size());
      for (float g : block) {  // the first gain after a configure has no previous: max ignores NaN
        out.maxStep = std::isfinite(g) ? std::max(out.maxStep, std::fabs(g - previous)) : NAN;
        previous = g;
      }
      out.samples += static_cast<long>(block.size());
      std::this_thread::yield();  // playback waits for its device between blocks
    }
  }
}

// Every query, tracking call and copy while the store is edited, one call at a
// time so that no locked call next to it orders the editors' writes for
// ThreadSanitizer. A constant level is one the editors wrote; a level at a
// time is only finite: short of an end guard's acting time the ramp overshoots.
void query(Store& s, const std::atomic<bool>& stop, unsigned seed, std::atomic<int>& bad,
           std::atomic<long>& queries) {
  std::mt19937 rng(seed);
  int reader = 0;
  const auto outside = [](float level) { return !(level >= 0.0f && level <= 1.0f); };
  const auto infinite = [](float level) { return !std::isfinite(level); };
  for (; !stop.load(std::memory_order_relaxed); ++queries, std::this_thread::yield()) {
    const double t = gridTime(rng) + 0.005;
    float constant = 0.5f;
    switch (rng() % 8) {
      case 0: bad += infinite(s.getLevelAtTime(t)); break;
      case 1: bad += (s.getRangeState(t, gridTime(rng), &constant), outside(constant)); break;
      case 2: (void)s.isInAudioBlackAtTime(t); break;
      // One call at a time: an editor may empty the store between two.
      case 3: bad += s.size() > 1000u, (void)s.empty(); break;
      case 4: s.acknowledgeModification(&reader, nullptr); break;
      case 5: (void)s.queryModification(&reader, nullptr); break;
      case 6: {
        Store copy(s), assigned;
        assigned = s;
        bad += infinite(copy.getLevelAtTime(t)) + infinite(assigned.getLevelAtTime(t));
        break;
      }
      default: {
        Store pasted;
        const criticalSection lock = s.getLockObject();
        CriticalSectionLock hold(lock);
        pasted.insertRange(s.find(t), s.end());
        break;
      }
    }
  }
}

void stress(int editors) {
  Store s;
  for (int k = 0; k < kSlots; k += 3) s.insert(Node(k * kGrid, 0.5f, k % 9 == 0 ? SG : N, false));
  std::atomic<bool> stop{false};
  PlayResult forwardsAndReverse[2];
  std::vector<std::thread> threads;
  for (unsigned r = 0; r < 2; ++r)
    threads.emplace_back(play, std::cref(s), r == 1, std::cref(stop), r + 1, std::ref(forwardsAndReverse[r]));
  std::atomic<long> edits{0}, queries{0};
  std::atomic<int> bad{0};
  threads.emplace_back(query, std::ref(s), std::cref(stop), 7u, std::ref(bad), std::ref(queries));
  for (int e = 0; e < editors; ++e)
    threads.emplace_back([&, e] {
      for (std::mt19937 rng(100 + e); !stop.load(std::memory_order_relaxed);
           ++edits, std::this_thread::yield())
        editOnce(s, rng);
    });
  // A bounded run, not a measurement.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  stop = true;
  for (std::thread& t : threads) t.join();

  EXPECT_GT(edits.load(), 0);
  EXPECT_GT(queries.load(), 0);
  EXPECT_EQ(bad.load(), 0) << "levels not finite, or constants outside those written";
  for (const PlayResult& r : forwardsAndReverse) {
    EXPECT_GT(r.samples, 0);
    EXPECT_LE(r.maxStep, kMaxStep) << "a step in the gain, or a gain not finite";
  }
  EXPECT_TRUE(std::ranges::is_sorted(fields(s), {}, [](const auto& node) { return std::get<0>(node); }));
}

TEST(LevelStress, OneEditorAgainstForwardAndReversePlay) { stress(1); }

// Two editors: black sections walk the store while the other editor erases.
TEST(LevelStress, TwoEditorsAgainstForwardAndReversePlay) { stress(2); }

}  // namespace
