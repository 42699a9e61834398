// Arbitrary bytes as a sound file, through the tool's reading path: the
// file layer over libsndfile (virtual I/O on the bytes), the interleaver and
// the conversions, out to planar float blocks and to integer planes.
//
// The same bytes are then opened as a real file is (an anonymous in-memory
// file named through /proc, so the descriptor path, its fstat and the
// truncation check against the bytes present on the descriptor all run),
// strictly (truncation refused) and read; the two openings must agree on
// what the file is and on what its header claims.
//
// A file the layer refuses is fine; a crash, a leak, undefined behaviour or
// an allocation sized by a header field is not. Reading stops after a
// bounded number of frames so that a header claiming hours of audio in a
// few bytes costs no more than the bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "files/AudioIO.h"
#include "files/Error.h"
#include "files/SoundFile.h"

namespace {

constexpr std::size_t kMaxFrames = 1 << 18;

// Names the broken expectation before aborting, so a crash found in CI says
// which agreement failed without a debugger.
void checkAt(bool ok, const char* what, int line) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_file_read.cpp:%d: expectation failed: %s\n", line, what);
  std::abort();
}
#define check(ok) checkAt((ok), #ok, __LINE__)

void readFloats(tonebits::files::PlanarReader& reader) {
  tonebits::files::PlanarBlock block(reader.channels(), 4093);  // not a multiple of the reader's block
  std::size_t total = 0;
  for (std::size_t n; total < kMaxFrames && (n = reader.read(block)) > 0;) {
    check(n <= block.capacity());
    total += n;
  }
  check(total <= reader.frames());
}

void readIntegers(tonebits::files::PlanarReader& reader) {
  tonebits::files::IntegerPlanes planes;
  std::size_t total = 0;
  for (std::size_t n; total < kMaxFrames && (n = reader.readIntegers(planes)) > 0;) {
    check(planes.size() == reader.channels() && planes[0].size() == n);
    total += n;
  }
}

// The bytes as a file on a descriptor, closed with its owner.
class MemoryFile {
 public:
  MemoryFile(const uint8_t* data, std::size_t size) : fd_(memfd_create("fuzz_file_read", MFD_CLOEXEC)) {
    for (std::size_t done = 0; fd_ >= 0 && done < size;) {
      const ssize_t n = write(fd_, data + done, size - done);
      if (n <= 0) std::abort();
      done += static_cast<std::size_t>(n);
    }
  }
  ~MemoryFile() {
    if (fd_ >= 0) close(fd_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  bool ok() const { return fd_ >= 0; }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

struct Described {
  unsigned channels;
  uint32_t rate;
  uint64_t frames;
  std::optional<uint64_t> claimed;
  bool raw;
};

std::optional<Described> describe(const tonebits::files::InputFile& file) {
  if (file.viaMedia()) return std::nullopt;  // FFmpeg reads a path and memory differently
  return Described{file.channels(), file.sampleRate(), file.frames(), file.claimedFrames(), file.raw()};
}

// Opens the bytes as a real file: what the memory opening said, the real one
// must say too; a strict reader refuses or reads what it is given.
void readAsFile(const uint8_t* data, std::size_t size, const std::optional<Described>& fromMemory) {
  const MemoryFile file(data, size);
  if (!file.ok()) return;
  try {
    const tonebits::files::InputFile in = tonebits::files::InputFile::open(file.path());
    const auto real = describe(in);
    if (real && fromMemory) {
      check(real->channels == fromMemory->channels && real->rate == fromMemory->rate);
      check(real->frames == fromMemory->frames && real->claimed == fromMemory->claimed);
      check(real->raw == fromMemory->raw);
    }
    tonebits::files::PlanarReader strict(file.path(), false);
    check(!strict.truncated());
    readFloats(strict);
  } catch (const tonebits::files::Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::optional<Described> fromMemory;
  try {
    tonebits::files::InputFile file = tonebits::files::InputFile::openMemory(data, size);
    fromMemory = describe(file);
    check(file.channels() >= 1 && file.channels() <= tonebits::files::kMaxFileChannels);
    (void)file.containerName();
    (void)file.codingName();
    (void)file.broadcastInfo();
    (void)file.carriedChunks();
    tonebits::files::PlanarReader reader(std::move(file), true);
    readFloats(reader);
    if (reader.integer()) {
      tonebits::files::PlanarReader again(tonebits::files::InputFile::openMemory(data, size), true);
      readIntegers(again);
    }
    tonebits::files::PlanarBlock tail(reader.channels(), 64);
    reader.readAt(reader.frames() > 64 ? reader.frames() - 64 : 0, tail, 64);
  } catch (const tonebits::files::Error&) {
  }
  readAsFile(data, size, fromMemory);
  return 0;
}
