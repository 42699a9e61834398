// Overview cache files: a loaded cache answers as the overview of the
// samples does, and any cache that no longer describes its source, or
// that is damaged or claims another layout, is rebuilt rather than used.
// Sources are written here with libsndfile; the reference overview is
// built in memory from the very samples written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "files/Error.h"
#include "files/OverviewCache.h"
#include "support/Libsndfile.h"
#include "support/Thrown.h"

namespace {

namespace Ov = Aud::Overview;
using tbtest::bytesOf;
using tbtest::writeBytes;
using tonebits::files::OverviewOptions;
using tonebits::files::SourceOverview;
using Origin = SourceOverview::Origin;

constexpr unsigned kChannels = 2;
constexpr std::size_t kFrames = 3 * 48000 + 1234;  // 1.2 MB of float samples, not a whole bin

// Changes one byte of a file in place, keeping its size and times, so that
// only the bytes tell.
void flipByte(const std::string& path, std::size_t at) {
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  std::vector<unsigned char> b = bytesOf(path);
  ASSERT_LT(at, b.size());
  b[at] ^= 0x20;
  writeBytes(path, b);
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct Header {  // the fields the tests reach, at their documented places
  static constexpr std::size_t kVersion = 8, kHeaderBytes = 12, kChannels = 48, kLength = 72,
                               kBlockBytes = 96, kBlocks = 104, kChecksum = 112, kBytes = 120;
};

// A header claiming value in the field at field, with a checksum that
// matches it, so that only what it claims can tell.
std::vector<unsigned char> claiming(std::vector<unsigned char> b, std::size_t field, uint64_t value,
                                    std::size_t bytes, std::size_t checksumAt = Header::kChecksum) {
  std::memcpy(b.data() + field, &value, bytes);
  const uint64_t sum = tonebits::files::overviewChecksum(b.data(), checksumAt, 0);
  std::memcpy(b.data() + checksumAt, &sum, 8);
  return b;
}

// Whether o answers as reference does, extents and RMS bit for bit, for
// pixels of spp samples from start.
template <class Reference>
bool sameViews(Reference& reference, SourceOverview& o, unsigned c, uint64_t start, double spp,
               std::size_t pixels) {
  std::vector<Ov::Extent> want(pixels), got(pixels);
  std::vector<float> wantRms(pixels), gotRms(pixels);
  EXPECT_EQ(reference.query(c, start, spp, pixels, want.data(), wantRms.data()), Aud::sSuccess);
  EXPECT_EQ(o.query(c, start, spp, pixels, got.data(), gotRms.data()), Aud::sSuccess);
  return std::memcmp(want.data(), got.data(), pixels * sizeof(Ov::Extent)) == 0 &&
         std::memcmp(wantRms.data(), gotRms.data(), pixels * sizeof(float)) == 0;
}

class OverviewCache : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.cacheDir = dir_ / "cache";
    options_.rms = true;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-0.8f, 0.8f);
    samples_.assign(kChannels, std::vector<float>(kFrames));
    for (unsigned c = 0; c < kChannels; ++c)
      for (std::size_t i = 0; i < kFrames; ++i) samples_[c][i] = u(rng) * float(1 + c);
    // A burst of NaN, ignored by the extents and counted.
    for (std::size_t i = 50000; i < 50100; ++i) samples_[1][i] = std::numeric_limits<float>::quiet_NaN();
    writeSource();
    reference_.configure({kChannels, Ov::kDefaultBinSamples, true});
    const float* planes[kChannels] = {samples_[0].data(), samples_[1].data()};
    ASSERT_EQ(reference_.append(planes, kFrames), Aud::sSuccess);
  }

  void writeSource() {
    std::vector<float> frames(kFrames * kChannels);
    for (std::size_t i = 0; i < kFrames; ++i)
      for (unsigned c = 0; c < kChannels; ++c) frames[i * kChannels + c] = samples_[c][i];
    tbtest::writeSndfile(source_, SF_FORMAT_WAV | SF_FORMAT_FLOAT, kChannels, frames);
  }

  // Views at every zoom, from the first level to the coarsest, against the
  // reference, bit for bit.
  void expectViewsOfSamples(SourceOverview& o) {
    ASSERT_EQ(o.channels(), kChannels);
    ASSERT_EQ(o.length(), kFrames);
    EXPECT_EQ(o.sampleRate(), 48000u);
    EXPECT_EQ(o.nanCount(0), 0u);
    EXPECT_EQ(o.nanCount(1), 100u);
    for (const double spp : {1.0, 37.5, 256.0, 4096.0, 70000.0, 2e6})
      for (const uint64_t start : {uint64_t(0), uint64_t(999), uint64_t(kFrames - 300)})
        for (unsigned c = 0; c < kChannels; ++c)
          EXPECT_TRUE(sameViews(reference_, o, c, start, spp, 300))
              << "spp " << spp << " start " << start << " channel " << c;
  }

  SourceOverview open() { return tonebits::files::overviewFor(source_, options_); }
  std::string cachePath() { return tonebits::files::overviewCachePath(source_, options_.cacheDir); }

  const tbtest::ScratchFolder dir_{"ovcache"};
  const std::string source_ = dir_ / "take.wav";
  OverviewOptions options_;
  std::vector<std::vector<float>> samples_;
  Ov::WaveformOverview reference_;
};

