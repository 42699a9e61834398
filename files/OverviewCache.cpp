#include "files/OverviewCache.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "files/AtomicFile.h"
#include "files/AudioIO.h"
#include "files/Error.h"

namespace tonebits::files {

namespace Ov = Aud::Overview;

namespace {

constexpr char kMagic[8] = {'T', 'B', 'O', 'V', 'R', 'V', 'W', '\0'};
// Version 2 checksums each level in blocks, so that a view verifies only
// what it reads; a cache of version 1 is of another version, rebuilt.
constexpr uint32_t kVersion = 2;
constexpr std::size_t kEdgeBytes = 64 * 1024;  // hashed at each end of the source
// Bytes of a level's array under one checksum: small enough that a view
// zoomed in verifies little beyond what it reads, large enough that the
// table of checksums, verified whole at opening, stays 1/8192 of the arrays.
constexpr uint32_t kBlockBytes = 64 * 1024;
constexpr uint32_t kMinBlockBytes = 4096, kMaxBlockBytes = 1u << 24;

// The fixed header, every field at its natural alignment, no padding.
struct Header {
  char magic[8];
  uint32_t version;
  uint32_t headerBytes;
  uint64_t sourceSize;
  int64_t sourceMtimeNs;
  uint64_t headHash, tailHash;
  uint32_t channels, binSamples;
  uint32_t rms, sampleRate;
  int32_t sampleType;
  uint32_t levels;
  uint64_t length;
  uint64_t payloadBytes;
  uint64_t tablesChecksum;
  uint32_t blockBytes, zero;
  uint64_t blocks;
  uint64_t headerChecksum;  // of every byte before it
};
static_assert(sizeof(Header) == 120);

struct TailRecord {
  float min, max;
  double sumSquares;
  uint32_t samples, zero;
};
static_assert(sizeof(TailRecord) == 24);

// What a view whose edge is level e finds after the last complete bin of
// that level: the tail and the complete bins of the finer levels.
struct EndRecord {
  float min, max;
  double sumSquares;
};
static_assert(sizeof(EndRecord) == 16);

}  // namespace

// Eight lanes of h = (h + w) x K over 64-bit words, word i into lane i % 8.
// K is odd, so each step is a bijection of h, and the lanes are combined by
// odd multipliers: any change to one word changes the result. Not against
// an adversary: against a disk, a truncation, another program's bytes.
// Eight independent chains keep the multiplier busy: about a word a cycle.
uint64_t overviewChecksum(const void* data, std::size_t bytes, uint64_t seed) noexcept {
  constexpr uint64_t K = 0x9E3779B97F4A7C15ull;
  constexpr uint64_t kCombine[8] = {0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull, 0x27D4EB2F165667C5ull,
                                    0xFF51AFD7ED558CCDull, 0xC4CEB9FE1A85EC53ull, 0x9FB21C651E98DF25ull,
                                    0xD6E8FEB86659FD93ull, 0xA0761D6478BD642Full};
  const auto* p = static_cast<const unsigned char*>(data);
  uint64_t h[8];
  for (int j = 0; j < 8; ++j) h[j] = seed ^ uint64_t(j);
  const std::size_t words = bytes / 8;
  std::size_t i = 0;
  {
    // The lanes as named locals: as an array, they went through the stack.
    uint64_t h0 = h[0], h1 = h[1], h2 = h[2], h3 = h[3], h4 = h[4], h5 = h[5], h6 = h[6], h7 = h[7];
    const auto word = [&](std::size_t k) {
      uint64_t w;
      std::memcpy(&w, p + 8 * k, 8);
      return w;
    };
    for (; i + 8 <= words; i += 8) {
      h0 = (h0 + word(i)) * K;
      h1 = (h1 + word(i + 1)) * K;
      h2 = (h2 + word(i + 2)) * K;
      h3 = (h3 + word(i + 3)) * K;
      h4 = (h4 + word(i + 4)) * K;
      h5 = (h5 + word(i + 5)) * K;
      h6 = (h6 + word(i + 6)) * K;
      h7 = (h7 + word(i + 7)) * K;
    }
    h[0] = h0, h[1] = h1, h[2] = h2, h[3] = h3, h[4] = h4, h[5] = h5, h[6] = h6, h[7] = h7;
  }
  for (; i < words; ++i) {
    uint64_t w;
    std::memcpy(&w, p + 8 * i, 8);
    h[i & 7] = (h[i & 7] + w) * K;
  }
  if (bytes % 8 != 0) {
    uint64_t last = 0;
    std::memcpy(&last, p + 8 * words, bytes % 8);
    h[0] = (h[0] + last) * K;
  }
  uint64_t r = bytes;
  for (int j = 0; j < 8; ++j) r += h[j] * kCombine[j];
  r ^= r >> 33;
  return r * K;
}

namespace {

uint64_t checksum(const void* data, std::size_t bytes, uint64_t seed) noexcept {
  return overviewChecksum(data, bytes, seed);
}

[[noreturn]] void ioError(const std::string& what) {
  throw Error(Error::Kind::Io, what + ": " + std::strerror(errno));
}

struct Identity {
  uint64_t size = 0;
  int64_t mtimeNs = 0;
  uint64_t head = 0, tail = 0;
  bool operator==(const Identity&) const = default;
};

Identity identityOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) ioError(quoted(path));
  const UniqueFd owner(fd);
  struct stat st {};
  if (fstat(fd, &st) != 0) ioError(quoted(path));
  if (!S_ISREG(st.st_mode)) throw Error(Error::Kind::Io, quoted(path) + ": not a regular file");
  Identity id;
  id.size = static_cast<uint64_t>(st.st_size);
  id.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  std::vector<unsigned char> bytes(std::min<uint64_t>(kEdgeBytes, id.size));
  const auto readAt = [&](uint64_t at) {
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = pread(fd, bytes.data() + got, bytes.size() - got, off_t(at + got));
      if (n <= 0) ioError(quoted(path));
      got += std::size_t(n);
    }
    return checksum(bytes.data(), bytes.size(), id.size);
  };
  id.head = readAt(0);
  id.tail = readAt(id.size - bytes.size());
  return id;
}

