/*
 * Moves audio between files and planar blocks. PlanarReader reads raw PCM as stored bytes, splits
 * them through one interleaver per group of at most kMaxChannels channels, and converts them to
 * float, left-justified integers or untouched bytes. Other codings are decoded to interleaved
 * float by the file. Every read advances position_ and turns damage or a short read into
 * truncation. PlanarWriter converts float or integer planes to the export type, interleaves them,
 * feeds any overview and writes the frames through the output file.
 */
#include "files/AudioIO.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "files/Error.h"
#include "tonebits/foundation/Aud__SampleConversion.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#define TONEBITS_FILES_MXCSR 1
#endif

namespace tonebits::files {

namespace {

// Double gives 64 and Int16 gives 16. Int24 gives 24, and every other type, Int24In32 and
// unclamped float included, gives 32.
unsigned bitsOfExportType(int sampleType) {
  if (sampleType == Aud::kSampleTypeDouble) return 64;
  return sampleType == Aud::kSampleTypeInt16 ? 16 : sampleType == Aud::kSampleTypeInt24 ? 24 : 32;
}

// Only the two kFloatExportTypes count as float; PlanarWriter::integer() is the negation of this.
bool floatExportType(int sampleType) {
  return sampleType == Aud::kSampleTypeFloatUnclamped || sampleType == Aud::kSampleTypeDouble;
}

// The library's export choices are the integer ones; the layer adds the two
// float forms the library converts without clamping.
constexpr int kFloatExportTypes[] = {Aud::kSampleTypeFloatUnclamped, Aud::kSampleTypeDouble};

// Denormals kept for as long as the object lives. The tool flushes them
// for its filters (Aud::ScopedNoDenormals), but a float sample read or
// written is data: a double converted under denormals-are-zero would lose
// the tiny values a float file holds. Only DAZ and FTZ change, and go back.
class KeepDenormals {
 public:
#if TONEBITS_FILES_MXCSR
  // Saves the two mode bits as they stand, then clears them, leaving the other MXCSR bits such as
  // rounding alone.
  KeepDenormals() noexcept : previous_(_mm_getcsr() & kModes) { _mm_setcsr(_mm_getcsr() & ~kModes); }
  // Restores only the saved mode bits, so other MXCSR changes made inside the scope survive.
  ~KeepDenormals() { _mm_setcsr((_mm_getcsr() & ~kModes) | previous_); }