TEST_F(OverviewCache, BuiltThenLoadedAnswersAsTheSamplesDo) {
  SourceOverview first = open();
  EXPECT_EQ(first.origin(), Origin::Built);
  EXPECT_EQ(first.note(), "");
  EXPECT_EQ(first.cachePath(), cachePath());
  expectViewsOfSamples(first);
  SourceOverview second = open();
  EXPECT_EQ(second.origin(), Origin::Loaded) << second.note();
  expectViewsOfSamples(second);
  // Every level of every channel passed its checks: nothing was rebuilt.
  EXPECT_EQ(second.origin(), Origin::Loaded) << second.note();
  // Out-of-range requests are the library's refusals.
  Ov::Extent e;
  EXPECT_EQ(second.query(2, 0, 10, 1, &e), Aud::sInvalidChannelNumber);
  EXPECT_EQ(second.query(0, 0, 0.0, 1, &e), Aud::sOutOfRange);
  EXPECT_EQ(second.query(0, 0, std::nan(""), 1, &e), Aud::sOutOfRange);
}

TEST_F(OverviewCache, AChangedSourceIsRebuilt) {
  const auto touch = [&](long seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, source_.c_str(), times, 0), 0);
  };
  touch(1000000);
  const std::size_t size = bytesOf(source_).size();
  ASSERT_GT(size, 3u * 64 * 1024);  // head, middle and tail apart
  struct Change {
    const char* what;
    std::function<void()> make;
  };
  const Change changes[] = {
      {"mtime", [&] { touch(1000001); }},
      {"size",
       [&] {
         std::ofstream(source_, std::ios::app) << '\0';
         touch(1000001);
       }},
      {"head", [&] { flipByte(source_, 20000); }},
      {"tail", [&] { flipByte(source_, size - 9); }},
  };
  ASSERT_EQ(open().origin(), Origin::Built);
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    ASSERT_EQ(open().origin(), Origin::Loaded);
    change.make();
    const SourceOverview o = open();
    EXPECT_EQ(o.origin(), Origin::Built);
    EXPECT_EQ(o.note(), "rebuilt: the source has changed");
  }
}

