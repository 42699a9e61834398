#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "host/Ptr.h"
#include "support/HostReports.h"
#include "support/SampleData.h"
#include "support/SimdLevels.h"
#include "tonebits/foundation/Aud__Interleaver.h"
#include "tonebits/foundation/Aud__SampleConversion.h"
#include "tonebits/foundation/Aud__Simd.h"

namespace {

using Bytes = std::vector<uint8_t>;
using IL = AudioInterleaver;
using Status = IL::eStatus;
using Aud::Simd::eLevel;
using namespace tbtest::types;
using tbtest::randomBytes;

// A holder over bytes the test owns, at any offset (so sources can be unaligned).
struct ViewHolder final : iMemHolder {
  ViewHolder(unsigned char* d, std::size_t n) : data(d), size(n), used(n) {}
  unsigned char* getBuffer() const noexcept override { return data; }
  std::size_t getSize() const noexcept override { return size; }
  std::size_t getUsed() const noexcept override { return used; }
  void setUsed(std::size_t bytes) noexcept override { used = bytes; }
  unsigned char* data;
  std::size_t size, used;
};

Kv::Ptr<iMemHolder> view(Bytes& storage, std::size_t offset = 0) {
  return Kv::Ptr<iMemHolder>(new ViewHolder(storage.data() + offset, storage.size() - offset));
}

// An interleaver for one stream of this layout.
IL layout(unsigned channels, unsigned stride, unsigned bits, bool bigEndian, int sampleType = kInt16,
          Aud::eDataType dataType = Aud::eDataTypePCM) {
  Aud::Metadata m(1, channels, 48000, sampleType);
  m.setStride(stride);
  m.setBitsPerSample(bits);
  m.setEndianType(bigEndian ? Aud::eBigEndian : Aud::eLittleEndian);
  m.setDataType(dataType);
  IL il;
  il.setAudioFormat(m);
  return il;
}

// What each channel's block must hold, worked out byte by byte from the
// layout: the kept bytes of each slot, reversed for big-endian data, or for
// AES words the 16-bit sample word >> 11 in the first half of the block.
std::vector<Bytes> expectedBlocks(const uint8_t* src, std::size_t groups, unsigned channels, unsigned stride,
                                  unsigned bytes, bool swap, bool aes) {
  std::vector<Bytes> blocks(channels, Bytes(groups * (aes ? 2 : bytes), 0));
  for (std::size_t g = 0; g < groups; ++g)
    for (unsigned c = 0; c < channels; ++c) {
      const uint8_t* slot = src + (g * channels + c) * stride;
      if (aes) {
        const uint32_t word = slot[0] | slot[1] << 8 | slot[2] << 16 | uint32_t(slot[3]) << 24;
        blocks[c][g * 2] = uint8_t(word >> 11);
        blocks[c][g * 2 + 1] = uint8_t(word >> 19);
      } else {
        for (unsigned b = 0; b < bytes; ++b) blocks[c][g * bytes + b] = slot[swap ? bytes - 1 - b : b];
      }
    }
  return blocks;
}

// Each block has room for groups samples of the given size and starts with
// the expected bytes.
void expectBlocks(const Aud::StreamBufferList& list, const std::vector<Bytes>& expected, std::size_t groups,
                  unsigned bytes) {
  ASSERT_EQ(list.buffers.size(), expected.size());
  ASSERT_EQ(list.numSamples, groups);
  for (std::size_t c = 0; c < expected.size(); ++c) {
    const unsigned char* block = list.buffers[c].getBuffer();
    ASSERT_TRUE(list.buffers[c].valid) << c;
    ASSERT_GE(list.buffers[c].getBufferSize(), groups * bytes) << c;
    ASSERT_EQ(Bytes(block, block + expected[c].size()), expected[c]) << c;
  }
}

// dst holds written, then untouched 0xAA bytes; it is all 0xAA again after.
void expectWritten(Bytes& dst, const Bytes& written) {
  for (std::size_t i = 0; i < dst.size(); ++i) EXPECT_EQ(dst[i], i < written.size() ? written[i] : 0xAA) << i;
  dst.assign(dst.size(), 0xAA);
}

TEST(AudioInterleaver, ChannelCountsCopiesAndTheOutputBuffer) {
  for (unsigned n : {0u, 33u, 1u, 32u}) {
    IL il;
    il.setAudioFormat(Aud::Metadata(2, 3, 48000, kInt16));
    const Status want = n == 0 || n == 33 ? IL::eInvalidChannelCount : IL::eOk;
    EXPECT_EQ(il.setNumChannels(n), want) << n;
    EXPECT_EQ(il.getLastError(), want);
    EXPECT_EQ(il.getAudioFormat().getTotalChannels(), want ? 6u : n) << n;
  }
  IL il(kInt24, 4, Aud::eDataTypeAES);
  EXPECT_EQ(il.getAudioFormat().getDataType(), Aud::eDataTypeAES);
  // Copies take the format and the last status, never the output buffer.
  il.setAudioFormat(Aud::Metadata(1, 2, 48000, kInt16));
  const Bytes plane(8, 0);
  ASSERT_EQ(il.writeSamplesPlanar({plane.data(), plane.data()}, 4), IL::eOk);
  EXPECT_EQ(il.setNumChannels(0), IL::eInvalidChannelCount);
  IL copy(il), assigned;
  assigned = il;
  for (const IL* other : {&copy, &assigned}) {
    EXPECT_EQ(other->getLastError(), IL::eInvalidChannelCount);
    EXPECT_EQ(other->getAudioFormat().getChannelsPerStream(), 2u);
    EXPECT_EQ(other->getOutputBuffer(), nullptr);
    EXPECT_EQ(other->getOutputBufferSize(), 0u);
  }
  // The output buffer grows and never shrinks.
  IL grow(kInt16, 2, Aud::eDataTypePCM);
  const Bytes big = randomBytes(2000, 3), small = randomBytes(20, 4);
  ASSERT_EQ(grow.writeSamplesPlanar({big.data(), big.data()}, 1000), IL::eOk);
  const unsigned char* buffer = grow.getOutputBuffer();
  ASSERT_EQ(grow.writeSamplesPlanar({small.data(), small.data()}, 10), IL::eOk);
  EXPECT_EQ(grow.getOutputBuffer(), buffer);
  EXPECT_EQ(grow.getOutputBufferSize(), 4000u);

  // An unknown sample type writes nothing, logs, and is no error.
  tbtest::HostReports reports(tbtest::HostReports::kFatalAndLog);
  IL unknown = layout(2, 2, 16, false, Aud::kNumSampleTypes);
  EXPECT_EQ(unknown.writeSamplesPlanar({small.data(), small.data()}, 4), IL::eOk);
  EXPECT_EQ(reports.lines,
            std::vector<std::string>{"WavExport: Mixer buffer sample format not supported!\n"});
  EXPECT_EQ(unknown.getOutputBufferSize(), 16u);
}

TEST(AudioInterleaver, RawCopyHelpers) {
  Bytes dst(12, 0xAA);
  uint8_t words[] = {0x45, 0x23, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x77};
  EXPECT_EQ(IL().copyAESAudioToBuff(dst.data(), words, 3), 0);
  EXPECT_EQ(IL().copyAESAudioToBuff(dst.data(), words, 9), 4);
  expectWritten(dst, {0x24, 0x00, 0xFF, 0xFF});  // 0x00012345 >> 11 = 0x24

  // Big-endian slots of 2 to 4 bytes are reversed; other strides write nothing.
  uint8_t src[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
  const std::tuple<unsigned, unsigned, int, Bytes> rows[] = {
      {2, 2, 4, {0x34, 0x12, 0x78, 0x56}},
      {3, 2, 6, {0x56, 0x34, 0x12, 0xBC, 0x9A, 0x78}},
      {4, 2, 8, {0x78, 0x56, 0x34, 0x12, 0xF0, 0xDE, 0xBC, 0x9A}},
      {5, 1, 5, {}},
      {0, 3, 0, {}}};
  for (const auto& [stride, count, result, written] : rows) {
    EXPECT_EQ(layout(1, stride, 16, true).copyBigEndianAudioToBuff(dst.data(), src, count), result);
    expectWritten(dst, written);
  }

  // MXF: five words, word w being (w + 1) << 11, two channels: groups (w0
  // w1) (w2 w3); w4 is a partial group. A channel outside the format, no
  // channels or no whole group write nothing.
  uint8_t mxf[20] = {0, 0x08, 0, 0, 0, 0x10, 0, 0, 0, 0x18, 0, 0, 0, 0x20, 0, 0, 0, 0x28, 0, 0};
  const std::tuple<unsigned, int, int, int, Bytes> mxfRows[] = {
      {2, 20, 1, 4, {2, 0, 4, 0}}, {2, 20, 0, 4, {1, 0, 3, 0}}, {2, 7, 0, 0, {}},
      {2, -8, 0, 0, {}},           {2, 20, 2, 0, {}},           {2, 20, -1, 0, {}},
      {0, 20, 0, 0, {}},           {5, 20, 4, 2, {5, 0}},       {3, 20, 2, 2, {3, 0}},
  };
  for (const auto& [channels, srcBytes, channel, result, written] : mxfRows) {
    const IL il = layout(channels, 4, 32, false, kInt16, Aud::eDataTypeAES);
    EXPECT_EQ(il.deinterleaveMxfAudioToBuff(dst.data(), mxf, srcBytes, channel), result)
        << channels << " channels, channel " << channel;
    expectWritten(dst, written);
  }
}

TEST(AudioInterleaver, DeinterleaveRefusesWhatWouldReadOutOfBounds) {
  // Channels, stride, bits, big-endian, AES: no channels or 33; stride 0; a
  // big-endian single channel outside 2 to 4 bytes; no bytes per sample, or
  // more than the slot; AES words in slots under 4 bytes, or into 1-byte
  // samples.
  constexpr int kCount = IL::eInvalidChannelCount, kSize = IL::eUnsupportedSampleSize;
  const std::tuple<int, int, int, int, int, int> rows[] = {
      {0, 2, 16, 0, 0, kCount}, {33, 2, 16, 0, 0, kCount}, {1, 0, 16, 0, 0, kSize}, {2, 0, 16, 0, 0, kSize},
      {1, 1, 8, 1, 0, kSize},   {1, 5, 32, 1, 0, kSize},   {2, 2, 7, 0, 0, kSize},  {2, 2, 24, 0, 0, kSize},
      {3, 3, 32, 1, 0, kSize},  {2, 2, 16, 0, 1, kSize},   {2, 3, 24, 0, 1, kSize}, {2, 4, 8, 0, 1, kSize}};
  for (const auto& [channels, stride, bits, bigEndian, aes, status] : rows) {
    SCOPED_TRACE(testing::Message() << channels << " channels, stride " << stride << ", bits " << bits);
    Bytes data = randomBytes(64, 1);
    const Bytes before = data;
    IL il = layout(channels, stride, bits, bigEndian, kInt16, aes ? Aud::eDataTypeAES : Aud::eDataTypePCM);
    Aud::StreamBufferList out;
    out.numSamples = 77;
    out.buffers.resize(3);
    EXPECT_EQ(il.deinterleaveAudio(view(data), out), Status(status));
    EXPECT_EQ(out.numSamples, 77u);
    EXPECT_EQ(out.buffers.size(), 3u);
    EXPECT_EQ(data, before);
    EXPECT_EQ(il.getLastError(), IL::eOk);
  }
  Aud::StreamBufferList out;
  Bytes empty;
  EXPECT_EQ(IL(kInt16, 2, Aud::eDataTypePCM).deinterleaveAudio(Kv::Ptr<iMemHolder>(), out), IL::eNoData);
  EXPECT_EQ(IL(kInt16, 2, Aud::eDataTypePCM).deinterleaveAudio(view(empty), out), IL::eNoData);
}

TEST(AudioInterleaver, SingleChannelSharesTheSource) {
  // Big-endian samples are reversed in place; a trailing partial slot stays.
  for (const auto& [stride, bigEndian] : {std::pair{2u, true}, {3u, true}, {4u, true}, {7u, false}}) {
    SCOPED_TRACE(stride);
    Bytes data = randomBytes(2 * stride + 1, stride);
    const uint8_t trailing = data.back();
    const std::vector<Bytes> want = expectedBlocks(data.data(), 2, 1, stride, stride, bigEndian, false);
    const Kv::Ptr<iMemHolder> src = view(data);
    Aud::StreamBufferList out;
    out.buffers.resize(4);
    ASSERT_EQ(layout(1, stride, 8 * stride, bigEndian).deinterleaveAudio(src, out), IL::eOk);
    expectBlocks(out, want, 2, stride);
    EXPECT_EQ(out.buffers[0].buffer, src);
    EXPECT_EQ(data.back(), trailing);
    EXPECT_EQ(out.buffers[0].numSamples, 2u);
    EXPECT_EQ(out.sampleType, kInt16);
  }
}

TEST(AudioInterleaver, SlotsKeepTheirSignificantBytes) {
  Aud::StreamBufferList out;
  // Type 0 is 24 bits in 4 bytes too: 3 bytes of each slot are kept, yet a
  // reader going by the type reads 4 per sample, so the block has room for 4.
  Bytes data = randomBytes(2 * 4 * 5, 12);
  ASSERT_EQ(IL(kFloat, 2, Aud::eDataTypePCM).deinterleaveAudio(view(data), out), IL::eOk);
  EXPECT_EQ(out.sampleType, kFloat);
  expectBlocks(out, expectedBlocks(data.data(), 5, 2, 4, 3, false, false), 5, 3);
  for (const Aud::StreamBuffer& block : out.buffers) {
    EXPECT_EQ(block.buffer->getUsed(), 15u);
    EXPECT_GE(block.getBufferSize(), 20u);
  }

  // AES words are read where their own slot starts, group after group.
  for (unsigned bits : {16u, 24u, 32u, 64u}) {
    const unsigned stride = bits == 64 ? 8 : 4;
    data = randomBytes(3 * 5 * stride + 2, bits);
    ASSERT_EQ(layout(3, stride, bits, false, -1, Aud::eDataTypeAES).deinterleaveAudio(view(data), out),
              IL::eOk);
    expectBlocks(out, expectedBlocks(data.data(), 5, 3, stride, bits / 8, false, true), 5, bits / 8);
  }
}

struct SplitCase {
  unsigned channels, stride, bytes;
  bool swap;
};

void checkSplit(const SplitCase& k, std::size_t groups, std::size_t offset, uint32_t seed) {
  const std::size_t groupBytes = std::size_t(k.channels) * k.stride;
  // A trailing partial group is ignored.
  Bytes storage = randomBytes(offset + groups * groupBytes + groupBytes - 1, seed);
  const std::vector<Bytes> expected =
      expectedBlocks(storage.data() + offset, groups, k.channels, k.stride, k.bytes, k.swap, false);
  const int type = k.bytes == 3 && k.stride == 4 ? kInt24In32 : kInt16;
  const IL il = layout(k.channels, k.stride, 8 * k.bytes + 7, k.swap, type);
  tbtest::EveryLevel().run([&](eLevel level) {
    SCOPED_TRACE(::testing::Message() << Aud::Simd::levelName(level) << " seed " << seed);
    Bytes copy = storage;  // the source must be left as it was
    Aud::StreamBufferList out;
    ASSERT_EQ(il.deinterleaveAudio(view(copy, offset), out), IL::eOk);
    EXPECT_EQ(copy, storage);
    EXPECT_EQ(out.sampleType, type == kInt24In32 ? kInt24 : kInt16);
    expectBlocks(out, expected, groups, k.bytes);
  });
}

TEST(AudioInterleaver, SplitsEveryLayoutAtEveryLevel) {
  // Every slot of 1 to 8 bytes keeping 1 to all of its bytes, either byte
  // order. Up to 8 channels the lengths reach past one pass of every fast
  // kernel; above, where one loop serves every count, a few groups do.
  uint32_t seed = 0;
  for (unsigned channels = 2; channels <= 32; ++channels)
    for (unsigned stride = 1; stride <= 8; ++stride)
      for (unsigned bytes = 1; bytes <= stride; ++bytes)
        for (bool swap : {false, true})
          for (std::size_t groups : {1, 3, 37})
            if (channels <= 8 || groups == 3) checkSplit({channels, stride, bytes, swap}, groups, 0, ++seed);

  // The fast layouts at lengths around the widths their kernels work in (8,
  // 16 and 32 groups a pass, 32 for the stereo 16-bit permute), on sources
  // at odd addresses.
  const SplitCase layouts[] = {{0, 1, 1, false}, {0, 2, 2, false}, {0, 2, 2, true},
                               {0, 3, 3, false}, {0, 3, 3, true},  {0, 4, 3, false},
                               {0, 4, 3, true},  {0, 4, 4, false}, {0, 4, 4, true}};
  for (SplitCase k : layouts)
    for (k.channels = 2; k.channels <= 8; ++k.channels)
      for (std::size_t groups : {0, 1, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 97, 161})
        for (std::size_t offset : {0, 3}) checkSplit(k, groups, offset, ++seed);
}

TEST(AudioInterleaver, ReusesOnlyBlocksWithRoomForTheResult) {
  // A list with as many blocks as channels, of this length, is written in
  // place only when every block's memory can take the samples and shares no
  // byte with the source (a reader may still hold the blocks), wherever in
  // the source it starts. Else fresh blocks.
  Bytes data = randomBytes(2 * 2 * 16, 11);
  const std::vector<Bytes> expected = expectedBlocks(data.data(), 16, 2, 2, 2, false, false);
  constexpr int kApart = -1;
  // Per row: the memory of each block (0 for none), the samples, where in the
  // source the blocks' memory starts (or kApart), and whether it is reused.
  const std::tuple<std::vector<std::size_t>, uint32_t, int, bool> rows[] = {
      {{}, 16, kApart, false},     {{32, 32, 32}, 16, kApart, false}, {{32, 32}, 15, kApart, false},
      {{0, 0}, 16, kApart, false}, {{32, 31}, 16, kApart, false},     {{1, 32}, 16, kApart, false},
      {{32, 32}, 16, 0, false},    {{32, 32}, 16, 30, false},         {{32, 40}, 16, kApart, true}};
  for (const auto& [sizes, samples, aliasAt, reused] : rows) {
    SCOPED_TRACE(testing::PrintToString(std::tie(sizes, samples, aliasAt)));
    Aud::StreamBufferList out;
    out.numSamples = samples;
    out.sampleType = kInt16;
    for (std::size_t bytes : sizes) {
      Aud::StreamBuffer block(0, samples, kInt16);
      if (bytes) block.buffer = Kv::Ptr<iMemHolder>(new ByteBufferImpl(bytes));
      if (aliasAt != kApart) block.buffer = view(data, std::size_t(aliasAt));
      block.valid = true;
      out.buffers.push_back(block);
    }
    const Aud::StreamBufferList callers = out;
    ASSERT_EQ(IL(kInt16, 2, Aud::eDataTypePCM).deinterleaveAudio(view(data), out), IL::eOk);
    for (std::size_t c = 0; c < 2 && c < callers.buffers.size(); ++c)
      EXPECT_EQ(out.buffers[c].buffer == callers.buffers[c].buffer, reused) << c;
    expectBlocks(out, expected, 16, 2);
  }
}

// Every sample through its type's rules, interleaved: the model every level
// must give byte for byte.
TEST(AudioInterleaver, ExportMatchesTheRulesAtEveryLevel) {
  uint32_t seed = 5000;
  for (int type = 0; type < Aud::kNumSampleTypes; ++type) {
    const unsigned size = Aud::bytesPerSampleOfType(type);
    for (unsigned channels : {1u, 2u, 3u, 6u, 8u, 9u, 32u})
      for (unsigned samples : {1u, 31u, 33u, 129u, 600u}) {
        std::vector<Bytes> planes(channels);
        std::vector<const unsigned char*> pointers;
        for (Bytes& p : planes) pointers.push_back((p = tbtest::randomSamples(type, samples, ++seed)).data());
        Bytes model(std::size_t(samples) * channels * size);
        for (std::size_t i = 0; i < model.size() / size; ++i)
          Aud::sampleFromFloat(type, Aud::sampleToFloat(type, &planes[i % channels][i / channels * size]),
                               &model[i * size]);
        tbtest::EveryLevel().run([&](eLevel level) {
          SCOPED_TRACE(::testing::Message() << Aud::Simd::levelName(level) << " seed " << seed);
          IL il(type, channels, Aud::eDataTypePCM);
          ASSERT_EQ(il.writeSamplesPlanar(pointers, samples), IL::eOk);
          ASSERT_GE(il.getOutputBufferSize(), model.size());
          ASSERT_EQ(0, std::memcmp(il.getOutputBuffer(), model.data(), model.size()));
        });
      }
  }
}

TEST(AudioInterleaver, ExportRefusalsAreRecorded) {
  const Bytes plane(64, 0);
  // Type, streams, channels, stride, samples, planes (the last one null?):
  // too few or too many planes; no samples or a null plane; a slot narrower
  // or wider than the type; exactly 4 GiB of output (8 bytes x 2^29 samples
  // wraps to 0 in 32 bits), and far beyond.
  constexpr int kMismatch = IL::eChannelCountMismatch, kNoData = IL::eNoData,
                kSize = IL::eUnsupportedSampleSize, kTooLarge = IL::eOutputTooLarge;
  const struct {
    long long type, streams, channels, stride, samples, planes, nullPlane, status;
  } rows[] = {{kInt16, 1, 2, 2, 4, 1, 0, kMismatch},        {kInt16, 2, 1, 2, 4, 3, 0, kMismatch},
              {kInt16, 1, 2, 2, 0, 2, 0, kNoData},          {kInt16, 1, 2, 2, 4, 2, 1, kNoData},
              {kInt24In32, 1, 2, 3, 4, 2, 0, kSize},        {kInt16, 1, 2, 4, 4, 2, 0, kSize},
              {kDouble, 1, 1, 8, 1 << 29, 1, 0, kTooLarge}, {kInt32, 2, 16, 4, 0xFFFFFFFF, 32, 0, kTooLarge}};
  for (const auto& row : rows) {
    SCOPED_TRACE(&row - rows);
    std::vector<const unsigned char*> planes(row.planes, plane.data());
    if (row.nullPlane) planes.back() = nullptr;
    Aud::Metadata m(unsigned(row.streams), unsigned(row.channels), 48000, int(row.type));
    m.setStride(unsigned(row.stride));
    IL il;
    il.setAudioFormat(m);
    EXPECT_EQ(il.writeSamplesPlanar(planes, unsigned(row.samples)), Status(row.status));
    EXPECT_EQ(il.getLastError(), Status(row.status));
    EXPECT_EQ(il.getOutputBuffer(), nullptr);
  }
}

}  // namespace
