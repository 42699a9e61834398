// Whether a commit waits for the disk. That is seen only in the calls it
// makes, so this program's own fsync stands in front of the C library's and
// counts the calls.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "files/AtomicFile.h"
#include "files/SoundFile.h"
#include "support/ScratchFiles.h"

namespace {
std::atomic<int> gSyncs{0};
}  // namespace

extern "C" __attribute__((visibility("default"))) int fsync(int fd) {
  using Fsync = int (*)(int);
  static const Fsync real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
  ++gSyncs;
  return real ? real(fd) : 0;
}

namespace {

using tonebits::files::AtomicFile;
using tonebits::files::Durability;
using tonebits::files::OutputFile;
using tonebits::files::OutputOptions;

class DurabilityTest : public ::testing::Test {
 protected:
  std::string at(const char* name) const { return folder_ / name; }

  static std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // The file is whole under its name once committed, and keeps the
  // permission bits of the one it replaced, whichever the durability.
  static int syncsOfReplacing(const std::string& path, std::optional<Durability> durability) {
    std::ofstream(path) << "old";
    chmod(path.c_str(), 0640);
    const int before = gSyncs;
    {
      AtomicFile file = durability ? AtomicFile(path, *durability) : AtomicFile(path);
      const std::string text = "new contents";
      EXPECT_EQ(write(file.fd(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
      file.startWriteback();
      EXPECT_EQ(contents(path), "old") << "nothing shows before the commit";
      file.commit();
    }
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(contents(path), "new contents");
    return gSyncs - before;
  }

 private:
  const tbtest::ScratchFolder folder_{"durability"};
};

TEST_F(DurabilityTest, OnlyASyncedCommitWaitsForTheDisk) {
  EXPECT_EQ(syncsOfReplacing(at("synced"), Durability::Synced), 1);
  EXPECT_EQ(syncsOfReplacing(at("cached"), Durability::Cached), 0);
  EXPECT_EQ(syncsOfReplacing(at("default"), std::nullopt), 1) << "synced unless asked otherwise";
}

// The durability asked of an output reaches its file; a caller that says
// nothing gets a synced one.
TEST_F(DurabilityTest, OutputsTakeTheirDurabilityFromTheirOptions) {
  const std::vector<unsigned char> frames(6 * 100, 0x11);
  const auto syncsOf = [&](const char* name, const OutputOptions& options) {
    const int before = gSyncs;
    OutputFile out(at(name), 2, 48000, 24, options);
    out.write(frames.data(), 100);
    out.commit();
    EXPECT_GE(contents(at(name)).size(), 44 + frames.size()) << name;
    return gSyncs - before;
  };
  OutputOptions cached;
  cached.durability = Durability::Cached;
  EXPECT_EQ(syncsOf("default.wav", OutputOptions{}), 1);
  EXPECT_EQ(syncsOf("cached.wav", cached), 0);
}

}  // namespace
