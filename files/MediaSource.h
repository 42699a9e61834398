// How InputFile reaches the audio of video containers (MediaInput.h) without
// making every program that links the file layer load FFmpeg's libraries.
//
// FFmpeg's libraries bring a hundred-odd codec libraries with them, and the
// dynamic loader resolves them all before main: a quarter of a second at
// every start of every program, whether it ever opens a video file or not.
// So MediaInput lives in a plugin, libtonebits-media, beside the file
// layer's own library, loaded the first time a file needs it.
//
// MediaSource is the plugin's side, the same calls as MediaInput's. The open
// functions throw MediaInput's errors, and NotAudio when the layer was built
// without FFmpeg's libraries or the plugin cannot be loaded (saying which).
// Loading is thread-safe and happens once.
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

class MediaSource {
 public:
  virtual ~MediaSource() = default;

  virtual const std::vector<AudioStreamInfo>& streams() const = 0;
  virtual int stream() const = 0;
  virtual std::string containerName() const = 0;
  virtual std::string codingName() const = 0;
  virtual unsigned channels() const = 0;
  virtual uint32_t sampleRate() const = 0;
  virtual uint64_t frames() const = 0;
  virtual bool raw() const = 0;
  virtual const Aud::Metadata& metadata() const = 0;
  virtual std::optional<MediaTimecode> timecode() const = 0;
  virtual bool hasVideo() const = 0;
  virtual std::size_t readRaw(unsigned char* dst, std::size_t frames) = 0;
  virtual std::size_t readFloat(float* dst, std::size_t frames) = 0;
  virtual void seek(uint64_t frame) = 0;
  virtual uint64_t damagedPackets() const = 0;
};

// True when the layer was built with FFmpeg's libraries (the plugin is then
// loaded by the first open).
bool mediaSourceBuilt() noexcept;
std::unique_ptr<MediaSource> openMediaSource(const std::string& path, int stream);
// Reads size bytes at data, kept by the caller while the source is open.
std::unique_ptr<MediaSource> openMediaSourceMemory(const unsigned char* data, std::size_t size, int stream);

}  // namespace tonebits::files

// The plugin's entry points, looked up by name. Each returns a new source
// or throws.
extern "C" {
using TonebitsMediaOpen = tonebits::files::MediaSource* (*)(const char* path, int stream);
using TonebitsMediaOpenMemory = tonebits::files::MediaSource* (*)(const unsigned char* data, std::size_t size,
                                                                  int stream);
}