// Checksummed blocks of an array of n bins of 8 bytes.
uint64_t blocksOf(uint64_t bins, uint32_t blockBytes) noexcept {
  return (8 * bins + blockBytes - 1) / blockBytes;
}

struct Layout {
  unsigned levels = 0;
  uint64_t blocks = 0;        // checksummed blocks of all the arrays
  uint64_t tablesBytes = 0;   // tails, NaN counts, ends, block checksums
  uint64_t payloadBytes = 0;  // the tables and all the arrays
};

// The layout of a cache of these counts, or nothing when they cannot be
// those of a take (checked before any multiplication can wrap).
std::optional<Layout> layoutOf(uint32_t channels, uint32_t binSamples, bool rms, uint64_t length,
                               uint32_t blockBytes) {
  if (channels == 0 || channels > Ov::kMaxChannels || binSamples < Ov::kMinBinSamples ||
      binSamples > Ov::kMaxBinSamples || (binSamples & (binSamples - 1)) != 0 ||
      length > (uint64_t(1) << 56) || blockBytes < kMinBlockBytes || blockBytes > kMaxBlockBytes ||
      (blockBytes & (blockBytes - 1)) != 0)
    return std::nullopt;
  Layout l;
  l.levels = Ov::levelCount(length, binSamples);
  uint64_t arrays = 0;
  for (unsigned k = 0; k < l.levels; ++k) {
    const uint64_t bins = Ov::binsAtLevel(length, binSamples, k);
    arrays += bins * channels * (rms ? 16 : 8);
    l.blocks += blocksOf(bins, blockBytes) * channels * (rms ? 2 : 1);
  }
  l.tablesBytes = uint64_t(channels) * (sizeof(TailRecord) + 8) +
                  uint64_t(l.levels) * channels * sizeof(EndRecord) + 8 * l.blocks;
  l.payloadBytes = l.tablesBytes + arrays;
  return l;
}

Ov::Extent joined(Ov::Extent a, Ov::Extent b) noexcept {
  return {b.min < a.min ? b.min : a.min, b.max > a.max ? b.max : a.max};
}

