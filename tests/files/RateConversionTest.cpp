// Time stamps carried across a rate change: the bext time reference and
// iXML's fields name the same instant at the rate written.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "files/RateConversion.h"

namespace {

using tonebits::files::CarriedChunks;
using tonebits::files::rescaleSamples;
using tonebits::files::retimedChunks;

// Builds a 602-byte bext body of filler with only the 64-bit time reference set, low byte first,
// at bytes 338 to 345, so the test can show that nothing else changes.
std::vector<unsigned char> bextWith(uint64_t timeReference) {
  std::vector<unsigned char> b(602, 'x');
  for (unsigned i = 0; i < 8; ++i) b[338 + i] = static_cast<unsigned char>(timeReference >> (8 * i));
  return b;
}

// Reads the time reference back from the same eight bytes, low byte first, as bextWith wrote it.
uint64_t timeReferenceOf(const std::vector<unsigned char>& b) {
  uint64_t t = 0;
  for (unsigned i = 0; i < 8; ++i) t |= uint64_t(b[338 + i]) << (8 * i);
  return t;
}

// Copies the string's characters with no terminating zero, so any trailing bytes must be appended
// explicitly.
std::vector<unsigned char> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Each expected value is samples * out / in rounded to the nearest whole sample, halves upward;
// for example, 80 * 44100 / 48000 = 73.5 gives 74.
TEST(RateConversion, SamplesRescaleToTheNearestHalvesUp) {
  struct Row {
    uint64_t samples;
    uint32_t in, out;
    uint64_t expected;
  };
  const Row rows[] = {
      {1728000000, 48000, 44100, 1587600000},  // 10:00:00:00
      {1728000000, 48000, 96000, 3456000000},  // past 32 bits
      {160, 48000, 44100, 147},                // exact
      {80, 48000, 44100, 74},                  // 73.5: half, up
      {1, 96000, 48000, 1},                    // 0.5: half, up
      {3, 96000, 48000, 2},                    // 1.5: half, up
      {1728000001, 48000, 44100, 1587600001},  // .91875 up
      {UINT64_MAX, 44100, 48000, UINT64_MAX},  // no overflow, held at the top
      {UINT64_MAX, 48000, 44100, 16947946117720650546ull},
      {12345, 48000, 48000, 12345},
  };
  // The UINT64_MAX rows need a correct result even where samples times out exceeds 64 bits, and a
  // result that will not fit is clamped to UINT64_MAX.
  for (const Row& r : rows)
    EXPECT_EQ(rescaleSamples(r.samples, r.in, r.out), r.expected)
        << r.samples << " " << r.in << " to " << r.out;
}

TEST(RateConversion, ChunksNameTheSameInstantAtTheNewRate) {
  CarriedChunks c;
  c.bext = bextWith(1728000000);
  // The time stamp counted at a rate of its own (2^32 + 2000 at 96 kHz),
  // not the file's.
  c.ixml = bytes(
      "<?xml version=\"1.0\"?><BWFXML><SPEED><FILE_SAMPLE_RATE>48048</FILE_SAMPLE_RATE>"
      "<TIMESTAMP_SAMPLE_RATE> 96000 </TIMESTAMP_SAMPLE_RATE>"
      "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>1</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>"
      "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>2000</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO></SPEED><BEXT>"
      "<BWF_TIME_REFERENCE_LOW>1728000000</BWF_TIME_REFERENCE_LOW>"
      "<BWF_TIME_REFERENCE_HIGH>0</BWF_TIME_REFERENCE_HIGH></BEXT></BWFXML>");
  // Two zero bytes after the XML must come through unchanged, after the edited document.
  c.ixml.insert(c.ixml.end(), {0, 0});  // what follows the document stays
  c.channelMap = {1, 2};
  // Going from 48048 to 44100, bext 1728000000 * 44100 / 48048 = 1586013986.01 gives 1586013986.
  // The iXML timestamp, 2^32 + 2000 = 4294969296 at its own 96000, becomes 4294969296 * 44100 /
  // 96000 = 1973001520.35, so HI is 0 and LO is 1973001520.
  const CarriedChunks r = retimedChunks(c, 48048, 44100);
  EXPECT_EQ(timeReferenceOf(r.bext), 1586013986u);  // 1586013986.01
  // Only the eight time-reference bytes may differ, so the bytes before and after them are
  // compared separately.
  EXPECT_EQ(std::vector<unsigned char>(r.bext.begin(), r.bext.begin() + 338),
            std::vector<unsigned char>(c.bext.begin(), c.bext.begin() + 338));
  EXPECT_EQ(std::vector<unsigned char>(r.bext.begin() + 346, r.bext.end()),
            std::vector<unsigned char>(c.bext.begin() + 346, c.bext.end()));
  // Both rate fields become 44100, the padded " 96000 " included, and the BWF_TIME_REFERENCE pair
  // repeats the new bext value.
  std::vector<unsigned char> want = bytes(
      "<?xml version=\"1.0\"?><BWFXML><SPEED><FILE_SAMPLE_RATE>44100</FILE_SAMPLE_RATE>"
      "<TIMESTAMP_SAMPLE_RATE>44100</TIMESTAMP_SAMPLE_RATE>"
      "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>0</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>"
      "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>1973001520</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO></SPEED><BEXT>"
      "<BWF_TIME_REFERENCE_LOW>1586013986</BWF_TIME_REFERENCE_LOW>"
      "<BWF_TIME_REFERENCE_HIGH>0</BWF_TIME_REFERENCE_HIGH></BEXT></BWFXML>");
  want.insert(want.end(), {0, 0});
  EXPECT_EQ(std::string(r.ixml.begin(), r.ixml.end()), std::string(want.begin(), want.end()));
  EXPECT_EQ(r.channelMap, c.channelMap);

  // The same rate changes nothing; fields that hold no number are kept.
  EXPECT_EQ(retimedChunks(c, 44100, 44100).ixml, c.ixml);
  // A bext body shorter than 346 bytes cannot hold the time reference, so it must come back
  // unchanged.
  CarriedChunks odd;
  odd.bext = std::vector<unsigned char>(300, 'y');  // too short to hold a time reference
  // With a non-numeric rate and reference, and a FILE_SAMPLE_RATE that has no closing tag, the
  // whole iXML is expected back unchanged, the numeric LO of 7 included.
  odd.ixml = bytes(
      "<BWFXML><TIMESTAMP_SAMPLE_RATE>n/a</TIMESTAMP_SAMPLE_RATE>"
      "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>0</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>"
      "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>7</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>"
      "<BWF_TIME_REFERENCE_LOW>12x</BWF_TIME_REFERENCE_LOW>"
      "<BWF_TIME_REFERENCE_HIGH>0</BWF_TIME_REFERENCE_HIGH><FILE_SAMPLE_RATE>48000");
  const CarriedChunks kept = retimedChunks(odd, 48000, 44100);
  EXPECT_EQ(kept.bext, odd.bext);
  EXPECT_EQ(kept.ixml, odd.ixml);
}

}  // namespace
