// The media plugin's entry points: MediaInput behind the MediaSource calls.
#include <memory>

#include "files/MediaInput.h"
#include "files/MediaSource.h"

namespace tonebits::files {
namespace {

// Puts MediaInput behind the MediaSource interface that the loading side reaches through dlsym;
// every call forwards unchanged to in_, so results and errors are MediaInput's own.
class PluginSource final : public MediaSource {
 public:
  // Takes ownership, so the source lives exactly as long as the input it wraps.
  explicit PluginSource(std::unique_ptr<MediaInput> in) : in_(std::move(in)) {}

  const std::vector<AudioStreamInfo>& streams() const override { return in_->streams(); }
  int stream() const override { return in_->stream(); }
  std::string containerName() const override { return in_->containerName(); }
  std::string codingName() const override { return in_->codingName(); }
  unsigned channels() const override { return in_->channels(); }
  uint32_t sampleRate() const override { return in_->sampleRate(); }
  uint64_t frames() const override { return in_->frames(); }
  bool raw() const override { return in_->raw(); }
  const Aud::Metadata& metadata() const override { return in_->metadata(); }
  std::optional<MediaTimecode> timecode() const override { return in_->timecode(); }
  bool hasVideo() const override { return in_->hasVideo(); }
  std::size_t readRaw(unsigned char* dst, std::size_t frames) override { return in_->readRaw(dst, frames); }
  std::size_t readFloat(float* dst, std::size_t frames) override { return in_->readFloat(dst, frames); }
  void seek(uint64_t frame) override { in_->seek(frame); }
  uint64_t damagedPackets() const override { return in_->damagedPackets(); }

 private:
  std::unique_ptr<MediaInput> in_;
};

}  // namespace
}  // namespace tonebits::files

// Ownership passes to the caller, which holds the result in a unique_ptr at
// once.
extern "C" __attribute__((visibility("default"))) tonebits::files::MediaSource* tonebits_media_open(
    const char* path, int stream) {
  using namespace tonebits::files;
  // If MediaInput::open throws, the exception leaves before make_unique runs, so nothing is
  // allocated. Otherwise release() hands the raw pointer across the C boundary, and the caller's
  // unique_ptr<MediaSource> deletes it through the virtual destructor.
  return std::make_unique<PluginSource>(MediaInput::open(path, stream)).release();
}

extern "C" __attribute__((visibility("default"))) tonebits::files::MediaSource* tonebits_media_open_memory(
    const unsigned char* data, std::size_t size, int stream) {
  using namespace tonebits::files;
  // Same as tonebits_media_open, but the bytes at data must stay valid for as long as the returned
  // source is used.
  return std::make_unique<PluginSource>(MediaInput::openMemory(data, size, stream)).release();
}
