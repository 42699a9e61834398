/*
 * Mends the sizes in the header of a cut-short WAVE, RF64 or BW64 file in place. File wraps a
 * descriptor with pread/pwrite and takes the size at open; every scan here is bounded by that
 * size, and truncate updates it. repairTake checks the signature, then finds the fmt and data
 * chunk headers with walk, falling back to search. chunksToEnd decides whether the stated data
 * size stands; otherwise the data becomes the whole blocks present. The header is then compared
 * with what it should state and, unless dryRun, rewritten and fsynced.
 */
#include "files/TakeRepair.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "files/Error.h"
#include "files/SoundFile.h"

namespace tonebits::files {

namespace {

// The 32-bit size RF64 writes in the RIFF and data fields when the real size is in ds64; also the
// largest riffSize plain WAVE can state.
constexpr uint32_t kAll = 0xFFFFFFFFu;
// Bounds search: 1 MiB from the file's start.
constexpr std::size_t kSearchBytes = 1 << 20;

// RIFF fields are little-endian; these read and write them byte by byte.
uint32_t get32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t get64(const unsigned char* p) { return get32(p) | uint64_t(get32(p + 4)) << 32; }
uint16_t get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void le32(unsigned char* at, uint32_t x) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(x >> (8 * i));
}
void le64(unsigned char* at, uint64_t x) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(x >> (8 * i));
}

// A byte outside printable ASCII in an id means the chain of chunks has broken.
bool isId(const unsigned char* p) {
  return std::all_of(p, p + 4, [](unsigned char c) { return c >= 0x20 && c <= 0x7e; });
}

class File {
 public:
  // A dry run opens read-only. A directory or pipe is refused as Io.
  File(const std::string& path, bool write) : path_(path) {
    fd_ = UniqueFd(::open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC));
    if (fd_.get() < 0)
      throw Error(Error::Kind::Io, "cannot open " + quoted(path) + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode))
      throw Error(Error::Kind::Io, quoted(path) + " is not a regular file");
    size_ = static_cast<uint64_t>(st.st_size);
  }
  uint64_t size() const { return size_; }
  // Up to n bytes at offset; fewer at the end of the file.
  std::size_t read(uint64_t offset, unsigned char* dst, std::size_t n) const {
    // pread may return fewer bytes than asked, so it loops; EINTR is retried, and 0 ends the loop
    // early at the end of the file.
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::pread(fd_.get(), dst + got, n - got, static_cast<off_t>(offset + got));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) throw Error(Error::Kind::Io, "cannot read " + quoted(path_) + ": " + std::strerror(errno));
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    return got;
  }
  void write(uint64_t offset, const unsigned char* src, std::size_t n) {
    while (n > 0) {
      // A return of 0 would loop forever, so it is refused like an error.
      const ssize_t w = ::pwrite(fd_.get(), src, n, static_cast<off_t>(offset));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) throw Error(Error::Kind::Io, "cannot write " + quoted(path_) + ": " + std::strerror(errno));
      src += w;
      n -= static_cast<std::size_t>(w);
      offset += static_cast<uint64_t>(w);
    }
  }
  void truncate(uint64_t size) {
    if (::ftruncate(fd_.get(), static_cast<off_t>(size)) != 0)
      throw Error(Error::Kind::Io, "cannot cut " + quoted(path_) + ": " + std::strerror(errno));
    size_ = size;
  }
  void flush() {
    if (::fsync(fd_.get()) != 0)
      throw Error(Error::Kind::Io, "cannot flush " + quoted(path_) + ": " + std::strerror(errno));
  }

 private:
  std::string path_;
  UniqueFd fd_;
  uint64_t size_ = 0;
};

struct Layout {
  uint64_t fmt = 0, data = 0;  // offsets of the chunks' headers
};