// The edge level of a view: the coarsest level whose bins hold at most a
// sixteenth of a pixel, as the library's views choose it, kept where the
// library takes a bin size.
unsigned edgeLevel(unsigned levels, uint32_t binSamples, double samplesPerPixel) noexcept {
  unsigned edge = 0;
  while (edge + 1 < levels && double(uint64_t(binSamples) << (2 * (edge + 1))) * 16.0 <= samplesPerPixel)
    ++edge;
  while (edge > 0 && (uint64_t(binSamples) << (2 * edge)) > Ov::kMaxBinSamples) --edge;
  return edge;
}

std::string hex(uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

// Writes the pieces in as few calls as the system takes: a file written in
// large calls is kept in large folios, which a mapping reads through far
// fewer page-table entries, and the coarse levels of a cache are many small
// arrays (a view of a whole three-hour take verified them 2.5x slower
// after one write per array).
void writeAll(int fd, std::vector<iovec> pieces, const std::string& path) {
  std::size_t first = 0;
  while (first < pieces.size()) {
    const int count = static_cast<int>(std::min<std::size_t>(pieces.size() - first, IOV_MAX));
    const ssize_t n = ::writev(fd, pieces.data() + first, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ioError(quoted(path) + ": cannot write");
    auto done = std::size_t(n);
    while (first < pieces.size() && done >= pieces[first].iov_len) done -= pieces[first++].iov_len;
    if (done != 0) {
      pieces[first].iov_base = static_cast<unsigned char*>(pieces[first].iov_base) + done;
      pieces[first].iov_len -= done;
    }
  }
}

// Writes the cache of arrays for a source of this identity.
void writeCache(const std::string& cachePath, const Ov::Arrays& a, const Identity& id, uint32_t sampleRate,
                int sampleType) {
  const Ov::Options& o = a.options;
  const unsigned levels = Ov::levelCount(a.length, o.binSamples);
  std::vector<unsigned char> tables;
  const auto put = [&](const void* p, std::size_t n) {
    tables.insert(tables.end(), static_cast<const unsigned char*>(p),
                  static_cast<const unsigned char*>(p) + n);
  };
  for (const Ov::Tail& t : a.tails) {
    const TailRecord r{t.extent.min, t.extent.max, t.sumSquares, t.samples, 0};
    put(&r, sizeof r);
  }
  for (uint64_t n : a.nanCounts) put(&n, 8);
  const auto at = [&](unsigned l, unsigned c) -> const Ov::LevelArrays& {
    return a.levels[std::size_t(l) * o.channels + c];
  };
  // In the order a view adds them: the tail, then level e - 1 down to 0.
  for (unsigned e = 0; e < levels; ++e)
    for (unsigned c = 0; c < o.channels; ++c) {
      Ov::Extent x = a.tails[c].extent;
      double sum = a.tails[c].sumSquares;
      for (unsigned l = e; l-- > 0;) {
        const uint64_t from = Ov::binsAtLevel(a.length, o.binSamples, l + 1) * 4;
        const uint64_t to = Ov::binsAtLevel(a.length, o.binSamples, l);
        for (uint64_t k = from; k < to; ++k) {
          x = joined(x, at(l, c).extents[k]);
          if (o.rms) sum += at(l, c).sumSquares[k];
        }
      }
      const EndRecord r{x.min, x.max, sum};
      put(&r, sizeof r);
    }
  // Each block seeded with its number, so that a block moved is a block damaged.
  uint64_t block = 0;
  const auto putBlockSums = [&](const void* data, std::size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t from = 0; from < bytes; from += kBlockBytes, ++block) {
      const uint64_t sum = checksum(p + from, std::min<std::size_t>(kBlockBytes, bytes - from), block);
      put(&sum, 8);
    }
  };
  for (unsigned l = 0; l < levels; ++l)
    for (unsigned c = 0; c < o.channels; ++c) {
      putBlockSums(at(l, c).extents.data(), at(l, c).extents.size_bytes());
      if (o.rms) putBlockSums(at(l, c).sumSquares.data(), at(l, c).sumSquares.size_bytes());
    }
  const Layout layout = *layoutOf(o.channels, o.binSamples, o.rms, a.length, kBlockBytes);
  Header h{};
  std::memcpy(h.magic, kMagic, sizeof kMagic);
  h.version = kVersion;
  h.headerBytes = sizeof(Header);
  h.sourceSize = id.size;
  h.sourceMtimeNs = id.mtimeNs;
  h.headHash = id.head;
  h.tailHash = id.tail;
  h.channels = o.channels;
  h.binSamples = o.binSamples;
  h.rms = o.rms ? 1 : 0;
  h.sampleRate = sampleRate;
  h.sampleType = sampleType;
  h.levels = levels;
  h.length = a.length;
  h.payloadBytes = layout.payloadBytes;
  h.blockBytes = kBlockBytes;
  h.blocks = layout.blocks;
  h.tablesChecksum = checksum(tables.data(), tables.size(), 0);
  h.headerChecksum = checksum(&h, offsetof(Header, headerChecksum), 0);

  std::vector<iovec> pieces = {{&h, sizeof h}, {tables.data(), tables.size()}};
  const auto piece = [&](const void* p, std::size_t n) {
    if (n != 0) pieces.push_back({const_cast<void*>(p), n});  // writev only reads them
  };
  for (unsigned l = 0; l < levels; ++l)
    for (unsigned c = 0; c < o.channels; ++c) {
      piece(at(l, c).extents.data(), at(l, c).extents.size_bytes());
      if (o.rms) piece(at(l, c).sumSquares.data(), at(l, c).sumSquares.size_bytes());
    }
  AtomicFile file(cachePath);
  writeAll(file.fd(), std::move(pieces), cachePath);
  file.commit();
}

void makeFolders(const std::string& dir) {
  for (std::size_t at = 1; at <= dir.size(); ++at) {
    if (at != dir.size() && dir[at] != '/') continue;
    const std::string part = dir.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) ioError("cannot make " + quoted(part));
  }
}