 private:
  static constexpr unsigned kModes = (1u << 6) | (1u << 15);
  unsigned previous_;
#else
  KeepDenormals() noexcept {}
#endif
  KeepDenormals(const KeepDenormals&) = delete;
  KeepDenormals& operator=(const KeepDenormals&) = delete;
};

// Samples of a type as the interleaver leaves them, left-justified; one
// loop per type so that each is a plain loop the compiler can widen.
template <typename Load>
void justify(const unsigned char* src, unsigned bytes, int32_t* dst, std::size_t n, Load load) {
  for (std::size_t k = 0; k < n; ++k) dst[k] = load(src + k * bytes);
}

void leftJustify(int sampleType, const unsigned char* src, int32_t* dst, std::size_t n) {
  using namespace Aud::SampleRules;
  // Samples sit bytes apart, so a slot wider than its significant bytes (Int24In32) is read from
  // the low bytes of each slot.
  const unsigned bytes = Aud::bytesPerSampleOfType(sampleType);
  switch (sampleType) {
    case Aud::kSampleTypeInt16:
      // The shift is done on uint32_t, so negative samples shift without overflow: -32768 gives
      // 0x80000000.
      return justify(src, bytes, dst, n,
                     [](const unsigned char* p) { return int32_t(uint32_t(loadLE16(p)) << 16); });
    case Aud::kSampleTypeInt24:
    case Aud::kSampleTypeInt24In32:
      return justify(src, bytes, dst, n,
                     [](const unsigned char* p) { return int32_t(uint32_t(loadLE24(p)) << 8); });
    case Aud::kSampleTypeInt8:
      return justify(src, bytes, dst, n,
                     [](const unsigned char* p) { return int32_t(uint32_t(int8_t(p[0])) << 24); });
    // Unsigned 8-bit is offset by 128, so 0 maps to -128 << 24 and 255 to 127 << 24.
    case Aud::kSampleTypeUInt8:
      return justify(src, bytes, dst, n,
                     [](const unsigned char* p) { return int32_t(uint32_t(int(p[0]) - 128) << 24); });
    // Any other type is loaded as a 32-bit little-endian word, already left-justified.
    default: return justify(src, bytes, dst, n, [](const unsigned char* p) { return loadLE32(p); });
  }
}

// The top bits of left-justified samples, truncated toward zero as the
// float conversions are: exact whenever the dropped bits are zero.
template <unsigned Bits>
void narrow(const int32_t* src, unsigned char* dst, std::size_t n) {
  // The low kDrop bits go, and kBytes little-endian bytes of what remains are stored.
  constexpr unsigned kDrop = 32 - Bits, kBytes = Bits / 8;
  for (std::size_t k = 0; k < n; ++k) {
    const int32_t v = src[k];
    // Adding 2^kDrop - 1 before the arithmetic shift turns floor into truncation for negatives.
    // With Bits 16, -1 plus 0xFFFF shifts to 0, not -1.
    const int32_t toward = v < 0 ? int32_t((uint32_t(1) << kDrop) - 1) : 0;
    const uint32_t top = uint32_t((int64_t(v) + toward) >> kDrop);
    for (unsigned b = 0; b < kBytes; ++b) dst[k * kBytes + b] = static_cast<unsigned char>(top >> (8 * b));
  }
}

}  // namespace

// The stride rounds each channel up to a multiple of 16 floats: 100 frames give a stride of 112,
// and 2 channels give 224 floats.
PlanarBlock::PlanarBlock(unsigned channels, std::size_t frames)
    : channels_(channels),
      capacity_(frames),
      stride_((frames + 15) & ~std::size_t(15)),
      data_(stride_ * channels) {}

std::vector<float*> PlanarBlock::pointers() {
  std::vector<float*> p(channels_);
  for (unsigned c = 0; c < channels_; ++c) p[c] = channel(c);
  return p;
}

// ---- reading ----

PlanarReader::PlanarReader(const std::string& path, bool allowTruncated, int stream)
    : PlanarReader(InputFile::open(path, stream), allowTruncated) {}

PlanarReader::PlanarReader(InputFile file, bool allowTruncated)
    : file_(std::move(file)), allowTruncated_(allowTruncated) {
  // A header claiming more frames than are present is truncation. It throws unless allowed, and
  // frames() then counts what is there.
  if (const auto claimed = file_.claimedFrames()) {
    truncated_ = true;
    if (!allowTruncated)
      throw Error(Error::Kind::Truncated,
                  quoted(file_.name()) + ": the data is truncated (" + std::to_string(frames()) + " of " +
                      std::to_string(*claimed) + " frames present)",
                  Error::Salvage::WhatIsThere);
  }
  // Raw files are read as stored bytes and split by interleavers. Anything else is decoded by the
  // file into decoded_, one block of interleaved float frames.
  if (file_.raw()) {
    if (metadata().getSampleTypeNumber() < 0)
      throw Error(Error::Kind::Unsupported, quoted(file_.name()) + ": no sample type reads this coding");
    const std::size_t stride = metadata().getStride();
    bytes_ = Kv::Ptr<iMemHolder>(new ByteBufferImpl(kBlockFrames * channels() * stride));
    const unsigned size = AudioInterleaver::kMaxChannels;
    // Channels are cut into consecutive groups of at most kMaxChannels. Were the limit 8, 20
    // channels would give groups starting at 0, 8 and 16, of 8, 8 and 4.
    for (unsigned first = 0; first < channels(); first += size) {
      auto g = std::make_unique<Group>();
      g->first = first;
      g->count = std::min(size, channels() - first);
      Aud::Metadata m = metadata();
      m.setChannelsPerStream(g->count);
      g->interleaver.setAudioFormat(m);
      // Only with more than one group does each group need its own buffer. A single group
      // deinterleaves bytes_ directly.
      if (channels() > size)
        g->bytes = Kv::Ptr<iMemHolder>(new ByteBufferImpl(kBlockFrames * g->count * stride));
      groups_.push_back(std::move(g));
    }
  } else {
    decoded_.resize(kBlockFrames * channels());
  }
}

bool PlanarReader::integer() const { return file_.raw() && metadata().getDataType() == Aud::eDataTypePCM; }

void PlanarReader::checkDamage() {
  const uint64_t damaged = file_.damagedPackets();
  if (damaged == 0) return;
  truncated_ = true;
  if (!allowTruncated_)
    throw Error(Error::Kind::Truncated,
                quoted(file_.name()) + ": " + std::to_string(damaged) + " damaged packet" +
                    (damaged == 1 ? "" : "s") + " by frame " + std::to_string(position_),
                Error::Salvage::SilenceForDamaged);
}

// Every read passes through here. position_ advances by what was read, then damage and a short
// read are checked. Wanting 1024 frames, getting 300 and ending at frame 5000 of 10000 is
// truncation.
std::size_t PlanarReader::checkShort(std::size_t got, std::size_t want) {
  position_ += got;
  checkDamage();
  if (got < want && position_ < frames()) {
    truncated_ = true;
    if (!allowTruncated_)
      throw Error(Error::Kind::Truncated,
                  quoted(file_.name()) + ": the data ends at frame " + std::to_string(position_) + " of " +
                      std::to_string(frames()),
                  Error::Salvage::WhatIsThere);
  }
  return got;
}

// Reads up to want frames as stored bytes, then deinterleaves each group into its list. A group
// that yields a different sample count than was read is refused.
std::size_t PlanarReader::readTyped(std::size_t want) {
  const std::size_t got = checkShort(file_.readRaw(bytes_->getBuffer(), want), want);
  if (got == 0) return 0;
  const std::size_t stride = metadata().getStride(), frameBytes = channels() * stride;
  bytes_->setUsed(got * frameBytes);
  for (const auto& g : groups_) {
    if (g->bytes) {
      const std::size_t groupBytes = g->count * stride;
      const unsigned char* from = bytes_->getBuffer() + g->first * stride;
      unsigned char* to = g->bytes->getBuffer();
      // Copies this group's bytes out of each frame: they lie frameBytes apart in bytes_ and are
      // packed groupBytes apart in g->bytes.
      for (std::size_t k = 0; k < got; ++k)
        std::memcpy(to + k * groupBytes, from + k * frameBytes, groupBytes);
      g->bytes->setUsed(got * groupBytes);
    }
    if (g->interleaver.deinterleaveAudio(g->bytes ? g->bytes : bytes_, g->list) != AudioInterleaver::eOk ||
        g->list.numSamples != got)
      throw Error(Error::Kind::Unsupported, quoted(file_.name()) + ": the interleaver refused this layout");
  }
  return got;
}

const unsigned char* PlanarReader::typedChannel(unsigned c) const {
  // Channel c lives in group c / kMaxChannels at index c - first, matching the split made in the
  // constructor.
  const Group& g = *groups_[c / AudioInterleaver::kMaxChannels];
  return g.list.buffers[c - g.first].getBuffer();
}

int PlanarReader::typedType(unsigned c) const {
  return groups_[c / AudioInterleaver::kMaxChannels]->list.sampleType;
}

std::size_t PlanarReader::readDecoded(PlanarBlock& block, std::size_t offset, std::size_t want) {
  const std::size_t got = checkShort(file_.readFloat(decoded_.data(), want), want);
  const unsigned n = channels();
  for (unsigned c = 0; c < n; ++c) {
    float* dst = block.channel(c) + offset;
    // Decoded frames arrive interleaved, so each channel is picked out at a stride of n and
    // written from offset.
    for (std::size_t k = 0; k < got; ++k) dst[k] = decoded_[k * n + c];
  }
  return got;
}

std::size_t PlanarReader::readInto(PlanarBlock& block, std::size_t offset, std::size_t want) {
  // Clamps want to the frames left. The inner min keeps the subtraction from wrapping, so a reader
  // at the end reads 0.
  want = static_cast<std::size_t>(std::min<uint64_t>(want, frames() - std::min(frames(), position_)));
  if (want == 0) return 0;
  const KeepDenormals keep;  // libsndfile's decoding too
  if (!file_.raw()) return readDecoded(block, offset, want);
  const std::size_t got = readTyped(want);
  // Each channel is converted from its group's deinterleaved type into the block at offset.
  for (unsigned c = 0; c < channels() && got > 0; ++c)
    Aud::convertToFloat(typedType(c), typedChannel(c), block.channel(c) + offset, got);
  return got;
}

std::size_t PlanarReader::read(PlanarBlock& block) {
  return readInto(block, 0, std::min(block.capacity(), kBlockFrames));
}

// Seeks, then fills count frames from block offset 0 in pieces of at most kBlockFrames. It stops
// early at the end of the data and returns the frames filled.
std::size_t PlanarReader::readAt(uint64_t first, PlanarBlock& block, std::size_t count) {
  try {
    file_.seek(first);
  } catch (const Error& e) {
    // A decoder that cannot reach a frame the header claims (FLAC cut
    // short) has lost the data there: truncation, as a short read is.
    if (e.kind() != Error::Kind::Io || first >= frames()) throw;
    truncated_ = true;
    if (!allowTruncated_)
      throw Error(Error::Kind::Truncated,
                  quoted(file_.name()) + ": the data ends before frame " + std::to_string(first) + " of " +
                      std::to_string(frames()),
                  Error::Salvage::WhatIsThere);
    // With truncation allowed, the unreachable range reads as silence and counts as read, so the
    // caller keeps its place.
    for (unsigned c = 0; c < block.channels(); ++c)
      std::fill(block.channel(c), block.channel(c) + count, 0.0f);
    return count;
  }
  // Setting position_ first makes the clamp in readInto and checkShort measure from first.
  position_ = std::min(first, frames());
  std::size_t done = 0;
  while (done < count) {
    const std::size_t got = readInto(block, done, std::min(count - done, kBlockFrames));
    if (got == 0) break;
    done += got;
  }
  return done;
}

// Like readInto for a raw file, but yields left-justified int32 planes. It relies on groups_,
// which only a raw file has, and a plane is resized only when frames were read.
std::size_t PlanarReader::readIntegers(IntegerPlanes& planes) {
  const std::size_t want =
      static_cast<std::size_t>(std::min<uint64_t>(kBlockFrames, frames() - std::min(frames(), position_)));
  const std::size_t got = want ? readTyped(want) : 0;
  planes.resize(channels());
  for (unsigned c = 0; c < channels() && got > 0; ++c) {
    planes[c].resize(got);
    leftJustify(typedType(c), typedChannel(c), planes[c].data(), got);
  }
  return got;
}

// Accepts only a form writeStored can copy unchanged: little-endian, signed, packed PCM of 16 or
// 24 bits. Anything else gives -1.
int PlanarReader::storedType() const {
  const Aud::Metadata& m = metadata();
  if (!integer() || m.getEndianType() != Aud::eLittleEndian || m.getDataSigned() != Aud::eSigned ||
      m.getStride() != m.getBitsPerSample() / 8)
    return -1;
  if (m.getBitsPerSample() == 16) return Aud::kSampleTypeInt16;
  if (m.getBitsPerSample() == 24) return Aud::kSampleTypeInt24;
  return -1;
}

std::size_t PlanarReader::readStored(const unsigned char*& data) {
  const std::size_t want =
      static_cast<std::size_t>(std::min<uint64_t>(kBlockFrames, frames() - std::min(frames(), position_)));
  // data points at the reader's own buffer, which the next read overwrites.
  data = bytes_->getBuffer();
  return want ? checkShort(file_.readRaw(bytes_->getBuffer(), want), want) : 0;
}

// ---- names ----

std::vector<int> exportTypes() {
  // The library's integer choices come first, then the two float forms, which is also the order in
  // the error message.
  std::vector<int> types;
  for (int type : Aud::getExportChoicesAsInt()) types.push_back(type);
  types.insert(types.end(), std::begin(kFloatExportTypes), std::end(kFloatExportTypes));
  return types;
}

int exportTypeFromName(const std::string& name) {
  // Names must match sampleTypeName exactly. An unknown name throws, with every choice quoted and
  // separated by commas.
  for (int type : exportTypes())
    if (sampleTypeName(type) == name) return type;
  std::string choices;
  for (int type : exportTypes()) choices += (choices.empty() ? "\"" : ", \"") + sampleTypeName(type) + "\"";
  throw Error(Error::Kind::Invalid, "unknown sample type \"" + name + "\" (choose " + choices + ")");
}

std::string sampleTypeName(int sampleType) {
  if (sampleType == Aud::kSampleTypeFloatUnclamped) return "32 bit float";
  if (sampleType == Aud::kSampleTypeDouble) return "64 bit float";
  return std::string(String(Aud::getAsString(sampleType)));
}

std::string codingName(const Aud::Metadata& m) {
  if (m.getDataType() == Aud::eDataTypeFloatingPoint) return "IEEE floating point";
  const std::string name(String(m.CompressionFormatAsString()));
  // A coding the library has no name for is shown by its number.
  return name.empty() ? "coding " + std::to_string(m.getDataType()) : name;
}

// ---- writing ----

namespace {
// Packed 3-byte samples moved, in place, to the low bytes of 4-byte slots
// (from the end, so that none is overwritten before it moves).
void spreadToSlots(unsigned char* p, std::size_t n) {
  // Walks from the last sample down. Sample k moves from 3k to 4k, never below its source, so
  // later samples have left before an earlier one lands on them. The fourth byte sign-extends the
  // value.
  for (std::size_t k = n; k-- > 0;) {
    std::memmove(p + 4 * k, p + 3 * k, 3);
    p[4 * k + 3] = (p[4 * k + 2] & 0x80) ? 0xFF : 0x00;
  }
}
}  // namespace

namespace {
// A writer of another type (the library's clamped float, a stored form no
// export names) would write a header that does not describe its samples.
int checkedExportType(int sampleType) {
  const std::vector<int> types = exportTypes();
  if (std::find(types.begin(), types.end(), sampleType) == types.end())
    throw Error(Error::Kind::Invalid,
                "sample type " + std::to_string(sampleType) + " is not one that is written");
  return sampleType;
}
}  // namespace

PlanarWriter::PlanarWriter(const std::string& path, unsigned channels, uint32_t sampleRate, int sampleType)
    : PlanarWriter(path, channels, sampleRate, sampleType, OutputOptions{}) {}

PlanarWriter::PlanarWriter(const std::string& path, unsigned channels, uint32_t sampleRate, int sampleType,
                           const OutputOptions& options)
    : sampleType_(checkedExportType(sampleType)),
      channels_(channels),
      file_(path, channels, sampleRate, bitsOfExportType(sampleType_), options, floatExportType(sampleType_)),
      interleaver_(sampleType, channels, Aud::eDataTypePCM) {}

// Converts each channel into its own plane of typed_: planes lie one after another, frames samples
// each, before they are interleaved and written.
void PlanarWriter::write(const PlanarBlock& block, std::size_t frames) {
  if (frames == 0) return;
  const unsigned bytes = Aud::bytesPerSampleOfType(sampleType_);
  typed_.resize(std::size_t(channels_) * frames * bytes);
  const KeepDenormals keep;  // through the interleaver's conversions too
  for (unsigned c = 0; c < channels_; ++c)
    Aud::convertFromFloat(sampleType_, block.channel(c), typed_.data() + std::size_t(c) * frames * bytes,
                          frames);
  writeTyped(frames);
}

bool PlanarWriter::integer() const { return !floatExportType(sampleType_); }

void PlanarWriter::writeIntegers(const IntegerPlanes& planes, std::size_t frames) {
  if (frames == 0) return;
  const unsigned bytes = Aud::bytesPerSampleOfType(sampleType_);
  typed_.resize(std::size_t(channels_) * frames * bytes);
  for (unsigned c = 0; c < channels_; ++c) {
    unsigned char* plane = typed_.data() + std::size_t(c) * frames * bytes;
    // The input must be left-justified, as readIntegers gives it. Int16 keeps the top 16 bits, and
    // the 24-bit forms keep the top 24.
    if (sampleType_ == Aud::kSampleTypeInt16) {
      narrow<16>(planes[c].data(), plane, frames);
    } else {
      narrow<24>(planes[c].data(), plane, frames);  // a 4-byte slot holds it in its low three bytes
      if (bytes == 4) spreadToSlots(plane, frames);
    }
  }
  writeTyped(frames);
}

void PlanarWriter::writeStored(const unsigned char* frames, std::size_t count) {
  if (sampleType_ != Aud::kSampleTypeInt16 && sampleType_ != Aud::kSampleTypeInt24)
    throw Error(Error::Kind::Invalid, "stored frames are only written as 16 or 24 bit");
  // Stored frames go to the file as they are, bypassing the interleaver and any overview.
  if (count != 0) file_.write(frames, count);
}

void PlanarWriter::writeTyped(std::size_t frames) {
  const unsigned bytes = Aud::bytesPerSampleOfType(sampleType_);
  std::vector<const unsigned char*> planes(channels_);
  for (unsigned c = 0; c < channels_; ++c) planes[c] = typed_.data() + std::size_t(c) * frames * bytes;
  if (interleaver_.writeSamplesPlanar(planes, static_cast<unsigned>(frames)) != AudioInterleaver::eOk)
    throw Error(Error::Kind::Io, "the interleaver refused the export block");
  // An overview that fails to append is dropped for the rest of the writing rather than stopping
  // it.
  if (overview_ && overview_->append(sampleType_, planes.data(), frames) != Aud::sSuccess)
    overview_ = nullptr;
  const unsigned char* out = interleaver_.getOutputBuffer();
  const std::size_t outBytes = std::size_t(channels_) * frames * bytes;
  if (sampleType_ == Aud::kSampleTypeInt24In32) {
    // In a file the 24 significant bits of a 4-byte slot sit at its top:
    // written as 32-bit samples whose low byte is zero, a form every reader takes.
    slots_.resize(outBytes);
    // Each slot gets a zero byte, then the three low bytes. Little-endian 0x123456 becomes 00 56
    // 34 12, read as 0x12345600.
    for (std::size_t i = 0; i < outBytes; i += 4) {
      slots_[i] = 0;
      std::memcpy(&slots_[i + 1], out + i, 3);
    }
    out = slots_.data();
  }
  file_.write(out, frames);
}

OutputOptions outputOptions(const std::string& format, uint64_t frames, CarriedChunks carried) {
  OutputOptions options;
  // An empty format leaves the container to be chosen (Auto).
  options.container = format.empty() ? Container::Auto : containerFromName(format);
  options.frames = frames;
  options.carried = std::move(carried);
  return options;
}

void checkExportType(const std::string& format, int sampleType) {
  if (format.empty()) return;
  // With no format named nothing is checked here. Otherwise the named container must hold this
  // float or integer width.
  checkCodingFits(containerFromName(format), floatExportType(sampleType), bitsOfExportType(sampleType));
}

uint64_t dataBytes(int sampleType, uint64_t frames, unsigned channels) {
  // 1000 frames of 2 channels at 24 bits give 6000 bytes. Int24In32 counts 4 bytes per sample.
  return frames * channels * (bitsOfExportType(sampleType) / 8);
}

Container plannedContainer(const OutputOptions& options, int sampleType, unsigned channels) {
  // An unknown frame count is sized as zero data bytes when the container is chosen.
  return chooseContainer(options.container, dataBytes(sampleType, options.frames.value_or(0), channels),
                         carriedChunkBytes(options.carried));
}

}  // namespace tonebits::files
