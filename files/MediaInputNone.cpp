// The file layer built without FFmpeg's libraries: no container beyond
// libsndfile's is read, and InputFile says so through its own refusal.
#include "files/Error.h"
#include "files/MediaInput.h"

namespace tonebits::files {

// Covers builds without FFmpeg: both open functions throw NotAudio through absent(), and since the
// constructor is private and only reached from open, no MediaInput object is made here. The
// accessors give empty names, zero counts and empty references. Impl is empty but still defined,
// along with the constructor and destructor, so the header's unique_ptr<Impl> member has a
// complete type where it is destroyed.
struct MediaInput::Impl {};

MediaInput::MediaInput(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MediaInput::~MediaInput() = default;

// Constant false in this build, whatever file is asked about.
bool MediaInput::available() noexcept { return false; }

namespace {
// Throws the same kind as for a file FFmpeg cannot open, with the name quoted and the reason
// given.
[[noreturn]] void absent(const std::string& name) {
  throw Error(Error::Kind::NotAudio,
              quoted(name) + ": built without FFmpeg's libraries, which read video containers");
}
}  // namespace

// The stream argument is unnamed since no stream is ever chosen; openMemory has no path, so its
// message names "(memory)".
std::unique_ptr<MediaInput> MediaInput::open(const std::string& path, int) { absent(path); }
std::unique_ptr<MediaInput> MediaInput::openMemory(const unsigned char*, std::size_t, int) {
  absent("(memory)");
}

// A function-local static lets this return a reference that stays valid after the call; it is
// empty, like the zero counts below.
const std::vector<AudioStreamInfo>& MediaInput::streams() const {
  static const std::vector<AudioStreamInfo> none;
  return none;
}
int MediaInput::stream() const { return -1; }
std::string MediaInput::containerName() const { return {}; }
std::string MediaInput::codingName() const { return {}; }
unsigned MediaInput::channels() const { return 0; }
uint32_t MediaInput::sampleRate() const { return 0; }
uint64_t MediaInput::frames() const { return 0; }
bool MediaInput::raw() const { return false; }
const Aud::Metadata& MediaInput::metadata() const {
  static const Aud::Metadata none;
  return none;
}
std::optional<MediaTimecode> MediaInput::timecode() const { return std::nullopt; }
bool MediaInput::hasVideo() const { return false; }
std::size_t MediaInput::readRaw(unsigned char*, std::size_t) { return 0; }
std::size_t MediaInput::readFloat(float*, std::size_t) { return 0; }
void MediaInput::seek(uint64_t) {}
uint64_t MediaInput::damagedPackets() const { return 0; }

}  // namespace tonebits::files