// A cache damaged, or claiming another layout that only its size can tell
// from the file's, is rebuilt, at its opening or by the first view that
// reads the damage; the views are those of the samples, and the cache is
// replaced.
TEST_F(OverviewCache, ADamagedCacheOrOneClaimingAnotherLayoutIsNeverUsed) {
  ASSERT_EQ(open().origin(), Origin::Built);
  const tbtest::Bytes good = bytesOf(cachePath());
  const auto flipped = [&good](std::size_t at) {
    tbtest::Bytes b = good;
    b.at(at) ^= 0x20;
    return b;
  };
  uint64_t blocks;
  std::memcpy(&blocks, good.data() + Header::kBlocks, 8);
  ASSERT_EQ(blocks, 20u);  // five levels of two channels, extents and sums
  // 567 base bins and four more levels: level 0 starts after the header and
  // the tables of two channels, 120 + 2 x 32 + 5 x 2 x 16 bytes, and a
  // block's checksum for each array, 5 x 2 x 2 x 8.
  const std::size_t blockSums = Header::kBytes + 2 * 32 + 5 * 2 * 16;
  const std::size_t level0 = blockSums + 5 * 2 * 2 * 8;
  tbtest::Bytes longer = good;
  longer.resize(longer.size() + 16);
  struct Case {
    const char* what;
    tbtest::Bytes bytes;
    const char* note = nullptr;  // "": found by a view, not at opening; nullptr: any rebuild
  };
  const Case cases[] = {
      {"magic", flipped(0), "rebuilt: not an overview cache"},
      {"header", flipped(30), "rebuilt: a damaged header"},
      {"tables", flipped(Header::kBytes + 10), "rebuilt: damaged tables"},
      {"a block's checksum", flipped(blockSums + 8 * 7 + 3), "rebuilt: damaged tables"},
      {"level 0", flipped(level0 + 8 * 100 + 1), ""},
      {"top level", flipped(good.size() - 5), ""},
      {"3 channels", claiming(good, Header::kChannels, 3, 4)},
      {"a bin less", claiming(good, Header::kLength, kFrames - 256, 8)},
      {"a block more", claiming(good, Header::kBlocks, blocks + 1, 8)},
      {"no blocks", claiming(good, Header::kBlocks, 0, 8)},
      {"blocks of 4 KiB", claiming(good, Header::kBlockBytes, 4096, 4)},
      {"blocks of no bytes", claiming(good, Header::kBlockBytes, 0, 4)},
      {"blocks not a power of two", claiming(good, Header::kBlockBytes, 65536 + 8, 4)},
      {"cut", tbtest::Bytes(good.begin(), good.end() - 16)},
      {"longer", longer},
      {"shorter than a header", tbtest::Bytes(good.begin(), good.begin() + 50)},
      // The first version's header was 104 bytes, the checksum of the 96
      // before it last.
      {"the first version",
       claiming(claiming(good, Header::kVersion, 1, 4, 96), Header::kHeaderBytes, 104, 4, 96),
       "rebuilt: another version of the cache"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeBytes(cachePath(), c.bytes);
    SourceOverview o = open();
    EXPECT_EQ(o.origin(), c.note && !*c.note ? Origin::Loaded : Origin::Built) << o.note();
    if (c.note && *c.note) {
      EXPECT_EQ(o.note(), c.note);
    }
    expectViewsOfSamples(o);
    EXPECT_EQ(bytesOf(cachePath()), good);
  }
}

TEST_F(OverviewCache, WritesAreAtomicAndAFolderThatCannotBeWrittenCostsOnlyTheCache) {
  ASSERT_EQ(open().origin(), Origin::Built);
  SourceOverview old = open();
  ASSERT_EQ(old.origin(), Origin::Loaded);
  // Another source now: the cache is replaced by a rename, and the mapping
  // of the old one still reads the old file's views.
  samples_[0].assign(kFrames, 0.25f);
  writeSource();
  SourceOverview fresh = open();
  EXPECT_EQ(fresh.origin(), Origin::Built);
  expectViewsOfSamples(old);
  // Nothing but the cache in its folder: no temporary left behind.
  namespace fs = std::filesystem;
  EXPECT_EQ(std::distance(fs::directory_iterator(options_.cacheDir), fs::directory_iterator()), 1);

  // A cache folder below a regular file cannot be made, even by root.
  options_.cacheDir = source_ + "/cache";
  const SourceOverview uncached = open();
  EXPECT_EQ(uncached.origin(), Origin::Built);
  EXPECT_EQ(uncached.cachePath(), "");
  EXPECT_NE(uncached.note().find("not cached"), std::string::npos) << uncached.note();
}

TEST_F(OverviewCache, AStoredRecordingIsLoaded) {
  const std::string path =
      tonebits::files::storeOverview(source_, reference_, 48000, Aud::kSampleTypeFloat, options_.cacheDir);
  EXPECT_EQ(path, cachePath());
  SourceOverview o = open();
  EXPECT_EQ(o.origin(), Origin::Loaded) << o.note();
  EXPECT_EQ(o.sampleType(), Aud::kSampleTypeFloat);
  expectViewsOfSamples(o);
  // Nor can a recording store the overview of other samples as its own.
  Ov::WaveformOverview other;
  other.configure({kChannels, Ov::kDefaultBinSamples, false});
  const float* planes[kChannels] = {samples_[0].data(), samples_[1].data()};
  other.append(planes, kFrames - 1);
  EXPECT_EQ(tbtest::kindOf<tonebits::files::Error>([&] {
              tonebits::files::storeOverview(source_, other, 48000, Aud::kSampleTypeFloat, options_.cacheDir);
            }),
            tonebits::files::Error::Kind::Invalid);
}

TEST_F(OverviewCache, EmptyAndMissingSources) {
  writeBytes(source_, {});
  EXPECT_THROW(open(), tonebits::files::Error);
  tbtest::writeSndfile(source_, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, std::vector<short>{}, 44100);
  for (int pass = 0; pass < 2; ++pass) {
    SourceOverview o = open();
    EXPECT_EQ(o.origin(), pass == 0 ? Origin::Built : Origin::Loaded);
    EXPECT_EQ(o.length(), 0u);
    Ov::Extent e{};
    ASSERT_EQ(o.query(0, 0, 100, 1, &e), Aud::sSuccess);
    EXPECT_TRUE(Ov::isEmpty(e));
  }
  EXPECT_THROW(tonebits::files::overviewFor(dir_ / "missing.wav", options_), tonebits::files::Error);
}

// Without a cache, a finest view skips the levels under its edge: it and
// coarser views answer as the samples do, finer ones from coarser bins. A
// file holding less than its header says is shown at other zooms than its
// header gave, and is built in full.
TEST_F(OverviewCache, AFinestViewBuildsOnlyWhatItShowsOfTheLengthHeld) {
  options_.useCache = false;
  options_.finestView = 70000;
  SourceOverview o = open();
  for (const double spp : {70000.0, 2e6})
    for (unsigned c = 0; c < kChannels; ++c) EXPECT_TRUE(sameViews(reference_, o, c, 999, spp, 3)) << spp;
  EXPECT_FALSE(sameViews(reference_, o, 0, 999, 256.0, 300));

  // A FLAC cut short holds fewer frames than its header states.
  std::vector<short> frames(kFrames * kChannels);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const float x = samples_[i % 2][i / 2];
    frames[i] = std::isnan(x) ? short(0) : static_cast<short>(x * 16000);
  }
  const std::string flac = dir_ / "cut.flac";
  tbtest::writeSndfile(flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, kChannels, frames);
  std::filesystem::resize_file(flac, std::filesystem::file_size(flac) / 2);
  options_.allowTruncated = true;
  OverviewOptions whole = options_;
  whole.finestView = 0;
  SourceOverview reference = tonebits::files::overviewFor(flac, whole),
                 cut = tonebits::files::overviewFor(flac, options_);
  ASSERT_LT(cut.length(), kFrames);
  ASSERT_EQ(cut.length(), reference.length());
  for (const double spp : {1.0, 256.0, 70000.0})
    for (unsigned c = 0; c < kChannels; ++c) EXPECT_TRUE(sameViews(reference, cut, c, 999, spp, 2)) << spp;
}

