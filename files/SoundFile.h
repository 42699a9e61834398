// Sound files through libsndfile: every container and coding it reads, and
// the containers the layer writes.
//
// InputFile opens a file (or bytes in memory) and says how to read it. PCM
// and float data are read as the bytes stored (readRaw), in the order
// rawNeedsSwap() says, for the library's own interleaver and conversions;
// every other coding (FLAC, Vorbis, Opus, µ-law, A-law, ADPCM, big-endian
// doubles) is decoded by libsndfile to interleaved floats (readFloat).
// Memory is what the caller's blocks need; nothing is sized by a header.
//
// Refused at open with an Error, with libsndfile's message where it has one:
//   Io           a missing or unreadable file, a directory, a pipe
//   NotAudio     not a file libsndfile recognises, or malformed
//   Unsupported  a coding it cannot decode; 0 or more than kMaxFileChannels
//                channels (libsndfile itself refuses more as NotAudio); a
//                rate outside 1 Hz to 768 kHz
// A data chunk that claims more than the file holds, and a read that ends
// before frames(), are truncation (Truncated) for the caller to refuse or
// accept.
//
// Containers libsndfile does not read (MOV, MP4, M4A, MXF, MKV and WebM,
// MPEG-TS, and MP3 where libsndfile lacks it) are read through FFmpeg's
// libraries where the layer was built with them (MediaInput.h, loaded as a
// plugin by MediaSource.h the first time a file needs it): one audio
// stream of the file, the first unless open is given another's index, with
// its priming, edit list and start against the video applied. Every audio
// stream is listed by streams(). A stream index that names no audio stream
// is refused as Invalid; a file with no audio stream as NotAudio. Packets
// the decoder refuses are given as silence and counted (damagedPackets).
//
// OutputFile writes through an AtomicFile. The container is chosen before
// the first byte, from the frame count: WAVE, or RF64 when the data would
// pass what a 32-bit RIFF size can hold. Float samples are written as the
// bytes given, never clamped: IEEE float (format 3, with its fact chunk) in
// WAVE, RF64 and W64, extensible where there are more than two channels or a
// channel layout; 'fl32' and 'fl64' in AIFF-C; float PCM in CAF. FLAC holds
// integers only and is refused for them (Invalid).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files/AtomicFile.h"
#include "tonebits/foundation/Aud__Metadata.h"

namespace tonebits::files {
// The most channels a file the layer reads or writes holds: libsndfile's
// own limit.
inline constexpr unsigned kMaxFileChannels = 1024;
}  // namespace tonebits::files

// libsndfile's handle, as its header names it; the header itself stays in
// the layer's sources.
typedef struct sf_private_tag SNDFILE;

namespace tonebits::files {

struct SndfileCloser {
  void operator()(SNDFILE* file) const noexcept;
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

// A file descriptor, closed with its owner.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~UniqueFd();
  int get() const { return fd_; }
  // Forgets a descriptor closed elsewhere.
  void release() noexcept { fd_ = -1; }

 private:
  int fd_ = -1;
};

// Chunks carried from an input to an output unchanged.
struct CarriedChunks {
  std::vector<unsigned char> bext;  // the bext chunk's bytes; empty if none
  std::vector<unsigned char> ixml;  // the iXML chunk's bytes; empty if none
  std::vector<int> channelMap;      // speaker position per channel (SpeakerLayout.h); empty if unstated
};

// The broadcast fields a person reads.
struct BroadcastInfo {
  std::string description, originator, originatorReference, date, time;
  uint64_t timeReference = 0;  // samples since midnight
};

// One audio stream of a file.
struct AudioStreamInfo {
  int index = 0;  // the container's stream number
  std::string codec;
  unsigned channels = 0;
  std::string layout;  // e.g. "stereo", "5.1"; empty if unstated
  uint32_t rate = 0;
  std::string language, title;           // empty if unstated
  double start = -1.0, duration = -1.0;  // seconds; -1 if unknown
};

// A start timecode a container carries (a tmcd track, a material package).
struct MediaTimecode {
  std::string text;  // HH:MM:SS:FF, ';' before FF when drop-frame
  unsigned fpsNum = 0, fpsDen = 1;
  bool dropFrame = false;
  uint64_t frames = 0;   // video frames since midnight
  uint64_t samples = 0;  // the same instant in samples of the stream read
};

struct MemoryBytes;      // what openMemory reads
struct DescriptorBytes;  // what open reads
class MediaSource;

class InputFile {
 public:
  // stream: the container's index of the audio stream to read, -1 for the first.
  static InputFile open(const std::string& path, int stream = -1);
  // Reads size bytes at data (kept by the caller while the file is open).
  static InputFile openMemory(const unsigned char* data, std::size_t size, int stream = -1);
  InputFile(InputFile&&) noexcept;
  InputFile& operator=(InputFile&&) noexcept;
  ~InputFile();

  const std::string& name() const { return name_; }
  unsigned channels() const { return static_cast<unsigned>(info_.channels); }
  uint32_t sampleRate() const { return static_cast<uint32_t>(info_.samplerate); }
  uint64_t frames() const { return static_cast<uint64_t>(info_.frames); }
  // Every audio stream of the file, and the index of the one read.
  const std::vector<AudioStreamInfo>& streams() const { return streams_; }
  int stream() const { return stream_; }
  // True when FFmpeg's libraries read the file.
  bool viaMedia() const { return media_ != nullptr; }
  // True when a video stream is beside the audio (FFmpeg's files only).
  bool hasVideo() const;
  std::optional<MediaTimecode> timecode() const;
  // Packets the decoder refused so far, given as silence.
  uint64_t damagedPackets() const;
  // What the header claims when it claims more than the file holds.
  std::optional<uint64_t> claimedFrames() const { return claimed_; }