// A read-only mapping of a whole file.
class Mapping {
 public:
  Mapping() = default;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
    if (data_) munmap(data_, size_);
  }
  // False when the file is missing or cannot be mapped.
  bool map(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    fd_ = UniqueFd(fd);
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < off_t(sizeof(Header))) return false;
    void* p = mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) return false;
    data_ = p;
    size_ = std::size_t(st.st_size);
    return true;
  }
  const unsigned char* bytes() const { return static_cast<const unsigned char*>(data_); }
  // Copies n bytes at at of the mapped file, as a read: the few bytes of a
  // cache read whole at opening cost a system call this way, where the
  // first touch of a new mapping costs a fault that builds page tables.
  bool read(void* to, std::size_t n, std::size_t at) const {
    auto* p = static_cast<unsigned char*>(to);
    while (n != 0) {
      const ssize_t got = pread(fd_.get(), p, n, off_t(at));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      p += got, at += std::size_t(got), n -= std::size_t(got);
    }
    return true;
  }
  std::size_t size() const { return size_; }
  // Maps the pages of [p, p + n) in one call, where the first reads would
  // take a fault for every few pages. Only a hint: a kernel without it
  // faults them in as they are read.
  void populate(const void* p, std::size_t n) const {
#ifdef MADV_POPULATE_READ
    if (n == 0) return;
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto from = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
    const auto to = reinterpret_cast<uintptr_t>(p) + n;
    madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_READ);
#else
    (void)p;
    (void)n;
#endif
  }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
  UniqueFd fd_;
};

}  // namespace

// ---- the overview of one source ----

struct SourceOverview::State {
  std::string source, cachePath, note;
  OverviewOptions options;
  Origin origin = Origin::Built;
  uint32_t sampleRate = 0;
  int sampleType = Aud::kSampleTypeNone;
  Ov::Options layout;
  uint64_t length = 0;

  // Built in memory.
  Ov::WaveformOverview built;

