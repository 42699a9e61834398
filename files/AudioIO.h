// Planar float audio in and out of sound files, through the library's own
// format description, interleaver and block conversions.
//
// PlanarReader reads any file InputFile opens. Raw PCM and float bytes go
// through the interleaver (big-endian ones through its byte-reversing path)
// and the library's conversions to float; other codings arrive as the
// decoder's floats (libsndfile's, or FFmpeg's through the library's
// conversions). Blocks are at most kBlockFrames frames, whatever the header
// says. The interleaver takes at most AudioInterleaver::kMaxChannels
// channels: a wider file is split in groups of that many, each group's
// samples gathered from the frames before the interleaver splits them, so
// every channel count InputFile opens reads the same way. A file whose data ends before its header says is
// refused (Error::Kind::Truncated) unless allowTruncated, both at opening and at a short read; so is a packet
// its decoder refused (InputFile::damagedPackets), at the read that met it.
//
// PlanarWriter writes one of the export sample types through an
// OutputFile; the integer path (writeIntegers, integer types only) passes
// integer samples without a trip through float, so a change of width that
// holds every value is lossless. The float types are written unclamped:
// "32 bit float" bit for bit, "64 bit float" widened from the block's floats.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "files/AtomicFile.h"
#include "files/SoundFile.h"
#include "host/Ptr.h"
#include "tonebits/foundation/Aud__Interleaver.h"
#include "tonebits/foundation/Aud__Metadata.h"
#include "tonebits/foundation/Aud__StreamBuffer.h"
#include "tonebits/overview/Aud__WaveformOverview.h"

namespace tonebits::files {

inline constexpr std::size_t kBlockFrames = 1 << 14;

// Planar float channels of one block.
class PlanarBlock {
 public:
  PlanarBlock(unsigned channels, std::size_t frames);
  unsigned channels() const { return channels_; }
  std::size_t capacity() const { return capacity_; }
  float* channel(unsigned c) { return data_.data() + c * stride_; }
  const float* channel(unsigned c) const { return data_.data() + c * stride_; }
  std::vector<float*> pointers();

 private:
  unsigned channels_;
  std::size_t capacity_, stride_;
  std::vector<float> data_;
};

// Integer samples, one plane per channel, each left-justified in 32 bits.
using IntegerPlanes = std::vector<std::vector<int32_t>>;

class PlanarReader {
 public:
  // allowTruncated: read what a truncated file holds instead of refusing it.
  // stream: the audio stream to read (InputFile::open), -1 for the first.
  PlanarReader(const std::string& path, bool allowTruncated, int stream = -1);
  PlanarReader(InputFile file, bool allowTruncated);
  const InputFile& file() const { return file_; }
  const Aud::Metadata& metadata() const { return file_.metadata(); }
  unsigned channels() const { return file_.channels(); }
  uint32_t sampleRate() const { return file_.sampleRate(); }
  uint64_t frames() const { return file_.frames(); }
  uint64_t position() const { return position_; }
  // True once the data is known to end before the header says.
  bool truncated() const { return truncated_; }
  // True when the samples are integers that readIntegers gives exactly.
  bool integer() const;

  // Reads up to block.capacity() frames (at most kBlockFrames); returns the frames read.
  std::size_t read(PlanarBlock& block);
  // Reads count frames from frame first (count at most block.capacity()).
  // Frames a truncated file's decoder cannot seek to are truncation, read
  // as silence when it is allowed.
  std::size_t readAt(uint64_t first, PlanarBlock& block, std::size_t count);
  // Reads up to kBlockFrames frames into planes (resized to fit).
  std::size_t readIntegers(IntegerPlanes& planes);
  // The export type whose interleaved little-endian bytes the file stores
  // as they are (16 or packed 24 bit signed PCM), else -1: such a file can
  // be copied to a writer of that type without decoding (readStored).
  int storedType() const;
  // Up to kBlockFrames frames as stored, interleaved, valid until the next
  // read; returns the frames read. Only for a file with a storedType().
  std::size_t readStored(const unsigned char*& frames);

 private:
  // Channels first to first + count - 1, through their own interleaver.
  struct Group {
    unsigned first, count;
    AudioInterleaver interleaver;
    Kv::Ptr<iMemHolder> bytes;  // the group's frames; null for the only group, which reads bytes_
    Aud::StreamBufferList list;
  };
  std::size_t readInto(PlanarBlock& block, std::size_t offset, std::size_t want);
  std::size_t readTyped(std::size_t want);  // raw bytes into the groups' lists
  // Channel c's samples of the last readTyped, and their sample type.
  const unsigned char* typedChannel(unsigned c) const;
  int typedType(unsigned c) const;
  std::size_t readDecoded(PlanarBlock& block, std::size_t offset, std::size_t want);
  std::size_t checkShort(std::size_t got, std::size_t want);
  void checkDamage();
  InputFile file_;
  bool allowTruncated_, truncated_ = false;
  uint64_t position_ = 0;
  Kv::Ptr<iMemHolder> bytes_;
  std::vector<std::unique_ptr<Group>> groups_;
  std::vector<float> decoded_;
};

// The export sample types and their names: the library's choices, then
// "32 bit float" and "64 bit float". The library names these two "Error";
// the layer gives them their real names.
std::vector<int> exportTypes();
int exportTypeFromName(const std::string& name);
std::string sampleTypeName(int sampleType);
// The coding as a person reads it.
std::string codingName(const Aud::Metadata& metadata);

class PlanarWriter {
 public:
  // sampleType is one of exportTypes().
  PlanarWriter(const std::string& path, unsigned channels, uint32_t sampleRate, int sampleType);
  PlanarWriter(const std::string& path, unsigned channels, uint32_t sampleRate, int sampleType,
               const OutputOptions& options);
  void write(const PlanarBlock& block, std::size_t frames);
  // False for the float types, which writeIntegers does not take.
  bool integer() const;
  void writeIntegers(const IntegerPlanes& planes, std::size_t frames);
  // Interleaved frames in the writer's own stored form, as a reader whose
  // storedType() is this writer's type gives them.
  void writeStored(const unsigned char* frames, std::size_t count);
  int sampleType() const { return sampleType_; }
  // From now on every frame written through write or writeIntegers is also
  // appended, in its stored form, to overview (configured for the
  // channels), so that the file's overview needs no second reading. A
  // failed append leaves the overview short of the file, which is how its
  // owner tells that it is not the file's.
  void feed(Aud::Overview::WaveformOverview* overview) { overview_ = overview; }
  void commit() { file_.commit(); }
  Container container() const { return file_.container(); }
  const std::vector<std::string>& notes() const { return file_.notes(); }

 private:
  void writeTyped(std::size_t frames);
  int sampleType_;
  unsigned channels_;
  OutputFile file_;
  AudioInterleaver interleaver_;
  std::vector<unsigned char> typed_, slots_;
  Aud::Overview::WaveformOverview* overview_ = nullptr;
};

// Writer options from a --format value ("" for the automatic choice), the
// frames to be written and the chunks to carry.
OutputOptions outputOptions(const std::string& format, uint64_t frames, CarriedChunks carried);
// Refuses (Invalid) a sample type the --format value's container cannot
// hold, before any work; "" (the automatic choice) holds every type.
void checkExportType(const std::string& format, int sampleType);
// Bytes of sample data a writer of sampleType writes for frames x channels.
uint64_t dataBytes(int sampleType, uint64_t frames, unsigned channels);
// The container an output will take, for --dry-run.
Container plannedContainer(const OutputOptions& options, int sampleType, unsigned channels);

}  // namespace tonebits::files
