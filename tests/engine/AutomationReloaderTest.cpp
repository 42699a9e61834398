#include "engine/AutomationReloader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/ScratchFiles.h"

namespace {

using tonebits::engine::AutomationReloader;
using tonebits::engine::SaveWatch;
using Node = Aud::DynamicLevelControl::Store::Node;
using Aud::DynamicLevelControl::Store;

class ReloaderTest : public ::testing::Test {
 protected:
  void SetUp() override { save("1"); }
  // The file's content is one level or "bad"; each save changes its size or time.
  void save(const std::string& content) {
    std::ofstream(path_) << content << std::string(++saves_, ' ') << "\n";
  }
  // Polls until the reloader has taken `reloads` saves or warned.
  std::string pollUntil(AutomationReloader& r, unsigned reloads) {
    for (int i = 0; i < 20000; ++i) {
      const std::string warning = r.poll();
      if (!warning.empty() || r.reloads() >= reloads) return warning;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return "never reloaded";
  }

  const tbtest::ScratchFolder dir_{"reloader"};
  const std::string path_ = dir_ / "auto.txt";
  int saves_ = 0;
};

float levelOf(Store& s) { return s.getLevelAtTime(0.0); }

// A parse that reads the level in the file; "bad" is a file that cannot be
// parsed; gate holds a parse back until the test lets it go.
AutomationReloader::Parse parser(std::atomic<bool>* gate = nullptr, std::atomic<int>* parses = nullptr) {
  return [gate, parses](const std::string& path) {
    if (parses) ++*parses;
    while (gate && !gate->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    char text[64] = {};
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) throw std::runtime_error("cannot open");
    const bool read = std::fscanf(f, "%63s", text) == 1;
    std::fclose(f);
    if (!read || std::string(text) == "bad") throw std::runtime_error("line 1: not a level");
    auto store = std::make_unique<Store>();
    store->insert(Node(0.0, std::stof(text)));
    return store;
  };
}

// A save whose last line is unfinished may be one caught half-way: it is
// read only once it has stayed so for a poll.
TEST_F(ReloaderTest, AnUnfinishedLastLineWaitsOnePoll) {
  SaveWatch watch(path_);
  EXPECT_FALSE(watch.ready());
  save("0.5");
  EXPECT_TRUE(watch.ready());
  EXPECT_FALSE(watch.ready());
  const auto halfSaved = [this] { std::ofstream(path_) << "0."; };
  halfSaved();
  EXPECT_FALSE(watch.ready());
  EXPECT_TRUE(watch.ready());  // it stayed so: a file without a last line break
  EXPECT_FALSE(watch.ready());
  halfSaved();
  EXPECT_FALSE(watch.ready());
  save("0.75");  // the save went on
  EXPECT_TRUE(watch.ready());
  EXPECT_FALSE(watch.ready());
}

TEST_F(ReloaderTest, ASaveIsTakenAndABadOneKeepsTheLastGoodNodes) {
  Store live;
  live.insert(Node(0.0, 1.0f));
  AutomationReloader reloader(live, SaveWatch(path_), parser());
  EXPECT_EQ(reloader.poll(), "");  // nothing saved yet
  save("0.25");
  EXPECT_EQ(pollUntil(reloader, 1), "");
  EXPECT_EQ(levelOf(live), 0.25f);
  save("bad");
  EXPECT_EQ(pollUntil(reloader, 2), "line 1: not a level");
  EXPECT_EQ(levelOf(live), 0.25f);
  EXPECT_EQ(reloader.reloads(), 1u);
  save("0.5");  // the next save is read
  EXPECT_EQ(pollUntil(reloader, 2), "");
  EXPECT_EQ(levelOf(live), 0.5f);
}

// A player reads the file, then sets up everything else before its control
// loop starts the reloader: a save in that gap must not become the baseline.
TEST_F(ReloaderTest, ASaveMadeWhilePlayStartsIsTaken) {
  SaveWatch watch(path_);
  Store live;
  live.insert(Node(0.0, 1.0f));  // what was read from the file
  save("0.25");
  AutomationReloader reloader(live, watch, parser());
  EXPECT_EQ(pollUntil(reloader, 1), "");
  EXPECT_EQ(levelOf(live), 0.25f);
}

// The live store is never held while a file is parsed, and saves made
// during a parse are read after it, the last one winning.
TEST_F(ReloaderTest, ParsingHoldsNoLockAndTheLastSaveWins) {
  Store live;
  live.insert(Node(0.0, 1.0f));
  std::atomic<bool> gate{false};
  std::atomic<int> parses{0};
  AutomationReloader reloader(live, SaveWatch(path_), parser(&gate, &parses));
  save("0.25");
  reloader.poll();
  while (parses.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The parse is under way and blocked: a reader takes the live lock freely.
  bool free = false;
  std::thread([&] {
    const criticalSection lock = live.getLockObject();
    if ((free = lock.tryEnter())) lock.leave();
  }).join();
  EXPECT_TRUE(free);
  save("0.75");
  save("0.5");
  EXPECT_EQ(reloader.poll(), "");
  EXPECT_EQ(reloader.reloads(), 0u);
  gate = true;
  EXPECT_EQ(pollUntil(reloader, 2), "");
  EXPECT_EQ(levelOf(live), 0.5f);
  EXPECT_EQ(parses.load(), 2);  // the two saves during the parse were read once
}

}  // namespace