  // Loaded: the mapping and what borrows it.
  Mapping mapping;
  unsigned levels = 0;
  uint32_t blockBytes = 0;
  std::vector<Ov::LevelArrays> table;  // [channel][level]: spans into the mapping
  std::vector<uint64_t> firstBlock;    // [channel][level]: the number of its extents' first block
  std::vector<Ov::Tail> ends;          // [level e][channel]: a view's tail with its edge at level e
  std::vector<uint64_t> nans;
  std::vector<unsigned char> tables;             // read at opening, checked whole
  const unsigned char* blockSums = nullptr;      // in tables
  std::vector<bool> verified;                    // [block]: its checksum and values checked
  std::vector<std::unique_ptr<Ov::View>> views;  // [channel][edge level], adopted on first use
  std::vector<bool> refused;                     // [channel][edge level]: adoption failed

  // Why the mapped cache cannot be used; empty when it can.
  std::string open(const Identity& id) {
    Header h;
    if (!mapping.read(&h, sizeof h, 0)) return "an unreadable cache";
    if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0) return "not an overview cache";
    if (h.version != kVersion || h.headerBytes != sizeof(Header)) return "another version of the cache";
    if (h.headerChecksum != checksum(&h, offsetof(Header, headerChecksum), 0)) return "a damaged header";
    if (h.sourceSize != id.size || h.sourceMtimeNs != id.mtimeNs || h.headHash != id.head ||
        h.tailHash != id.tail)
      return "the source has changed";
    if (h.rms > 1 || (options.rms && !h.rms)) return "no sums of squares";
    const auto claimed = layoutOf(h.channels, h.binSamples, h.rms != 0, h.length, h.blockBytes);
    if (!claimed || claimed->payloadBytes != h.payloadBytes || claimed->blocks != h.blocks || h.zero != 0 ||
        h.levels != claimed->levels || mapping.size() != sizeof(Header) + claimed->payloadBytes ||
        h.sampleRate == 0)
      return "a layout that does not match its size";
    const unsigned C = h.channels;
    tables.resize(claimed->tablesBytes);
    if (!mapping.read(tables.data(), tables.size(), sizeof(Header))) return "an unreadable cache";
    const unsigned char* t = tables.data();
    if (h.tablesChecksum != checksum(t, claimed->tablesBytes, 0)) return "damaged tables";