// The chunks in order from byte 12; nothing when a size breaks the chain.
std::optional<Layout> walk(const File& f) {
  // Starts at 12, after "RIFF", its size and "WAVE". Each chunk advances 8 + size + a pad byte
  // when the size is odd: size 17 moves 26. The data chunk's own size is never used here, since a
  // crash leaves that one wrong.
  Layout l;
  bool fmt = false;
  uint64_t pos = 12;
  unsigned char h[8];
  while (pos + 8 <= f.size()) {
    if (f.read(pos, h, 8) < 8 || !isId(h)) return std::nullopt;
    if (!std::memcmp(h, "fmt ", 4)) {
      l.fmt = pos;
      fmt = true;
    }
    if (!std::memcmp(h, "data", 4)) {
      // A data chunk before any fmt chunk counts as a broken walk.
      if (!fmt) return std::nullopt;
      l.data = pos;
      return l;
    }
    const uint64_t size = get32(h + 4);
    pos += 8 + size + (size & 1);
  }
  return std::nullopt;
}

std::optional<Layout> search(const File& f) {
  // head is shrunk to the bytes actually read.
  std::vector<unsigned char> head(std::min<uint64_t>(f.size(), kSearchBytes));
  head.resize(f.read(0, head.data(), head.size()));
  Layout l;
  bool fmt = false;
  // Chunks start at even offsets, so only those are tried.
  for (std::size_t pos = 12; pos + 8 <= head.size(); pos += 2) {
    if (!fmt && !std::memcmp(&head[pos], "fmt ", 4)) {
      const uint32_t size = get32(&head[pos + 4]);
      // A fmt size outside 16 to 256 is taken as a stray match in sample data.
      if (size >= 16 && size <= 256) {
        l.fmt = pos;
        fmt = true;
      }
    } else if (fmt && !std::memcmp(&head[pos], "data", 4)) {
      l.data = pos;
      return l;
    }
  }
  return std::nullopt;
}

// True when chunks run from pos to the file's end (a last pad byte may be
// missing).
bool chunksToEnd(const File& f, uint64_t pos) {
  unsigned char h[8];
  while (pos + 8 <= f.size()) {
    if (f.read(pos, h, 8) < 8 || !isId(h)) return false;
    const uint64_t size = get32(h + 4);
    pos += 8 + size + (size & 1);
  }
  // pos == size + 1 when the file ends one pad byte short.
  return pos == f.size() || pos == f.size() + 1;
}

}  // namespace

