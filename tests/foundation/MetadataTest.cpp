/*
 * Checks Metadata against tables of expected values: what the sample-type constructor fills in,
 * how a type number is worked out from coding, sign, bits and slot, the names given to compression
 * formats and sample types, and how wave format headers are written and read back. Each test
 * builds a Metadata through its constructor or setters, then compares its getters, or the raw
 * header bytes through memcmp, with the rows listed in the test. The helpers describe and fields
 * let a row state a format as plain integers and compare every field in one tuple comparison.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <tuple>

#include "tonebits/foundation/Aud__Metadata.h"
#include "tonebits/foundation/Aud__SampleConversion.h"

namespace {

using namespace Aud;
// Plain int copies of the coding values so table rows can hold them in int tuples; they are turned
// back into eDataType with static_cast where they are set.
constexpr int PCM = eDataTypePCM, FP = eDataTypeFloatingPoint, AES = eDataTypeAES;

// Sets only coding, sign, bits and slot on a default Metadata; rows that need streams, channels or
// rate set them separately afterwards.
Metadata describe(int dataType, int dataSigned, int bits, int stride) {
  Metadata m;
  m.setDataType(static_cast<eDataType>(dataType));
  m.setDataSigned(static_cast<Aud::eDataSigned>(dataSigned));
  m.setBitsPerSample(bits);
  m.setStride(stride);
  return m;
}

// Every field: coding, byte order, sign, streams, channels, rate, sample
// type, slot and bits.
auto fields(const Metadata& m) {
  // Enums are cast to int so the tuple compares equal to rows written with the int aliases and
  // plain numbers.
  return std::make_tuple(int(m.getDataType()), int(m.getEndianType()), int(m.getDataSigned()),
                         m.getAudioStreams(), m.getChannelsPerStream(), m.getSamplesPerSec(),
                         m.getSampleTypeNumber(), m.getStride(), m.getBitsPerSample());
}

TEST(Metadata, ConstructorSlotsPerSampleType) {
  // Integer PCM even for the floating-point types.
  const unsigned bits[] = {24, 16, 24, 8, 8, 24, 32, 32, 64}, strides[] = {4, 2, 3, 1, 1, 4, 4, 4, 8};
  // The loop runs from kSampleTypeNone up to and including kNumSampleTypes, so both out-of-range
  // ends are tried; for them the type number is still stored as given while slot and bits are
  // expected to be 0.
  for (int type = kSampleTypeNone; type <= kNumSampleTypes; ++type) {
    const bool known = type >= 0 && type < kNumSampleTypes;
    const Metadata m(2, 3, 44100, type);
    // kSampleTypeUInt8 is the one type expected to get sign 2; every other type gets 1, and byte
    // order is always 0.
    EXPECT_EQ(fields(m), std::make_tuple(PCM, 0, type == kSampleTypeUInt8 ? 2 : 1, 2u, 3u, 44100u, type,
                                         known ? strides[type] : 0u, known ? bits[type] : 0u))
        << type;
    EXPECT_EQ(m.getTotalChannels(), 6u);
    // Bytes per sample follows bits, not the slot: a type with 24 bits in a 4-byte slot gives 24 /
    // 8 = 3.
    EXPECT_EQ(m.getBytesPerSample(), known ? bits[type] / 8 : 0u) << type;
  }
  Metadata m(1, 2, 48000, kSampleTypeInt24In32);
  // Comparing the whole object with memcmp requires invalidate to leave every byte as a
  // default-constructed Metadata has it; the cast binds the temporary to a const reference so its
  // address can be taken.
  m.invalidate();
  EXPECT_EQ(0, std::memcmp(&m, &static_cast<const Metadata&>(Metadata()), sizeof m));
}

TEST(Metadata, SampleTypeFromDescription) {
  // Coding, sign, bits, slot; the type, and the sign after.
  const std::tuple<int, int, int, int, int, int> rows[] = {
      {PCM, 1, 16, 2, kSampleTypeInt16, 1},         {PCM, 0, 16, 2, kSampleTypeInt16, 1},
      {PCM, 2, 16, 2, kSampleTypeNone, 2},          {PCM, 1, 24, 3, kSampleTypeInt24, 1},
      {PCM, 1, 8, 1, kSampleTypeInt8, 1},           {PCM, 2, 8, 1, kSampleTypeUInt8, 2},
      {PCM, 1, 24, 4, kSampleTypeInt24In32, 1},     {PCM, 1, 32, 4, kSampleTypeInt32, 1},
      {FP, 1, 32, 4, kSampleTypeFloatUnclamped, 1}, {FP, 0, 64, 8, kSampleTypeDouble, 1},
      {FP, 1, 24, 4, kSampleTypeNone, 1},           {FP, 1, 16, 2, kSampleTypeNone, 1},
      {PCM, 1, 64, 8, kSampleTypeNone, 1},          {PCM, 1, 16, 4, kSampleTypeNone, 1},
      {PCM, 1, 20, 3, kSampleTypeNone, 1},          {AES, 1, 16, 2, kSampleTypeInt16, 1},
      {PCM, 7, 16, 2, kSampleTypeNone, 7},          {PCM, 1, 0, 0, kSampleTypeNone, 1}};
  for (const auto& [dataType, dataSigned, bits, stride, type, signedAfter] : rows) {
    Metadata m = describe(dataType, dataSigned, bits, stride);
    // Storing 42 first shows that calculateSampleTypeNumber overwrites any earlier type, setting
    // kSampleTypeNone when no row of the description matches rather than keeping 42.
    m.setSampleTypeNumber(42);
    m.calculateSampleTypeNumber();
    EXPECT_EQ(m.getSampleTypeNumber(), type) << dataType << "/" << dataSigned << "/" << bits << "/" << stride;
    // An unstated sign (0) turns into signed (1) when a type is found, as in the 16-bit PCM and
    // 64-bit float rows; any other sign value, even 7, is left as it was.
    EXPECT_EQ(m.getDataSigned(), signedAfter) << dataType << "/" << dataSigned;
  }
}

TEST(Metadata, CompressionFormatNames) {
  // The expected strings are kept exactly as the code returns them, spelling included; some pairs
  // of values, such as 140 and 143, share one name.
  const std::pair<int32_t, const char*> rows[] = {
      {FP, "FLoating Point"}, {3, "Matrox"},     {131, "MPEG1"},         {132, "MPEG1"},
      {140, "AAC"},           {143, "AAC"},      {150, "Dolby Digital"}, {151, "Dolby Digital Plus"},
      {160, "AMR"},           {165, "WMA"},      {170, "SDDS"},          {172, "DTS"},
      {200, "PCM"},           {PCM, "PCM"},      {202, "PCM (DVD)"},     {203, "LPCM"},
      {AES, "AES"},           {212, "AES"},      {213, "AES"},           {214, "BWF"},
      {230, "PCM (twos)"},    {231, "PCM (QT)"}, {240, "AIFF"},          {241, "PCM (Alaw)"}};
  Metadata m;
  for (const auto& [dataType, text] : rows) {
    m.setDataType(static_cast<eDataType>(dataType));
    EXPECT_STREQ(m.CompressionFormatAsString().c_str(), text) << dataType;
  }
  // Values right next to the named ones, a negative value and INT32_MAX all give the empty string.
  for (int32_t unknown : {0, 1, 130, 133, 139, 144, 171, 209, 215, 259, -5, INT32_MAX}) {
    m.setDataType(static_cast<eDataType>(unknown));
    EXPECT_STREQ(m.CompressionFormatAsString().c_str(), "") << unknown;
  }
}

TEST(Metadata, WritingWaveHeaders) {
  // 2 streams x 3 channels, 48 kHz, 24 bits packed: integer PCM, 6 channels,
  // 48000, 864000 bytes a second, block align 18, 24 bits, extension size 14.
  WavHeaderEx header;
  // Filling with 0xEE shows that setWAVFORMATEX writes each of the 18 compared bytes, since a byte
  // left untouched would still read 0xEE.
  std::memset(&header, 0xEE, sizeof header);
  Metadata(2, 3, 48000, kSampleTypeInt24).setWAVFORMATEX(header);
  const uint8_t expected[18] = {0x01, 0x00, 0x06, 0x00, 0x80, 0xBB, 0x00, 0x00, 0x00,
                                0x2F, 0x0D, 0x00, 0x12, 0x00, 0x18, 0x00, 0x0E, 0x00};
  EXPECT_EQ(0, std::memcmp(&header, expected, sizeof expected));
  // Float coding is written as integer PCM all the same. 65536 channels wrap
  // to 0, and the byte rate follows the wrapped count. The byte rate is kept
  // in 32 bits, block align and bits in 16.
  const std::tuple<int, int, int, int, int, int, WavHeaderEx> rows[] = {
      {FP, 32, 4, 1, 2, 96000, {1, 2, 96000, 768000, 8, 32, 14}},
      {PCM, 16, 2, 2, 32768, 48000, {1, 0, 48000, 0, 0, 16, 14}},
      {PCM, 16, 2, 1, 65537, 48000, {1, 1, 48000, 96000, 2, 16, 14}},
      {PCM, 32, 4, 1, 40000, 192000, {1, 40000, 192000, 655228928, 28928, 32, 14}},
      {PCM, 70000, 70000, 1, 1, 1, {1, 1, 1, 70000, 4464, 4464, 14}}};
  // Worked wrap: 40000 channels of 4 bytes give block align 160000 mod 65536 = 28928 and byte rate
  // 192000 x 160000 mod 2^32 = 655228928; 2 streams x 32768 channels give 65536, which wraps to 0
  // channels and a byte rate of 0.
  for (const auto& [dataType, bits, stride, streams, channels, rate, want] : rows) {
    Metadata m = describe(dataType, 1, bits, stride);
    m.setAudioStreams(streams);
    m.setChannelsPerStream(channels);
    m.setSamplesPerSec(rate);
    // Value-initializing h zeroes every byte, so the memcmp with want sees the same bytes in any
    // part the call does not write.
    WavHeaderEx h{};
    m.setWAVFORMATEX(h);
    EXPECT_EQ(0, std::memcmp(&h, &want, sizeof h)) << channels;
  }
}

TEST(Metadata, ReadingAndRoundTrippingWaveHeaders) {
  // The header says nothing of byte order: big-endian stays.
  const std::tuple<const char*, WavHeaderEx, int, int, int, unsigned, unsigned, unsigned, int> rows[] = {
      {"float stereo", {3, 2, 48000, 384000, 8, 32, 0}, 1, FP, 1, 2, 4, 32, kSampleTypeFloatUnclamped},
      {"double stereo", {3, 2, 48000, 768000, 16, 64, 0}, 1, FP, 1, 2, 8, 64, kSampleTypeDouble},
      {"8-bit mono", {1, 1, 8000, 8000, 1, 8, 0}, 1, PCM, 2, 1, 1, 8, kSampleTypeUInt8},
      {"16-bit, sign unstated", {1, 2, 44100, 176400, 4, 16, 0}, 0, PCM, 1, 2, 2, 16, kSampleTypeInt16},
      {"16-bit over unsigned", {1, 2, 44100, 176400, 4, 16, 0}, 2, PCM, 2, 2, 2, 16, kSampleTypeNone},
      {"extensible", {0xFFFE, 6, 48000, 864000, 18, 24, 22}, 1, PCM, 1, 6, 3, 24, kSampleTypeInt24},
      {"MPEG layer 3", {0x55, 2, 44100, 16000, 1, 16, 12}, 1, PCM, 1, 2, 2, 16, kSampleTypeInt16},
      {"MPEG", {0x50, 2, 44100, 16000, 1, 0, 22}, 1, PCM, 1, 2, 0, 0, kSampleTypeNone},
      {"no channels", {1, 0, 48000, 0, 4, 16, 0}, 1, PCM, 1, 0, 4, 16, kSampleTypeNone},
      {"block align not a multiple", {1, 3, 48000, 0, 7, 16, 0}, 1, PCM, 1, 3, 2, 16, kSampleTypeInt16},
  };
  for (const auto& [what, header, signedBefore, dataType, dataSigned, channels, stride, bits, type] : rows) {
    Metadata m;
    m.setDataSigned(static_cast<eDataSigned>(signedBefore));
    m.setEndianType(eBigEndian);
    // The second argument becomes the stream count, so every row expects 3 streams whatever the
    // header holds; byte order stays at the big-endian value set just before.
    m.getFromWAVFORMATEX(header, 3);
    EXPECT_EQ(fields(m), std::make_tuple(dataType, 1, dataSigned, 3u, channels, header.nSamplesPerSec, type,
                                         stride, bits))
        << what;
  }
  // What each sample type reads back as: the header always says integer
  // PCM, and the WAVE format's 8-bit samples are unsigned. Written again,
  // the header is the same.
  const int readBack[kNumSampleTypes] = {kSampleTypeInt24In32, kSampleTypeInt16, kSampleTypeInt24,
                                         kSampleTypeUInt8,     kSampleTypeUInt8, kSampleTypeInt24In32,
                                         kSampleTypeInt32,     kSampleTypeInt32, kSampleTypeNone};
  // Float types come back as integer types because the written header always says integer PCM, and
  // both 8-bit types come back unsigned; writing the read Metadata again must give the same header
  // bytes.
  for (int type = 0; type < kNumSampleTypes; ++type) {
    WavHeaderEx header, again;
    Metadata(1, 6, 96000, type).setWAVFORMATEX(header);
    Metadata read;
    read.getFromWAVFORMATEX(header, 1);
    EXPECT_EQ(read.getSampleTypeNumber(), readBack[type]) << type;
    read.setWAVFORMATEX(again);
    EXPECT_EQ(0, std::memcmp(&again, &header, sizeof header)) << type;
  }
}

TEST(Metadata, SampleTypeNames) {
  // Read back, a name gives the first type of that exact name, else 0.
  const wchar_t* names[kNumSampleTypes] = {L"24 bit floating point", L"16 bit", L"24 bit",
                                           L"8 bit signed",          L"8 bit",  L"24 bit unpacked (4 bytes)",
                                           L"32 bit integer",        L"Error",  L"Error"};
  for (int type = 0; type < kNumSampleTypes; ++type) {
    EXPECT_EQ(getAsString(type), WString(names[type])) << type;
    // The last two types are both named "Error", so looking that name up gives the first of them,
    // kSampleTypeFloatUnclamped, also for kSampleTypeDouble.
    EXPECT_EQ(sampleTypeFromString(names[type]), type == kSampleTypeDouble ? kSampleTypeFloatUnclamped : type)
        << type;
  }
  for (int type : {kSampleTypeNone, kNumSampleTypes, 1000}) EXPECT_EQ(getAsString(type), WString(L"Error"));
  // Lookups match the name exactly: a different case, a trailing space or an empty string match
  // nothing and fall back to kSampleTypeFloat.
  for (auto text : {L"24 Bit", L"24 bit ", L""}) EXPECT_EQ(sampleTypeFromString(text), kSampleTypeFloat);
  // Export offers exactly these three names, in this order.
  EXPECT_EQ(getExportChoices(), (Vector<WString>{L"16 bit", L"24 bit", L"24 bit unpacked (4 bytes)"}));
}

}  // namespace
