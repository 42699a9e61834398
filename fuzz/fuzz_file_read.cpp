// Arbitrary bytes as a sound file, through the tool's reading path: the
// file layer over libsndfile (virtual I/O on the bytes), the interleaver and
// the conversions, out to planar float blocks and to integer planes.
//
// A file the layer refuses is fine; a crash, a leak, undefined behaviour or
// an allocation sized by a header field is not. Reading stops after a
// bounded number of frames so that a header claiming hours of audio in a
// few bytes costs no more than the bytes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "files/AudioIO.h"
#include "files/Error.h"
#include "files/SoundFile.h"

namespace {

constexpr std::size_t kMaxFrames = 1 << 18;

void check(bool ok) {
  if (!ok) std::abort();
}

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  try {
    tonebits::files::InputFile file = tonebits::files::InputFile::openMemory(data, size);
    check(file.channels() >= 1 && file.channels() <= 32);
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
  return 0;
}