TakeRepair repairTake(const std::string& path, bool dryRun) {
  File f(path, !dryRun);
  const std::string who = quoted(path);
  unsigned char riff[12];
  if (f.read(0, riff, 12) < 12 || std::memcmp(riff + 8, "WAVE", 4) != 0 ||
      (std::memcmp(riff, "RIFF", 4) && std::memcmp(riff, "RF64", 4) && std::memcmp(riff, "BW64", 4)))
    throw Error(Error::Kind::NotAudio, who + " is not a WAVE or RF64 file");
  const bool wasRf64 = std::memcmp(riff, "RIFF", 4) != 0;
  // The first chunk's header and 28 bytes: a ds64's RIFF size, data size, sample count and table
  // length, in that order.
  unsigned char first[8 + 28];
  const bool hasFirst = f.read(12, first, sizeof first) == sizeof first;
  if (wasRf64 && !(hasFirst && !std::memcmp(first, "ds64", 4) && get32(first + 4) >= 28))
    throw Error(Error::Kind::NotAudio, who + " is RF64 with no ds64 chunk first");

  std::optional<Layout> layout = walk(f);
  if (!layout) layout = search(f);
  if (!layout) throw Error(Error::Kind::NotAudio, who + " has no fmt and data chunks to find");
  unsigned char fmt[16];
  // Channels are at byte 2, the rate at 4 and the block size at 12 of the fmt body.
  if (f.read(layout->fmt + 8, fmt, 16) < 16)
    throw Error(Error::Kind::NotAudio, who + " ends in its fmt chunk");
  TakeRepair r;
  r.channels = get16(fmt + 2);
  r.sampleRate = get32(fmt + 4);
  r.blockAlign = get16(fmt + 12);
  if (r.channels == 0 || r.blockAlign == 0)
    throw Error(Error::Kind::NotAudio, who + " has a fmt chunk with no channels or no block size");

  unsigned char dataHead[8];
  f.read(layout->data, dataHead, 8);
  const uint64_t dataStart = layout->data + 8;
  // Throwing here also keeps the unchecked read of dataHead from being used when it came up short.
  if (dataStart > f.size()) throw Error(Error::Kind::NotAudio, who + " ends in its data chunk's header");
  const uint64_t present = f.size() - dataStart;
  const uint32_t field = get32(dataHead + 4);
  // An RF64 data field of 0xFFFFFFFF defers to the ds64 data size, at first + 16.
  r.claimed = wasRf64 && field == kAll ? get64(first + 8 + 8) : field;
  // With 1000 bytes present, a claim of 900 stands if a 92-byte LIST chunk (8 + 92) follows it to
  // the end. A claim that does not stand leaves 1003 bytes with blockAlign 4 as 1000 data bytes
  // and 3 cut.
  const bool stands = *r.claimed <= present && chunksToEnd(f, dataStart + *r.claimed + (*r.claimed & 1));
  if (stands) {
    r.dataBytes = *r.claimed;
  } else {
    r.dataBytes = present / r.blockAlign * r.blockAlign;
    r.cutBytes = present - r.dataBytes;
  }
  const uint64_t end = stands ? f.size() : dataStart + r.dataBytes;
  // The RIFF size counts everything after its own 8 bytes.
  const uint64_t riffSize = end - 8;
  const bool needRf64 = wasRf64 || riffSize > kAll;
  r.rf64 = needRf64;

  // The header as it should read, against what it says.
  const bool pcm = get16(fmt) == 1 || get16(fmt) == 3 || get16(fmt) == 0xFFFE;
  if (needRf64) {
    // A JUNK of 28 becomes the ds64 whole. One of 36 or more keeps size − 36 after the ds64 and a
    // new 8-byte JUNK header. A JUNK of 52 leaves 16; sizes 29 to 35 could not hold that header
    // and are refused.
    uint64_t junk = 0;  // bytes of the JUNK chunk left after a new ds64
    if (!wasRf64) {
      const uint32_t size = hasFirst ? get32(first + 4) : 0;
      if (!hasFirst || std::memcmp(first, "JUNK", 4) || !(size == 28 || size >= 36))
        throw Error(
            Error::Kind::Unsupported,
            who + " holds more than a WAVE file can state, with no JUNK chunk at its start to turn RF64");
      if (size > 28) junk = size - 36;
    }
    unsigned char ds64[28];
    // Starting from the stored bytes lets an already correct ds64 compare equal below.
    std::memcpy(ds64, first + 8, 28);
    le64(ds64, riffSize);
    le64(ds64 + 8, r.dataBytes);
    if (pcm) le64(ds64 + 16, r.frames());
    // A JUNK turned ds64 states no table entries.
    if (!wasRf64) le32(ds64 + 24, 0);
    r.changed = !wasRf64 || std::memcmp(ds64, first + 8, 28) != 0 || get32(riff + 4) != kAll ||
                field != kAll || !stands;
    // Cut first, then ds64 and its header, the data size and the RIFF header, then fsync.
    if (r.changed && !dryRun) {
      if (!stands) f.truncate(end);
      f.write(20, ds64, 28);
      if (!wasRf64) {
        unsigned char h[8] = {'d', 's', '6', '4', 28, 0, 0, 0};
        f.write(12, h, 8);
        if (get32(first + 4) > 28) {
          unsigned char j[8] = {'J', 'U', 'N', 'K', 0, 0, 0, 0};
          le32(j + 4, static_cast<uint32_t>(junk));
          f.write(12 + 8 + 28, j, 8);
        }
      }
      unsigned char all[4] = {0xFF, 0xFF, 0xFF, 0xFF};
      f.write(layout->data + 4, all, 4);
      unsigned char h[8] = {'R', 'F', '6', '4', 0xFF, 0xFF, 0xFF, 0xFF};
      // Keeps the stored "RF64" or "BW64" id.
      if (wasRf64) std::memcpy(h, riff, 4);  // BW64 stays BW64
      f.write(0, h, 8);
      f.flush();
    }
  } else {
    // Here riffSize fits 32 bits and dataBytes is smaller, so the casts below lose nothing.
    r.changed = get32(riff + 4) != riffSize || field != r.dataBytes || !stands;
    if (r.changed && !dryRun) {
      if (!stands) f.truncate(end);
      unsigned char size[4];
      le32(size, static_cast<uint32_t>(r.dataBytes));
      f.write(layout->data + 4, size, 4);
      le32(size, static_cast<uint32_t>(riffSize));
      f.write(4, size, 4);
      f.flush();
    }
  }
  return r;
}

}  // namespace tonebits::files
