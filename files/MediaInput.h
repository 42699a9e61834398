// The audio of the containers a video editor receives (MOV, MP4, M4A, MXF,
// MKV and WebM, MPEG-TS, MP3 where libsndfile lacks it), through FFmpeg's
// demuxers and decoders. InputFile falls back to it for what libsndfile does
// not read; nothing outside the file layer uses it directly, and no header
// reaches FFmpeg's.
//
// One audio stream is read, the first unless asked for another. Its samples
// start and end where a player of the clip would have them:
//   - encoder priming (AAC's 1024 or 2112 frames, Opus pre-skip, an
//     iTunSMPB tag where no edit list says it) is dropped;
//   - an MP4/MOV edit list's media time is the first frame and its segment
//     duration the length (FFmpeg itself decodes the whole last packet);
//   - against a video stream's first frame, audio that starts later is led
//     in with silence and audio that starts sooner is cut, so that frame 0 of
//     the audio is the picture's frame 0.
// frames() is that length, exact before the first read: from the container
// where it states it to the sample (MOV, MP4, MXF), otherwise from a pass
// over the packets at opening (demuxed, not decoded).
//
// PCM streams give their packets' bytes as stored (readRaw), without a
// decoder; the form is metadata(). Every other coding is decoded by FFmpeg
// and its samples converted by the library's block conversions to
// interleaved floats (readFloat); FFmpeg's resampler is never used.
//
// A packet the decoder refuses is counted (damagedPackets) and its frames
// given as silence, so that what follows stays in place; so is a gap in the
// stream's timestamps of more than half a packet (packets a transport stream
// lost, the parser resuming beyond them), up to 10 s.
//
// A decoder's own delay (Opus pre-skip where no packet states it, as in
// Matroska) is not among frames(), and the start against the video counts
// from the first frame after it.
//
// timecode() is the container's start timecode with its frame rate in
// lowest terms; InputFile::carriedChunks stamps it into what is written
// (ImportStamp.h).
//
// Errors (files::Error): NotAudio for a file FFmpeg cannot open or that has
// no audio stream; Invalid for a stream number that is not an audio stream;
// Unsupported for a coding FFmpeg cannot decode, 0 or more than
// kMaxFileChannels channels, or a rate outside 1 Hz to 768 kHz. Memory is what one packet and one
// decoded frame need, whatever the headers claim.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/SoundFile.h"
#include "tonebits/foundation/Aud__Metadata.h"

namespace tonebits::files {

class MediaInput {
 public:
  // True when the layer was built with FFmpeg.
  static bool available() noexcept;
  // stream: the container's stream index, or -1 for the first audio stream.
  static std::unique_ptr<MediaInput> open(const std::string& path, int stream);
  // Reads size bytes at data, kept by the caller while the input is open.
  static std::unique_ptr<MediaInput> openMemory(const unsigned char* data, std::size_t size, int stream);
  ~MediaInput();

  const std::vector<AudioStreamInfo>& streams() const;
  int stream() const;  // the index of the stream read
  std::string containerName() const;
  std::string codingName() const;
  unsigned channels() const;
  uint32_t sampleRate() const;
  uint64_t frames() const;
  bool raw() const;
  const Aud::Metadata& metadata() const;
  std::optional<MediaTimecode> timecode() const;
  // True when a video stream (not a cover picture) is beside the audio.
  bool hasVideo() const;

  std::size_t readRaw(unsigned char* dst, std::size_t frames);
  std::size_t readFloat(float* dst, std::size_t frames);
  void seek(uint64_t frame);
  uint64_t damagedPackets() const;

  struct Impl;

 private:
  explicit MediaInput(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;  // never null
};

}  // namespace tonebits::files