    layout = {C, h.binSamples, h.rms != 0};
    length = h.length;
    sampleRate = h.sampleRate;
    sampleType = h.sampleType;
    levels = h.levels;
    blockBytes = h.blockBytes;
    std::vector<Ov::Tail> tails(C);
    for (unsigned c = 0; c < C; ++c) {
      TailRecord r;
      std::memcpy(&r, t + c * sizeof r, sizeof r);
      tails[c] = {{r.min, r.max}, r.sumSquares, r.samples};
    }
    t += C * sizeof(TailRecord);
    nans.resize(C);
    std::memcpy(nans.data(), t, 8 * C);
    t += 8 * C;
    ends.resize(std::size_t(levels) * C);
    for (unsigned e = 0; e < levels; ++e)
      for (unsigned c = 0; c < C; ++c) {
        EndRecord r;
        std::memcpy(&r, t, sizeof r);
        t += sizeof r;
        // Checked by the view's adoption with the rest of its tails.
        ends[std::size_t(e) * C + c] = {{r.min, r.max},
                                        r.sumSquares,
                                        static_cast<uint32_t>(length % (uint64_t(h.binSamples) << (2 * e)))};
      }
    if (levels == 0) ends = tails;
    blockSums = t;
    t = mapping.bytes() + sizeof(Header) + claimed->tablesBytes;
    table.resize(std::size_t(levels) * C);
    firstBlock.resize(table.size());
    uint64_t block = 0;
    for (unsigned l = 0; l < levels; ++l) {
      const std::size_t bins = Ov::binsAtLevel(length, h.binSamples, l);
      for (unsigned c = 0; c < C; ++c) {
        // Every array starts on a multiple of 8 bytes of a page-aligned mapping.
        const auto* extents = reinterpret_cast<const Ov::Extent*>(t);
        t += bins * sizeof(Ov::Extent);
        const double* sums = nullptr;
        if (h.rms) {
          sums = reinterpret_cast<const double*>(t);
          t += bins * sizeof(double);
        }
        table[std::size_t(c) * levels + l] = {{extents, bins}, {sums, h.rms ? bins : 0}};
        firstBlock[std::size_t(c) * levels + l] = block;
        block += blocksOf(bins, blockBytes) * (h.rms ? 2 : 1);
      }
    }
    verified.assign(h.blocks, false);
    views.resize(std::size_t(std::max(levels, 1u)) * C);
    refused.assign(std::size_t(std::max(levels, 1u)) * C, false);
    origin = Origin::Loaded;
    return {};
  }

  // The blocks of an array that hold bins [from, to), the first of them
  // block number first: each checksum compared and each value checked once.
  bool verifyBlocks(const void* array, std::size_t bins, uint64_t first, uint64_t from, uint64_t to,
                    bool extents) {
    const auto* bytes = static_cast<const unsigned char*>(array);
    const uint64_t perBlock = blockBytes / 8;
    const uint64_t j0 = from / perBlock, j1 = (to + perBlock - 1) / perBlock;
    uint64_t j = j0;
    while (j < j1 && verified[first + j]) ++j;
    if (j == j1) return true;
    // One call maps the pages of the rest, where reading would fault them in a few at a time.
    mapping.populate(bytes + j * blockBytes, std::min<uint64_t>(8 * bins, j1 * blockBytes) - j * blockBytes);
    for (; j < j1; ++j) {
      if (verified[first + j]) continue;
      const uint64_t at = j * perBlock, n = std::min<uint64_t>(perBlock, bins - at);
      uint64_t want;
      std::memcpy(&want, blockSums + 8 * (first + j), 8);
      if (checksum(bytes + 8 * at, 8 * n, first + j) != want) return false;
      const bool canonical = extents ? Ov::canonicalExtents({static_cast<const Ov::Extent*>(array) + at, n})
                                     : Ov::canonicalSums({static_cast<const double*>(array) + at, n});
      if (!canonical) return false;
      verified[first + j] = true;
    }
    return true;
  }

  // Every block that a view of channel c with its edge at level e reads
  // for pixels of (start, samplesPerPixel) verified: at each level, those
  // holding the view's samples. A view climbs from a level to the next only
  // where a pixel, widened to whole edge bins, holds a bin of the next.
  bool verifyView(unsigned c, unsigned e, uint64_t start, double samplesPerPixel, std::size_t pixels) {
    if (pixels == 0 || start >= length) return true;
    const uint64_t left = length - start;
    const double span = double(pixels) * samplesPerPixel;
    uint64_t end = span >= double(left) ? length : start + static_cast<uint64_t>(span);
    end = std::min(length, end + 1);  // a pixel narrower than a sample still holds one
    // A pixel's samples, widened by an edge bin each side, with room for
    // the rounding of the products of pixel and samples per pixel.
    const double widest =
        samplesPerPixel + 2.0 + 2.0 * double(uint64_t(layout.binSamples) << (2 * e)) + span * 0x1p-50;
    for (unsigned l = e; l < levels; ++l) {
      const uint64_t B = uint64_t(layout.binSamples) << (2 * l);
      if (l > e && double(B) > widest) break;
      const std::size_t k = std::size_t(c) * levels + l;
      const Ov::LevelArrays& a = table[k];
      const uint64_t bins = a.extents.size();
      const uint64_t from = start / B, to = std::min<uint64_t>(bins, (end + B - 1) / B);
      if (from >= to) continue;
      if (!verifyBlocks(a.extents.data(), bins, firstBlock[k], from, to, true)) return false;
      if (layout.rms && !verifyBlocks(a.sumSquares.data(), bins, firstBlock[k] + blocksOf(bins, blockBytes),
                                      from, to, false))
        return false;
    }
    return true;
  }

  // The view of channel c from level e up, as a take of one channel whose
  // base bins are those of level e, or null when its tails fail their
  // checks. Its bins' values are verified block by block before each query
  // (verifyView).
  const Ov::View* viewFrom(unsigned c, unsigned e) {
    const std::size_t k = std::size_t(c) * std::max(levels, 1u) + e;
    if (refused[k]) return nullptr;
    if (views[k]) return views[k].get();
    Ov::Arrays a;
    a.options = {1, layout.binSamples << (2 * e), layout.rms};
    a.length = length;
    a.levels = std::span<const Ov::LevelArrays>(table).subspan(std::size_t(c) * levels + e, levels - e);
    a.tails = std::span<const Ov::Tail>(ends).subspan(std::size_t(e) * layout.channels + c, 1);
    a.nanCounts = std::span<const uint64_t>(nans).subspan(c, 1);
    auto view = std::make_unique<Ov::View>();
    if (view->adopt(a, Ov::View::Checks::Shape) != Aud::sSuccess) {
      refused[k] = true;
      return nullptr;
    }
    views[k] = std::move(view);
    return views[k].get();
  }

  Ov::WaveformOverview readAll(PlanarReader& reader, uint32_t binSamples) const {
    Ov::WaveformOverview o;
    o.configure({reader.channels(), binSamples, options.rms});
    // Room for the length the header gives, at once rather than doubling
    // (each doubling a copy, and faults on new pages): a hint, bounded by
    // the file's bytes, which a header claiming more frames cannot pass.
    struct stat st {};
    const uint64_t bytes = ::stat(source.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
    o.reserve(std::min<uint64_t>(reader.frames(), bytes));
    PlanarBlock block(reader.channels(), kBlockFrames);
    const std::vector<float*> planes = block.pointers();
    for (;;) {
      const std::size_t n = reader.read(block);
      if (n == 0) break;
      if (o.append(planes.data(), n) == Aud::sOutOfMemory)
        throw Error(Error::Kind::Io, quoted(source) + ": no memory for its overview");
    }
    return o;
  }

  void build() {
    PlanarReader reader(source, options.allowTruncated);
    if (reader.channels() == 0 || reader.channels() > Ov::kMaxChannels)
      throw Error(Error::Kind::Unsupported, quoted(source) + ": too many channels for an overview");
    const uint64_t stated = reader.frames();
    uint32_t binSamples = Ov::kDefaultBinSamples;
    if (!options.useCache && options.finestView > 0)
      binSamples <<= 2 * edgeLevel(Ov::levelCount(stated, binSamples), binSamples, options.finestView);
    Ov::WaveformOverview o = readAll(reader, binSamples);
    if (binSamples != Ov::kDefaultBinSamples && o.length() != stated) {
      // The finest view was reckoned from the header's length; a file that
      // holds another is shown at other zooms, which the coarse bins may
      // not reach.
      PlanarReader again(source, options.allowTruncated);
      o = readAll(again, Ov::kDefaultBinSamples);
    }
    built = std::move(o);
    layout = built.options();
    length = built.length();
    sampleRate = reader.sampleRate();
    sampleType = reader.metadata().getSampleTypeNumber();
    origin = Origin::Built;
    // Nothing of the mapping is used from now on.
    views.clear();
    table.clear();
  }
};

