// When a run takes the server as gone: the test backend stands in for it,
// the calls and the clock are the test's.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "engine/ServerWatch.h"
#include "engine/TestBackend.h"

namespace {

namespace engine = tonebits::engine;

constexpr double kSilent = engine::ServerWatch::kSilentSeconds;

TEST(ServerWatch, ASilenceLongerThanItsLimitAbandonsTheClientOnce) {
  engine::TestBackend client(48000, 256);
  engine::ServerWatch watch(client, 5, 100.0);
  // Calls that keep coming, however slowly, and a silence of exactly the
  // limit, keep the server.
  uint64_t calls = 5;
  double now = 100.0;
  for (int i = 0; i < 10; ++i) {
    now += kSilent;
    EXPECT_FALSE(watch.gone(calls, now)) << i;
    EXPECT_FALSE(watch.gone(++calls, now));
  }
  EXPECT_FALSE(watch.gone(calls, now + kSilent));
  EXPECT_FALSE(client.abandoned());
  // Past it the server is gone for good, though a call comes after.
  EXPECT_TRUE(watch.gone(calls, now + kSilent + 0.05));
  EXPECT_TRUE(watch.silent());
  EXPECT_TRUE(client.abandoned());
  EXPECT_TRUE(watch.gone(calls + 1, now + kSilent + 0.1));
  EXPECT_TRUE(watch.silent());
}

TEST(ServerWatch, AServerThatSaysItWentIsGoneWithoutAbandoningTheClient) {
  engine::TestBackend client(48000, 256);
  engine::ServerWatch watch(client, 0, 0.0);
  EXPECT_FALSE(watch.gone(1, 0.1));
  client.goAway();
  EXPECT_TRUE(watch.gone(1, 0.2));
  EXPECT_TRUE(watch.gone(1, 10.0));
  EXPECT_FALSE(watch.silent());
  EXPECT_FALSE(client.abandoned());
}

// A server that freezes as the run ends: the client's close() waits on it
// until the test lets it go.
class FrozenAtClose final : public engine::Backend {
 public:
  uint32_t sampleRate() const override { return 48000; }
  uint32_t bufferSize() const override { return 256; }
  std::string name() const override { return "frozen"; }
  void activate(engine::PlayEngine&) override {}
  unsigned connect(const std::vector<std::string>&) override { return 0; }
  void close() override {
    std::unique_lock<std::mutex> lock(lock_);
    wake_.wait(lock, [this] { return thawed_; });
  }
  void abandon() noexcept override { abandoned_ = true; }
  bool serverGone() const override { return false; }
  bool refused() const override { return false; }
  uint64_t xruns() const override { return 0; }

  bool abandoned() const { return abandoned_; }
  void thaw() {
    {
      const std::lock_guard<std::mutex> lock(lock_);
      thawed_ = true;
    }
    wake_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  bool thawed_ = false;
  std::atomic<bool> abandoned_{false};
};

TEST(ServerWatch, AClientThatCannotLeaveIsAbandonedAndTheRunEnds) {
  // Outlives the test: the thread left in close() wakes after it.
  static FrozenAtClose frozen;
  engine::ServerWatch stuck(frozen, 0, 0.0);
  EXPECT_FALSE(stuck.close(0.05));
  EXPECT_TRUE(stuck.silent());
  EXPECT_TRUE(stuck.silentAtClose());
  EXPECT_TRUE(frozen.abandoned());
  EXPECT_TRUE(stuck.gone(0, 0.0));
  frozen.thaw();

  // A client that leaves is no news, however long the server was quiet.
  engine::TestBackend client(48000, 256);
  engine::ServerWatch watch(client, 0, 0.0);
  EXPECT_TRUE(watch.close(0.05));
  EXPECT_FALSE(watch.silent());
  EXPECT_FALSE(client.abandoned());
}

}  // namespace