  // True when readRaw gives the samples metadata() describes.
  bool raw() const { return raw_; }
  // The stored form: for raw data as stored, else the floats readFloat gives.
  const Aud::Metadata& metadata() const { return metadata_; }
  std::string containerName() const;
  std::string codingName() const;
  // Significant bits the container declares, when fewer than its slot.
  std::optional<unsigned> validBits() const;

  std::size_t readRaw(unsigned char* dst, std::size_t frames);
  std::size_t readFloat(float* dst, std::size_t frames);
  void seek(uint64_t frame);

  std::optional<BroadcastInfo> broadcastInfo() const;
  CarriedChunks carriedChunks() const;
  // The speaker position of each channel (SpeakerLayout.h); empty if the
  // file states none.
  std::vector<int> channelMap() const;

 private:
  InputFile() = default;
  void describe();
  void checkClaim();
  // The data chunk's start, the bytes it claims and those present, when
  // fewer; with the block layout of a block-coded format chunk.
  struct ShortClaim {
    uint64_t offset, bytes, present;
    unsigned blockAlign, framesPerBlock;
  };
  std::optional<ShortClaim> shortClaim() const;
  [[noreturn]] static void refuseShort(const std::string& who, const ShortClaim& claim);
  uint64_t byteSize() const;
  std::size_t bytesAt(uint64_t offset, unsigned char* dst, std::size_t n) const;
  std::string name_;
  // What libsndfile said of the file at opening.
  struct Info {
    int64_t frames = 0;
    int samplerate = 0, channels = 0, format = 0;
  };
  Info info_;
  bool libsndfileContainer() const;
  void openMedia(const unsigned char* data, std::size_t size, int stream, const std::string& refusal);
  void listOwnStream(int stream);
  std::unique_ptr<MemoryBytes> memory_;          // for openMemory
  std::unique_ptr<DescriptorBytes> descriptor_;  // for open, over fd_
  std::unique_ptr<MediaSource> media_;           // when FFmpeg reads the file
  std::vector<AudioStreamInfo> streams_;
  int stream_ = 0;
  UniqueFd fd_;
  SndfilePtr file_;  // declared last: closed before the descriptor
  Aud::Metadata metadata_;
  std::optional<uint64_t> claimed_;
  bool raw_ = false;
};

enum class Container { Auto, Wav, Rf64, W64, Aiff, Caf, Flac };

Container containerFromName(const std::string& name);
const char* containerName(Container container);
// True when the container's size fields can count this many bytes of data
// and of other chunks: WAVE and AIFF count in 32 bits (4 GiB, headers
// included); RF64, W64 and CAF in 64; FLAC counts frames, not bytes.
bool containerHolds(Container container, uint64_t dataBytes, uint64_t otherChunkBytes);
// The container an output takes for this many bytes of data and of other
// chunks. Auto is WAVE, unless its 32-bit RIFF size could not hold them,
// then RF64. An explicit choice that cannot hold them is refused (Invalid),
// naming the ones that can.
Container chooseContainer(Container asked, uint64_t dataBytes, uint64_t otherChunkBytes);
// Refuses (Invalid) samples a container cannot hold: float in FLAC. who
// begins the message.
void checkCodingFits(Container container, bool floating, unsigned bits, const std::string& who = {});
// The most the carried chunks take in a file.
uint64_t carriedChunkBytes(const CarriedChunks& chunks);

struct OutputOptions {
  Container container = Container::Auto;
  std::optional<uint64_t> frames;  // the frames to be written, when known
  CarriedChunks carried;
  Durability durability = Durability::Synced;  // AtomicFile.h
};

class OutputFile {
 public:
  // bits: 16, 24 or 32-bit integer samples, or 32 or 64-bit IEEE floats
  // when floating.
  OutputFile(const std::string& path, unsigned channels, uint32_t sampleRate, unsigned bits,
             const OutputOptions& options, bool floating = false);
  // count interleaved frames of little-endian samples of the given bits.
  void write(const unsigned char* frames, std::size_t count);
  void commit();
  Container container() const { return container_; }
  // Warnings about what the container could not carry.
  const std::vector<std::string>& notes() const { return notes_; }

 private:
  void carry(const CarriedChunks& chunks);
  bool setChunk(const char* id, std::vector<unsigned char>& body);
  void restoreChunkLengths();
  void writeSwapped(const unsigned char* frames, std::size_t count);
  void writeAsInt(const unsigned char* frames, std::size_t count);
  void nameAifcFloat();
  AtomicFile temp_;
  std::vector<unsigned char> bext_, ixml_;  // read by libsndfile until file_ closes
  Container container_;
  unsigned channels_, bytes_;
  bool floating_;
  uint64_t written_ = 0, otherBytes_ = 0;  // data bytes so far; carried chunks' bytes
  uint64_t writebackAt_ = 0;               // written_ when the disk was last set writing
  SndfilePtr file_;
  bool swap_ = false, viaInt_ = false;
  std::vector<unsigned char> scratch_;
  std::vector<int> ints_;
  std::vector<std::string> notes_;
  struct SetChunk {
    std::string id;
    std::size_t length;  // the content's own, before setChunk made room
  };
  std::vector<SetChunk> setChunks_;
};

}  // namespace tonebits::files