SourceOverview::SourceOverview(std::unique_ptr<State> state) : state_(std::move(state)) {}
SourceOverview::SourceOverview(SourceOverview&&) noexcept = default;
SourceOverview& SourceOverview::operator=(SourceOverview&&) noexcept = default;
SourceOverview::~SourceOverview() = default;

SourceOverview::Origin SourceOverview::origin() const { return state_->origin; }
unsigned SourceOverview::channels() const { return state_->layout.channels; }
uint32_t SourceOverview::sampleRate() const { return state_->sampleRate; }
uint64_t SourceOverview::length() const { return state_->length; }
int SourceOverview::sampleType() const { return state_->sampleType; }
bool SourceOverview::rms() const { return state_->layout.rms; }
const std::string& SourceOverview::cachePath() const { return state_->cachePath; }
const std::string& SourceOverview::note() const { return state_->note; }
uint64_t SourceOverview::nanCount(unsigned channel) const {
  if (channel >= channels()) return 0;
  return state_->origin == Origin::Built ? state_->built.nanCount(channel) : state_->nans[channel];
}

Aud::eStatus SourceOverview::query(unsigned channel, uint64_t start, double samplesPerPixel,
                                   std::size_t pixels, Ov::Extent* out, float* rms) {
  State& s = *state_;
  if (s.origin == Origin::Loaded) {
    if (channel >= s.layout.channels) return Aud::sInvalidChannelNumber;
    if (!(samplesPerPixel >= 1.0 && samplesPerPixel <= Ov::kMaxSamplesPerPixel) || pixels > Ov::kMaxPixels)
      return Aud::sOutOfRange;
    const unsigned e = edgeLevel(s.levels, s.layout.binSamples, samplesPerPixel);
    const Ov::View* view = s.viewFrom(channel, e);
    if (view && s.verifyView(channel, e, start, samplesPerPixel, pixels))
      return view->query(0, start, samplesPerPixel, pixels, out, rms);
    s.note = "the cache " + quoted(s.cachePath) + " failed a check; rebuilt";
    s.build();
    if (s.options.useCache) {
      const Identity id = identityOf(s.source);
      writeCache(s.cachePath, s.built.arrays(), id, s.sampleRate, s.sampleType);
    }
  }
  return s.built.query(channel, start, samplesPerPixel, pixels, out, rms);
}

