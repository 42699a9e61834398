/*
 * Streams peaks to one file in the binary or JSON waveform data format, version 2. The constructor
 * puts the header in buffer_. add appends each pixel's values and writes buffer_ out whenever it
 * reaches 64 KiB. finish checks that the pixels added match the header's length, closes the JSON,
 * writes the rest and commits the atomic file. Calls go constructor, add any number of times, then
 * finish once.
 */
#include "reports/PeaksData.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "files/AtomicFile.h"
#include "files/Error.h"

namespace cli {

namespace {

constexpr std::size_t kFlushBytes = 1 << 16;

// Little-endian: 2 becomes the bytes 02 00 00 00.
void putLE(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
}

void putNumber(std::string& out, long long v) {
  char text[24];
  const auto r = std::to_chars(text, text + sizeof text, v);
  out.append(text, r.ptr);
}

}  // namespace

PeaksWriter::PeaksWriter(const std::string& path, Format format, const PeaksHeader& header)
    : file_(std::make_unique<tonebits::files::AtomicFile>(path)), format_(format), header_(header) {
  if (format_ == Format::Binary) {
    putLE(buffer_, 2);
    // Flags word: 1 for 8-bit values, 0 for 16-bit.
    putLE(buffer_, header.bits == Aud::Overview::e8Bit ? 1u : 0u);
    putLE(buffer_, header.sampleRate);
    putLE(buffer_, header.samplesPerPixel);
    putLE(buffer_, header.length);
    putLE(buffer_, header.channels);
  } else {
    buffer_ += "{\"version\":2,\"channels\":";
    putNumber(buffer_, header.channels);
    buffer_ += ",\"sample_rate\":";
    putNumber(buffer_, header.sampleRate);
    buffer_ += ",\"samples_per_pixel\":";
    putNumber(buffer_, header.samplesPerPixel);
    buffer_ += ",\"bits\":";
    putNumber(buffer_, int(header.bits));
    buffer_ += ",\"length\":";
    putNumber(buffer_, header.length);
    buffer_ += ",\"data\":[";
  }
}

PeaksWriter::~PeaksWriter() = default;

void PeaksWriter::add(const Aud::Overview::Quantised* values, std::size_t pixels) {
  const std::size_t n = pixels * header_.channels;
  for (std::size_t i = 0; i < n; ++i) {
    const Aud::Overview::Quantised q = values[i];
    if (format_ == Format::Binary) {
      if (header_.bits == Aud::Overview::e8Bit) {
        buffer_ += char(int8_t(q.min));
        buffer_ += char(int8_t(q.max));
      } else {
        for (const int16_t v : {q.min, q.max}) {
          // Low byte first: -2 is 0xFFFE and is written FE FF.
          buffer_ += char(uint16_t(v) & 0xFF);
          buffer_ += char(uint16_t(v) >> 8);
        }
      }
    } else {
      // A comma goes before every value but the first of the whole file; written_ carries that
      // across calls.
      if (written_ != 0 || i != 0) buffer_ += ',';
      putNumber(buffer_, q.min);
      buffer_ += ',';
      putNumber(buffer_, q.max);
    }
    if (buffer_.size() >= kFlushBytes) flush();
  }
  written_ += pixels;
}

void PeaksWriter::flush() {
  const char* p = buffer_.data();
  std::size_t left = buffer_.size();
  while (left != 0) {
    // Retries on EINTR and loops over partial writes; any other failure, or a write of nothing,
    // raises an Io error.
    const ssize_t n = ::write(file_->fd(), p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      throw tonebits::files::Error(
          tonebits::files::Error::Kind::Io,
          tonebits::files::quoted(file_->path()) + ": cannot write: " + std::strerror(errno));
    p += n;
    left -= std::size_t(n);
  }
  buffer_.clear();
}

void PeaksWriter::finish() {
  // A short count would leave the header's length wrong, so finish raises before the file is
  // committed.
  if (written_ != header_.length)
    throw tonebits::files::Error(tonebits::files::Error::Kind::Invalid,
                                 tonebits::files::quoted(file_->path()) + ": " + std::to_string(written_) +
                                     " pixels written of " + std::to_string(header_.length));
  if (format_ == Format::Json) buffer_ += "]}\n";
  flush();
  file_->commit();
}

}  // namespace cli