// A take whose one channel spans three blocks of 64 KiB (8,192 bins) at
// the base level, the third short: each view verifies the blocks it reads,
// so a damaged block goes unseen by views elsewhere, which answer as the
// samples do, and is found by the first view that reads it, which rebuilds.
TEST(OverviewCacheBlocks, ADamagedBlockIsFoundByTheViewThatReadsIt) {
  const tbtest::ScratchFolder dir("ovblocks");
  const std::string source = dir / "long.wav";
  constexpr std::size_t kBins = 2 * 8192 + 100, kFramesLong = kBins * 256 + 77;
  std::mt19937 rng(12);
  std::vector<short> samples(kFramesLong);
  for (short& x : samples) x = static_cast<short>(int(rng() % 60001) - 30000);
  tbtest::writeSndfile(source, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, samples);
  OverviewOptions options;
  options.cacheDir = dir / "cache";
  options.rms = true;
  OverviewOptions inMemory = options;
  inMemory.useCache = false;
  SourceOverview reference = tonebits::files::overviewFor(source, inMemory);
  ASSERT_EQ(tonebits::files::overviewFor(source, options).origin(), Origin::Built);
  const std::string cache = tonebits::files::overviewCachePath(source, options.cacheDir);
  const tbtest::Bytes good = bytesOf(cache);
  uint32_t levels;
  uint64_t blocks;
  std::memcpy(&levels, good.data() + 68, 4);
  std::memcpy(&blocks, good.data() + Header::kBlocks, 8);
  ASSERT_EQ(levels, 8u);
  // The base level's extents and sums come first after the tables.
  const std::size_t extents = Header::kBytes + 32 + levels * 16 + 8 * blocks, sums = extents + 8 * kBins;
  constexpr std::size_t kBlock = 64 * 1024;

  const auto sameAsSamples = [&](SourceOverview& o, uint64_t start, double spp) {
    return sameViews(reference, o, 0, start, spp, 500);
  };
  // Zoomed in (64 samples a pixel: the base level alone) in the first
  // block and in the second.
  const uint64_t inFirst = 1000, inSecond = 8192 * 256 + 5000;
  struct Damage {
    const char* what;
    std::size_t at;
    uint64_t unseenFrom, seenFrom;
    double seenAt = 64.0;  // samples per pixel
  };
  // Level 2 (4,096 samples a bin), one block: a view at 4,000 samples a
  // pixel has its edge at the base level and climbs there.
  const std::size_t level2 = extents + 16 * kBins + 16 * (kBins / 4);
  const Damage damages[] = {
      {"the second block of extents", extents + kBlock + 4000, inFirst, inSecond},
      {"the first block of sums", sums + 1000, inSecond, inFirst},
      {"the short third block of extents", extents + 2 * kBlock + 9, inSecond, kFramesLong - 10000},
      {"a coarser level", level2 + 8 * 100 + 2, inFirst, 0, 4000.0},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    writeBytes(cache, good);
    {
      // Undamaged, every zoom down to a whole view is loaded and verified.
      SourceOverview o = tonebits::files::overviewFor(source, options);
      for (const double spp : {64.0, 4096.0, double(kFramesLong) / 500})
        EXPECT_TRUE(sameAsSamples(o, 0, spp)) << spp;
      EXPECT_EQ(o.origin(), Origin::Loaded) << o.note();
    }
    flipByte(cache, d.at);
    SourceOverview o = tonebits::files::overviewFor(source, options);
    ASSERT_EQ(o.origin(), Origin::Loaded) << o.note();
    EXPECT_TRUE(sameAsSamples(o, d.unseenFrom, 64.0));
    EXPECT_EQ(o.origin(), Origin::Loaded) << o.note();
    EXPECT_TRUE(sameAsSamples(o, d.seenFrom, d.seenAt));
    EXPECT_EQ(o.origin(), Origin::Built);
    EXPECT_NE(o.note().find("failed a check; rebuilt"), std::string::npos) << o.note();
    EXPECT_TRUE(sameAsSamples(o, d.unseenFrom, 64.0));
    EXPECT_EQ(bytesOf(cache), good);
  }
}

}  // namespace
