// Waveform overviews of sound files, kept in cache files so that a timeline
// can draw a long take at any zoom without reading its samples again.
//
// overviewFor(path) gives the overview of a sound file: loaded from its
// cache when one matches the file, else built by reading the whole file
// (per-channel minimum and maximum, and sums of squares with rms, over
// bins of 256 samples and the x4 coarser levels, Aud__WaveformOverview.h)
// and then stored. storeOverview() stores an overview built while the file
// was written (a recording), once the file is complete.
//
// Where a cache lives: always under the user's cache folder,
// $XDG_CACHE_HOME/tonebits/overviews ($HOME/.cache when XDG_CACHE_HOME is
// unset or not absolute), never beside the source, since media folders are
// often read-only, shared or watched by an editor that should not see files
// appear. The name is a hash of the source's canonical path; a cache whose
// path now names another file is simply stale. A folder that cannot be made
// or written costs only the cache: the overview is built in memory and
// note() says why nothing was stored.
//
// Identity. A cache records its source's size, modification time (to the
// nanosecond) and a hash of its first and of its last 64 KiB; a source
// differing in any of them makes the cache stale, to be rebuilt and
// replaced. A source that changes while it is read is not cached.
//
// Trust. A cache's arrays are read through a read-only mapping and never
// copied: the library's View answers from the mapped arrays (the header and
// the tables, 1/8192 of the arrays' bytes, are read into memory at opening,
// which costs less than the page tables of a first touch of the mapping).
// Nothing in it is believed
// until checked. At opening: the magic, the version, the header's checksum,
// the identity, then the layout the header claims (channels, bin size,
// levels, length, block size, the count of blocks) against the exact size
// of the file, then the checksum of the tables (tails, NaN counts, the ends
// of each level, the checksum of every block). The arrays are checksummed
// in blocks of 64 KiB of each level of each channel; before a query reads
// a bin, the block holding it is verified (its checksum, and every extent
// in it canonical, every sum of squares >= 0), once per opened cache. So
// opening costs a few page reads whatever the take's length, and a view
// costs in proportion to its pixels plus, the first time, a pass over the
// blocks it reads: a view zoomed in verifies a few blocks, a view of a
// whole take the levels it reads (about 0.1 ms per channel of three hours).
// A cache failing any check is never used: the overview is rebuilt from
// the source and the cache replaced, at opening or at the query that finds
// a damaged block; that query then answers from the rebuilt overview, and
// origin() becomes Built and note() says why.
//
// Views: query() is View::query (Aud__WaveformOverview.h) with the same
// results, bit for bit, as the overview built in memory would give, except
// that beyond 2^20 samples per level bin (views of more than 1.6e7 samples
// per pixel at the default bin) the RMS sums may be added in another order.
//
// Writing goes through an AtomicFile in the cache folder: a cache is whole
// or absent, and a view mapped from the cache it replaces keeps its data.
// A cache is of this machine: native byte order, not an interchange file.
//
// Layout, version 2: a 120-byte header (at byte 0 "TBOVRVW\0"; 8 u32
// version; 12 u32 header bytes; 16 u64 source size; 24 i64 source mtime
// in ns; 32, 40 u64 hashes of the source's head and tail; 48 u32 channels;
// 52 u32 bin samples; 56 u32 rms; 60 u32 sample rate; 64 i32 sample type;
// 68 u32 levels; 72 u64 length; 80 u64 bytes after the header; 88 u64
// checksum of the tables; 96 u32 block bytes; 100 u32 zero; 104 u64
// blocks; 112 u64 checksum of bytes 0 to 111), then the tables (per
// channel its tail and NaN count; per level, per channel the end a view at
// that level meets; the checksum of each block), then per level, per
// channel, the extents and, with rms, the sums. Each array is cut into
// blocks of the block bytes (the last one shorter), numbered in file
// order. Checksums are overviewChecksum(bytes, n, seed), seeded with 0,
// and a block's with its number.
//
// Errors: files::Error, as the layer's readers throw them, for a source
// that cannot be read (at overviewFor, and at a query that must rebuild
// after a damaged block). Threads: one SourceOverview is for one thread at
// a time (a query may verify blocks and remember them).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tonebits/foundation/Aud__Status.h"
#include "tonebits/overview/Aud__WaveformOverview.h"

namespace tonebits::files {

struct OverviewOptions {
  bool rms = false;             // keep sums of squares; a cache without them is rebuilt
  bool allowTruncated = false;  // build from what a truncated file holds
  bool useCache = true;         // false: build in memory, read and write no cache
  // Without a cache, the finest view the overview will answer, in samples
  // per pixel (0: any). Its base bins are then those of that view's edge
  // level (for the length the header gives), so the levels under it are
  // never built: a view at this or fewer pixels per sample gives the same
  // results, bit for bit, as the overview of 256-sample bins would; a finer
  // one is answered from the coarser bins. A file that holds another length
  // than its header gives is built with the 256-sample bins, as its views
  // were reckoned from the wrong length.
  double finestView = 0;
  std::string cacheDir;  // empty: the folder named above
};

class SourceOverview {
 public:
  enum class Origin { Loaded, Built };

  SourceOverview(SourceOverview&&) noexcept;
  SourceOverview& operator=(SourceOverview&&) noexcept;
  ~SourceOverview();

  Origin origin() const;
  unsigned channels() const;
  uint32_t sampleRate() const;
  uint64_t length() const;  // samples per channel
  int sampleType() const;   // the source's stored form (Aud__SampleConversion.h)
  bool rms() const;
  uint64_t nanCount(unsigned channel) const;
  const std::string& cachePath() const;  // empty when no cache is used
  const std::string& note() const;       // why a cache was not loaded or not stored; empty if it was

  // As Aud::Overview::View::query.
  Aud::eStatus query(unsigned channel, uint64_t start, double samplesPerPixel, std::size_t pixels,
                     Aud::Overview::Extent* out, float* rms = nullptr);

  struct State;

 private:
  friend SourceOverview overviewFor(const std::string&, const OverviewOptions&);
  explicit SourceOverview(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;  // never null
};

SourceOverview overviewFor(const std::string& path, const OverviewOptions& options = {});

// Stores the cache of the finished file at path from an overview of all its
// samples; returns the cache's path. Throws Error when it cannot be written,
// and (Invalid) when the overview's channels or length are not the file's.
std::string storeOverview(const std::string& path, Aud::Overview::WaveformOverview& overview,
                          uint32_t sampleRate, int sampleType, const std::string& cacheDir = {});

// The checksum of the cache files: any change of one 64-bit word changes it.
uint64_t overviewChecksum(const void* data, std::size_t bytes, uint64_t seed) noexcept;

// The cache folder and the cache file of a source, by the rule above.
std::string overviewCacheDir(const std::string& cacheDir = {});
std::string overviewCachePath(const std::string& path, const std::string& cacheDir = {});

}  // namespace tonebits::files
