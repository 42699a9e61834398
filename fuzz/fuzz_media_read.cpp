// Arbitrary bytes as a video or music container, read from memory through
// FFmpeg's libraries as the file layer reads them (the plugin, its demuxing,
// decoding, priming and edit-list trimming, the stream table and the
// timecode), out to float and to the stored form, with a seek between.
//
// The first byte picks the stream asked for (the first audio stream, or an
// index 0 to 6); the rest is the file. A file the layer refuses is fine; a
// crash, a leak, undefined behaviour, a read past what was asked, or memory
// sized by a header field is not. Reading stops after a bounded number of
// frames, so a header that claims days of audio costs only its bytes.
//
// Seeds: small files the ffmpeg command-line tool makes at CI time (MOV with
// PCM and a timecode, MP4 with AAC, Matroska with Opus, MPEG-TS with AC-3,
// MXF), which give the mutations real structure to start from.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "files/Error.h"
#include "files/MediaSource.h"
#include "files/SoundFile.h"

namespace {

constexpr std::size_t kMaxFrames = 1 << 16;
constexpr std::size_t kBlock = 1021;  // not a multiple of any codec's frame

void checkAt(bool ok, const char* what, int line) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_media_read.cpp:%d: expectation failed: %s\n", line, what);
  std::abort();
}
#define check(ok) checkAt((ok), #ok, __LINE__)

void readAll(tonebits::files::MediaSource& media, bool raw) {
  const unsigned channels = media.channels();
  std::vector<float> floats(kBlock * channels);
  std::vector<unsigned char> bytes;
  const std::size_t stride = raw ? media.metadata().getBytesPerSample() * channels : 0;
  if (raw) bytes.resize(kBlock * stride);
  std::size_t total = 0;
  for (std::size_t n; total < kMaxFrames; total += n) {
    n = raw ? media.readRaw(bytes.data(), kBlock) : media.readFloat(floats.data(), kBlock);
    check(n <= kBlock);
    if (n == 0) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1 || !tonebits::files::mediaSourceBuilt()) return 0;
  const int stream = data[0] % 8 == 7 ? -1 : data[0] % 8;
  try {
    auto media = tonebits::files::openMediaSourceMemory(data + 1, size - 1, stream);
    check(media != nullptr);
    const unsigned channels = media->channels();
    check(channels >= 1 && channels <= tonebits::files::kMaxFileChannels);
    check(media->sampleRate() >= 1);
    (void)media->containerName();
    (void)media->codingName();
    (void)media->timecode();
    (void)media->hasVideo();
    const bool raw = media->raw();
    readAll(*media, raw);
    // Back to a frame the header names, then on to the end again.
    media->seek(media->frames() / 3);
    readAll(*media, raw);
    (void)media->damagedPackets();
  } catch (const tonebits::files::Error&) {
  }
  return 0;
}
