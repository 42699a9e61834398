// Side files are regular files of bounded size: anything else is refused
// before it is read, and nothing waits for a pipe's writer.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "files/Automation.h"
#include "files/Error.h"
#include "files/MixStateFile.h"
#include "files/TextFile.h"
#include "support/ScratchFiles.h"

namespace {

using tonebits::files::Error;
using tonebits::files::readTextFile;

class TextFile : public ::testing::Test {
 protected:
  std::string at(const char* name) const { return folder_ / name; }

  // The message of the refusal, which must be an Io error naming the file.
  static std::string refusal(const std::string& path,
                             std::size_t limit = tonebits::files::kMaxTextFileBytes) {
    // On a throw, the message is checked for kind Io and for the path, then returned. If nothing
    // throws, the test is failed and an empty string is returned, so the find checks that follow
    // also fail.
    try {
      readTextFile(path, "automation file", limit);
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::Kind::Io) << e.what();
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
      return e.what();
    }
    ADD_FAILURE() << path << " was read";
    return {};
  }

 private:
  const tbtest::ScratchFolder folder_{"text"};
};

// Each path goes through refusal, which reads with the label "automation file" and fails the test
// if the read succeeds.
TEST_F(TextFile, OnlyRegularFilesWithinTheLimitAreRead) {
  // The NUL is added as its own std::string, because a string literal would end at it; the file
  // holds exactly 6 bytes.
  std::ofstream(at("text"), std::ios::binary) << std::string("0 1\n", 4) << std::string(1, '\0') << "x";
  EXPECT_EQ(readTextFile(at("text"), "automation file"), std::string("0 1\n\0x", 6))
      << "every byte, NULs too";
  // A limit equal to the file's 6 bytes is accepted; at 5 the read is refused as "larger than".
  EXPECT_EQ(readTextFile(at("text"), "automation file", 6).size(), 6u) << "the limit itself is allowed";
  EXPECT_NE(refusal(at("text"), 5).find("larger than"), std::string::npos);

  // /dev/zero is a character device with no end, so it must be refused without being read.
  EXPECT_NE(refusal("/dev/zero").find("not a regular file"), std::string::npos);
  ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
  // With no writer on the FIFO, opening it for reading would block, so this call returning at all
  // shows the file is refused without waiting.
  EXPECT_NE(refusal(at("fifo")).find("not a regular file"), std::string::npos) << "refused without a writer";
  ASSERT_EQ(mkdir(at("folder").c_str(), 0700), 0);
  EXPECT_NE(refusal(at("folder")).find("folder"), std::string::npos);
  // A missing file gives the system's error text inside the Io refusal.
  EXPECT_NE(refusal(at("missing")).find("No such file"), std::string::npos);
}

// Every reader of side files goes through it.
TEST_F(TextFile, AutomationAndMixerStatesAreReadThroughIt) {
  ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
  // Both readers go through the same check, so each throws Error for the device and for the FIFO.
  for (const std::string& path : {std::string("/dev/zero"), at("fifo")}) {
    EXPECT_THROW(tonebits::files::readAutomation(path), Error) << path;
    KvIniFile ini;
    EXPECT_THROW(tonebits::files::loadMixStateFile(path, ini), Error) << path;
  }
  // A small regular file passes the check and is parsed, so its section is found.
  std::ofstream(at("text")) << "[SimpleMixState]\nVersion=1.1\n";
  KvIniFile ini;
  tonebits::files::loadMixStateFile(at("text"), ini);
  EXPECT_TRUE(ini.hasSection("SimpleMixState"));
}

}  // namespace