// ---- entry points ----

std::string overviewCacheDir(const std::string& cacheDir) {
  if (!cacheDir.empty()) return cacheDir;
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  std::string base;
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/')
      throw Error(Error::Kind::Io, "no cache folder: neither XDG_CACHE_HOME nor HOME is set");
    base = std::string(home) + "/.cache";
  }
  return base + "/tonebits/overviews";
}

std::string overviewCachePath(const std::string& path, const std::string& cacheDir) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real) ioError(quoted(path));
  const std::string canonical(real);
  std::free(real);
  return overviewCacheDir(cacheDir) + "/" + hex(checksum(canonical.data(), canonical.size(), 0x7462)) +
         ".tbov";
}

SourceOverview overviewFor(const std::string& path, const OverviewOptions& options) {
  auto s = std::make_unique<SourceOverview::State>();
  s->source = path;
  s->options = options;
  if (!options.useCache) {
    s->build();
    return SourceOverview(std::move(s));
  }
  const Identity before = identityOf(path);
  std::string why;
  try {
    s->cachePath = overviewCachePath(path, options.cacheDir);
    if (!s->mapping.map(s->cachePath)) {
      why = "no cache yet";
    } else {
      why = s->open(before);
      if (why.empty()) return SourceOverview(std::move(s));
    }
  } catch (const Error& e) {
    why = e.what();
  }
  s->build();
  try {
    if (s->cachePath.empty()) throw Error(Error::Kind::Io, why);
    if (identityOf(path) != before) throw Error(Error::Kind::Io, quoted(path) + " changed while it was read");
    makeFolders(overviewCacheDir(options.cacheDir));
    writeCache(s->cachePath, s->built.arrays(), before, s->sampleRate, s->sampleType);
    s->note = why == "no cache yet" ? std::string() : "rebuilt: " + why;
  } catch (const Error& e) {
    s->note = std::string("overview not cached: ") + e.what();
    s->cachePath.clear();
  }
  return SourceOverview(std::move(s));
}

std::string storeOverview(const std::string& path, Ov::WaveformOverview& overview, uint32_t sampleRate,
                          int sampleType, const std::string& cacheDir) {
  if (!overview.configured()) throw Error(Error::Kind::Invalid, "storing an overview that holds nothing");
  const Identity id = identityOf(path);
  const InputFile file = InputFile::open(path);
  if (file.channels() != overview.options().channels || file.frames() != overview.length())
    throw Error(Error::Kind::Invalid, "the overview to store is not of " + quoted(path) + ": " +
                                          std::to_string(overview.options().channels) + " channels of " +
                                          std::to_string(overview.length()) + " samples");
  const std::string cachePath = overviewCachePath(path, cacheDir);
  makeFolders(overviewCacheDir(cacheDir));
  writeCache(cachePath, overview.arrays(), id, sampleRate, sampleType);
  return cachePath;
}

}  // namespace tonebits::files
