// Waveform data files as web editors and peaks.js load them, version 2.
//
// Binary (.dat): a little-endian header of int32 version (2), uint32 flags
// (bit 0 set for 8-bit values, clear for 16-bit), int32 sample rate, int32
// samples per pixel, uint32 length (pixels), int32 channels, then for each
// pixel, for each channel, its minimum and its maximum as int8 or int16.
// JSON (.json): one object with the same fields (version, channels,
// sample_rate, samples_per_pixel, bits, length) and data, the same values
// in the same order.
//
// A writer streams pixels as they are given, so memory stays that of one
// block whatever the length; the file is written through an AtomicFile
// and appears whole at finish(), or not at all.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tonebits/overview/Aud__OverviewQuantise.h"

namespace tonebits::files {
class AtomicFile;
}

namespace cli {

struct PeaksHeader {
  unsigned channels = 1;
  uint32_t sampleRate = 0;
  uint32_t samplesPerPixel = 1;
  Aud::Overview::eResolution bits = Aud::Overview::e16Bit;
  uint32_t length = 0;  // pixels
};

class PeaksWriter {
 public:
  enum class Format { Binary, Json };
  PeaksWriter(const std::string& path, Format format, const PeaksHeader& header);
  ~PeaksWriter();
  // pixels x channels values, pixel-major, as the file orders them.
  void add(const Aud::Overview::Quantised* values, std::size_t pixels);
  // Throws files::Error when fewer or more pixels came than the header's length.
  void finish();

 private:
  void flush();
  std::unique_ptr<tonebits::files::AtomicFile> file_;
  Format format_;
  PeaksHeader header_;
  uint64_t written_ = 0;
  std::string buffer_;
};

}  // namespace cli
