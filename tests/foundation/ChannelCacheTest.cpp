/*
 * Checks AudioChannelCache: getBuffers returns the list held for a request's key, creating it if
 * needed, and records that request. A later contains call is a hit only for the same key and
 * stamp, with an extent no larger than the recorded one. getResult hands out one channel's block,
 * sharing its memory with the cache. The fill helper gives every block a first byte that
 * identifies its entry and channel.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "host/Ptr.h"
#include "tonebits/foundation/Aud__ChannelCache.h"

namespace {

// The arguments are key, stamp, extent, channel, but the struct takes key, channel, stamp, extent,
// so the helper reorders them.
AudioChannelCacheReq request(uint32_t key, int64_t stamp, uint32_t extent, uint32_t channel = 0) {
  return {key, channel, stamp, extent};
}

// A list of blocks whose first byte is the channel number plus base.
void fill(Aud::StreamBufferList& list, unsigned channels, uint8_t base) {
  // Each block is declared as 4 Int16 samples and then given 8 bytes of memory, which is 4 × 2
  // bytes.
  list.buffers.assign(channels, Aud::StreamBuffer(0, 4, Aud::kSampleTypeInt16));
  for (unsigned c = 0; c < channels; ++c) {
    list.buffers[c].buffer = Kv::Ptr<iMemHolder>(new ByteBufferImpl(8));
    list.buffers[c].buffer->getBuffer()[0] = uint8_t(base + c);
    list.buffers[c].valid = true;
  }
}

TEST(AudioChannelCache, HitsNeedTheSameStampAndNoMoreExtent) {
  AudioChannelCache cache;
  EXPECT_FALSE(cache.contains(request(3, 0, 0)));
  // A new key yields an empty list, yet the request is recorded, so the rows below can already hit
  // on it.
  Aud::StreamBufferList& list = cache.getBuffers(request(3, 7, 1000));
  EXPECT_TRUE(list.buffers.empty());
  // With stamp 7 and extent 1000 recorded, extents 1000 and 0 hit; extent 1001, stamp 8 or -7, and
  // key 4 all miss.
  const std::pair<AudioChannelCacheReq, bool> rows[] = {
      {request(3, 7, 1000), true},  {request(3, 7, 0), true},    {request(3, 7, 1001), false},
      {request(3, 8, 1000), false}, {request(3, -7, 10), false}, {request(4, 7, 10), false}};
  for (const auto& [req, hit] : rows)
    EXPECT_EQ(cache.contains(req), hit) << req.key << "/" << req.stamp << "/" << req.extent;
  // Refilling keeps the list and records the new request; keys are
  // independent entries.
  fill(list, 2, 10);
  // Asking again for key 3 with stamp 6 returns the same list object with its two buffers, and
  // only stamp 6 hits from now on.
  EXPECT_EQ(&cache.getBuffers(request(3, 6, 50)), &list);
  EXPECT_EQ(list.buffers.size(), 2u);
  EXPECT_FALSE(cache.contains(request(3, 7, 50)));
  EXPECT_TRUE(cache.contains(request(3, 6, 50)));
  fill(cache.getBuffers(request(0xFFFFFFFF, 1, 1)), 3, 20);
  // Channel 2 of the entry filled with base 20 reads 22, and channel 1 of key 3 (base 10) reads
  // 11.
  EXPECT_EQ(cache.getResult(request(0xFFFFFFFF, 1, 1, 2)).getBuffer()[0], 22);
  EXPECT_EQ(cache.getResult(request(3, 6, 50, 1)).getBuffer()[0], 11);
  // A missing entry or channel gives an empty block, and asking makes no entry.
  for (const auto& req : {request(3, 6, 50, 2), request(3, 6, 50, 0xFFFFFFFF), request(5, 1, 1)}) {
    const Aud::StreamBuffer block = cache.getResult(req);
    EXPECT_EQ(block.getBuffer(), nullptr) << req.key << "/" << req.channel;
    EXPECT_EQ(block.getBufferSize(), 0u);
    EXPECT_FALSE(block.valid);
    EXPECT_EQ(block.numSamples, 0u);
  }
  EXPECT_FALSE(cache.contains(request(5, 0, 0)));
}

TEST(AudioChannelCache, ResultsAndCopiesShareBlocksButNotEntries) {
  auto cache = std::make_unique<AudioChannelCache>();
  fill(cache->getBuffers(request(1, 1, 10)), 2, 50);
  // Clearing the temporary copy's list leaves the original's entry untouched, so the two caches do
  // not share entries.
  AudioChannelCache(*cache).getBuffers(request(1, 2, 10)).buffers.clear();  // in a copy
  EXPECT_TRUE(cache->contains(request(1, 1, 10)));
  const Aud::StreamBuffer kept = cache->getResult(request(1, 1, 10, 1));
  EXPECT_EQ(kept.numSamples, 4u);
  // The count is 2 because both the cache and the returned block hold the buffer.
  EXPECT_EQ(kept.buffer.useCount(), 2);  // the cache and the result
  cache.reset();
  // After the cache is destroyed the block holds the only reference, and its byte is still 51
  // (base 50 plus channel 1).
  EXPECT_EQ(kept.buffer.useCount(), 1);  // outlives the cache
  EXPECT_EQ(kept.getBuffer()[0], 51);
}

}  // namespace
