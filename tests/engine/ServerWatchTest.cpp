// When a run takes the server as gone: the test backend stands in for it,
// the calls and the clock are the test's.
#include <gtest/gtest.h>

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

}  // namespace
