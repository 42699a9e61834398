// Broken input survived: status values where the contract gives them,
// fatal reports for null buffers and calls out of order, and in every case
// nothing written and nothing appended.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "overview/OverviewSupport.h"
#include "support/HostReports.h"
#include "tonebits/overview/Aud__WaveformOverview.h"

namespace {

using namespace Aud::Overview;

TEST(BadInput, ConfigureRefusesChannelsAndBinSizes) {
  WaveformOverview o;
  EXPECT_EQ(o.configure({0, 256, false}), Aud::sInvalidChannelNumber);
  EXPECT_EQ(o.configure({kMaxChannels + 1, 256, false}), Aud::sInvalidChannelNumber);
  for (uint32_t bin : {0u, 8u, 24u, 255u, kMaxBinSamples * 2})
    EXPECT_EQ(o.configure({1, bin, false}), Aud::sOutOfRange) << bin;
  EXPECT_FALSE(o.configured());
  EXPECT_EQ(o.configure({kMaxChannels, kMinBinSamples, false}), Aud::sSuccess);
  EXPECT_EQ(o.configure({1, kMaxBinSamples, true}), Aud::sSuccess);
}

TEST(BadInput, QueriesOutsideTheContractWriteNothing) {
  const tbtest::Planes32 p = tbtest::randomPlanes(2, 5000, 3, false);
  WaveformOverview o;
  ASSERT_EQ(o.configure({2, 16, false}), Aud::sSuccess);
  ASSERT_EQ(o.append(tbtest::pointersAt(p, 0).data(), 5000), Aud::sSuccess);
  const Extent guard = {123.0f, 456.0f};
  std::vector<Extent> out(4, guard);
  const double inf = std::numeric_limits<double>::infinity();
  for (double spp : {0.0, 0.999, -1.0, std::nan(""), inf, kMaxSamplesPerPixel * 2})
    EXPECT_EQ(o.query(0, 0, spp, 4, out.data()), Aud::sOutOfRange) << spp;
  // A billion pixels: refused before a single one is written, whatever the
  // caller's buffer.
  EXPECT_EQ(o.query(0, 0, 16.0, 1000000000, out.data()), Aud::sOutOfRange);
  EXPECT_EQ(o.query(2, 0, 16.0, 4, out.data()), Aud::sInvalidChannelNumber);
  for (const Extent& e : out) EXPECT_TRUE(tbtest::sameExtent(e, guard));
  // The largest view allowed, far past the end, is empty everywhere.
  EXPECT_EQ(o.query(0, uint64_t(1) << 62, kMaxSamplesPerPixel, 4, out.data()), Aud::sSuccess);
  for (const Extent& e : out) EXPECT_TRUE(tbtest::sameExtent(e, kEmpty));
  // Zero pixels need no buffer; an overview with nothing in it answers every pixel as empty.
  EXPECT_EQ(o.query(0, 0, 16.0, 0, nullptr), Aud::sSuccess);
  WaveformOverview none;
  ASSERT_EQ(none.configure({1, 256, false}), Aud::sSuccess);
  ASSERT_EQ(none.query(0, 0, 1.0, 4, out.data()), Aud::sSuccess);
  for (const Extent& e : out) EXPECT_TRUE(tbtest::sameExtent(e, kEmpty));
}

TEST(BadInput, NullBuffersAndUnconfiguredCallsAreReported) {
  tbtest::HostReports reports;
  WaveformOverview idle;
  const float x[4] = {1, 2, 3, 4};
  const float* planes[2] = {x, nullptr};
  Extent e{};
  EXPECT_EQ(idle.append(planes, 4), Aud::sInvalid);
  EXPECT_EQ(idle.query(0, 0, 1.0, 1, &e), Aud::sInvalid);
  EXPECT_EQ(reports.take().size(), 2u);

  WaveformOverview o;
  ASSERT_EQ(o.configure({2, 16, false}), Aud::sSuccess);
  EXPECT_EQ(o.append(planes, 4), Aud::sInvalid);
  EXPECT_EQ(o.append(static_cast<const float* const*>(nullptr), 4), Aud::sInvalid);
  EXPECT_EQ(o.append(Aud::kSampleTypeInt16, nullptr, 4), Aud::sInvalid);
  EXPECT_EQ(o.query(0, 0, 1.0, 1, nullptr), Aud::sInvalid);
  EXPECT_EQ(reports.take().size(), 4u);
  EXPECT_EQ(o.length(), 0u);
  // Nothing to add needs no buffer.
  EXPECT_EQ(o.append(static_cast<const float* const*>(nullptr), 0), Aud::sSuccess);

  View empty;
  EXPECT_EQ(empty.query(0, 0, 1.0, 1, &e), Aud::sInvalid);
  EXPECT_EQ(reports.take().size(), 1u);
}

TEST(BadInput, StoredBlocksThatAreNotWhatTheySay) {
  WaveformOverview o;
  ASSERT_EQ(o.configure({2, 16, false}), Aud::sSuccess);
  const unsigned char bytes[8] = {};
  const unsigned char* planes[2] = {bytes, bytes};
  EXPECT_EQ(o.append(9, planes, 4), Aud::sInvalid);
  EXPECT_EQ(o.append(-1, planes, 4), Aud::sInvalid);

  Aud::StreamBufferList list;
  list.sampleType = Aud::kSampleTypeInt16;
  list.numSamples = 8;
  for (int c = 0; c < 2; ++c) {
    Aud::StreamBuffer b(0, 8, Aud::kSampleTypeInt16);
    b.buffer = Kv::Ptr<iMemHolder>(new ByteBufferImpl(c == 0 ? 16 : 15));  // the second one byte short
    b.valid = true;
    list.buffers.push_back(b);
  }
  EXPECT_EQ(o.append(list), Aud::sInvalid);
  list.buffers.pop_back();
  EXPECT_EQ(o.append(list), Aud::sChannelNumberOutOfRange);
  list.buffers.push_back(list.buffers[0]);
  list.sampleType = 12;
  EXPECT_EQ(o.append(list), Aud::sInvalid);
  EXPECT_EQ(o.length(), 0u);
  list.sampleType = Aud::kSampleTypeInt16;
  EXPECT_EQ(o.append(list), Aud::sSuccess);
  EXPECT_EQ(o.length(), 8u);
}

}  // namespace
