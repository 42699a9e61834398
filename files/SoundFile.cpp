#include "files/SoundFile.h"

#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>

#include "files/Error.h"
#include "files/ImportStamp.h"
#include "files/MediaSource.h"
#include "tonebits/foundation/Aud__SampleConversion.h"

namespace tonebits::files {

void SndfileCloser::operator()(SNDFILE* file) const noexcept { sf_close(file); }

namespace {

constexpr int kMaxRate = 768000;
// Room for libsndfile's longest broadcast coding history.
using Bext = SF_BROADCAST_INFO_VAR(16384);

Error::Kind kindOfOpenError(int error) {
  switch (error) {
    case SF_ERR_SYSTEM: return Error::Kind::Io;
    case SF_ERR_UNSUPPORTED_ENCODING: return Error::Kind::Unsupported;
    default: return Error::Kind::NotAudio;
  }
}

// The stored form of the codings read raw; none for the rest.
struct RawForm {
  int subtype;
  unsigned bits;
  Aud::eDataType dataType;
  Aud::eDataSigned signedness;
};
constexpr RawForm kRawForms[] = {
    {SF_FORMAT_PCM_S8, 8, Aud::eDataTypePCM, Aud::eSigned},
    {SF_FORMAT_PCM_U8, 8, Aud::eDataTypePCM, Aud::eUnsigned},
    {SF_FORMAT_PCM_16, 16, Aud::eDataTypePCM, Aud::eSigned},
    {SF_FORMAT_PCM_24, 24, Aud::eDataTypePCM, Aud::eSigned},
    {SF_FORMAT_PCM_32, 32, Aud::eDataTypePCM, Aud::eSigned},
    {SF_FORMAT_FLOAT, 32, Aud::eDataTypeFloatingPoint, Aud::eSigned},
    {SF_FORMAT_DOUBLE, 64, Aud::eDataTypeFloatingPoint, Aud::eSigned},
};

const RawForm* rawFormOf(int format) {
  // These containers compress whatever their subtype says.
  const int major = format & SF_FORMAT_TYPEMASK;
  if (major == SF_FORMAT_FLAC || major == SF_FORMAT_OGG || major == SF_FORMAT_MPEG) return nullptr;
  for (const RawForm& f : kRawForms)
    if (f.subtype == (format & SF_FORMAT_SUBMASK)) return &f;
  return nullptr;
}

Aud::Metadata metadataFor(unsigned channels, unsigned rate, unsigned bits, Aud::eDataType type,
                          Aud::eDataSigned signedness, bool bigEndian) {
  Aud::Metadata m;
  m.setDataType(type);
  m.setDataSigned(signedness);
  m.setEndianType(bigEndian ? Aud::eBigEndian : Aud::eLittleEndian);
  m.setAudioStreams(1);
  m.setChannelsPerStream(channels);
  m.setSamplesPerSec(rate);
  m.setStride(bits / 8);
  m.setBitsPerSample(bits);
  m.calculateSampleTypeNumber();
  return m;
}

std::string formatName(int format) {
  SF_FORMAT_INFO info{};
  info.format = format;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || !info.name) return "unknown";
  return info.name;
}

// libsndfile's log of how it read the header.
std::string headerLog(SNDFILE* file) {
  std::string log(16384, '\0');
  sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
  log.resize(std::strlen(log.c_str()));
  return log;
}

std::optional<unsigned> loggedValidBits(const std::string& log) {
  const auto at = log.find("Valid Bits");
  if (at == std::string::npos) return std::nullopt;
  const auto colon = log.find(':', at);
  return static_cast<unsigned>(std::strtoul(log.c_str() + colon + 1, nullptr, 10));
}

// libsndfile keeps a failed open's error in one process-wide place: opens,
// and the reading of that error, are one at a time.
std::mutex& openLock() {
  static std::mutex lock;
  return lock;
}

// Virtual I/O over bytes in memory.
sf_count_t memLength(void* user);
sf_count_t memSeek(sf_count_t offset, int whence, void* user);
sf_count_t memRead(void* dst, sf_count_t count, void* user);
sf_count_t memWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t memTell(void* user);

// Virtual I/O over a descriptor. libsndfile's own descriptor I/O lets a seek
// past the end succeed or fail by the file system's largest file size, so a
// malformed chunk size read the same bytes differently on tmpfs and ext4
// (and differently from memory); here a seek past the end fails everywhere.
sf_count_t fdLength(void* user);
sf_count_t fdSeek(sf_count_t offset, int whence, void* user);
sf_count_t fdRead(void* dst, sf_count_t count, void* user);
sf_count_t fdTell(void* user);

// The bext chunk's bytes, laid out again from libsndfile's fields: the
// chunk interface does not give them, and setting the fields back would
// add libsndfile's own line to the coding history.
std::vector<unsigned char> bextChunk(SNDFILE* file) {
  auto b = std::make_unique<Bext>();
  if (sf_command(file, SFC_GET_BROADCAST_INFO, b.get(), sizeof(Bext)) != SF_TRUE) return {};
  std::vector<unsigned char> out;
  auto bytes = [&out](const void* p, std::size_t n) {
    out.insert(out.end(), static_cast<const unsigned char*>(p), static_cast<const unsigned char*>(p) + n);
  };
  auto le = [&out](uint64_t v, unsigned n) {
    for (unsigned i = 0; i < n; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  bytes(b->description, sizeof b->description);
  bytes(b->originator, sizeof b->originator);
  bytes(b->originator_reference, sizeof b->originator_reference);
  bytes(b->origination_date, sizeof b->origination_date);
  bytes(b->origination_time, sizeof b->origination_time);
  le(b->time_reference_low, 4);
  le(b->time_reference_high, 4);
  le(uint16_t(b->version), 2);
  bytes(b->umid, sizeof b->umid);
  for (int16_t v : {b->loudness_value, b->loudness_range, b->max_true_peak_level, b->max_momentary_loudness,
                    b->max_shortterm_loudness})
    le(uint16_t(v), 2);
  bytes(b->reserved, sizeof b->reserved);
  bytes(b->coding_history, std::min<std::size_t>(b->coding_history_size, sizeof b->coding_history));
  return out;
}

// ---- the data a container's own size fields claim ----

// Reads up to n bytes at an offset of the file; fewer at its end.
using ReadAt = std::function<std::size_t(uint64_t offset, unsigned char* dst, std::size_t n)>;

uint64_t le(const unsigned char* p, unsigned n) {
  uint64_t v = 0;
  for (unsigned i = n; i-- > 0;) v = (v << 8) | p[i];
  return v;
}
uint64_t be(const unsigned char* p, unsigned n) {
  uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// Where the sample data starts, how many bytes its chunk claims, and what
// the format chunk says of a block-coded layout.
struct DataClaim {
  uint64_t offset = 0, bytes = 0;
  unsigned blockAlign = 0, framesPerBlock = 0;
};

// A chunk walk stops at this many chunks: a file of empty chunks would
// otherwise walk its whole length.
constexpr int kMaxChunks = 4096;

// RIFF, RIFX, RF64 and BW64. A 32-bit size of all ones in RF64 defers to
// ds64; in plain RIFF it is a stream writer's "unknown", not a claim.
std::optional<DataClaim> riffClaim(const ReadAt& at, const unsigned char* head) {
  const bool big = std::memcmp(head, "RIFX", 4) == 0;
  const bool rf64 = std::memcmp(head, "RF64", 4) == 0 || std::memcmp(head, "BW64", 4) == 0;
  auto u = [big](const unsigned char* p, unsigned n) { return big ? be(p, n) : le(p, n); };
  std::optional<uint64_t> ds64Data;
  DataClaim claim;
  uint64_t pos = 12;
  for (int k = 0; k < kMaxChunks; ++k) {
    unsigned char h[8 + 28];
    const std::size_t got = at(pos, h, sizeof h);
    if (got < 8) return std::nullopt;
    const uint64_t size = u(h + 4, 4);
    if (std::memcmp(h, "ds64", 4) == 0 && got >= 8 + 16) ds64Data = le(h + 16, 8);
    if (std::memcmp(h, "fmt ", 4) == 0 && got >= 8 + 16) {
      claim.blockAlign = static_cast<unsigned>(u(h + 8 + 12, 2));
      const unsigned tag = static_cast<unsigned>(u(h + 8, 2));
      // IMA and MS ADPCM give their samples per block after the extension size.
      if ((tag == 0x11 || tag == 0x02) && size >= 20 && got >= 8 + 20)
        claim.framesPerBlock = static_cast<unsigned>(u(h + 8 + 18, 2));
    }
    if (std::memcmp(h, "data", 4) == 0) {
      claim.offset = pos + 8;
      if (rf64 && size == 0xFFFFFFFFu) {
        if (!ds64Data) return std::nullopt;
        claim.bytes = *ds64Data;
      } else if (size == 0xFFFFFFFFu) {
        return std::nullopt;
      } else {
        claim.bytes = size;
      }
      return claim;
    }
    pos += 8 + size + (size & 1);
  }
  return std::nullopt;
}

// Wave64: 16-byte identifiers whose first four bytes name the chunk,
// 64-bit sizes that count the 24-byte header, chunks aligned to 8 bytes.
std::optional<DataClaim> w64Claim(const ReadAt& at) {
  DataClaim claim;
  uint64_t pos = 40;
  for (int k = 0; k < kMaxChunks; ++k) {
    unsigned char h[24 + 16];
    const std::size_t got = at(pos, h, sizeof h);
    if (got < 24) return std::nullopt;
    const uint64_t size = le(h + 16, 8);
    if (size < 24) return std::nullopt;
    if (std::memcmp(h, "fmt ", 4) == 0 && got >= 24 + 16)
      claim.blockAlign = static_cast<unsigned>(le(h + 24 + 12, 2));
    if (std::memcmp(h, "data", 4) == 0) {
      claim.offset = pos + 24;
      claim.bytes = size - 24;
      return claim;
    }
    const uint64_t step = (size + 7) & ~uint64_t(7);
    if (step < size || pos + step < pos) return std::nullopt;
    pos += step;
  }
  return std::nullopt;
}

// AIFF and AIFC: the SSND chunk, less its offset and block size fields and
// the offset to the first sample.
std::optional<DataClaim> aiffClaim(const ReadAt& at) {
  uint64_t pos = 12;
  for (int k = 0; k < kMaxChunks; ++k) {
    unsigned char h[16];
    const std::size_t got = at(pos, h, sizeof h);
    if (got < 8) return std::nullopt;
    const uint64_t size = be(h + 4, 4);
    if (std::memcmp(h, "SSND", 4) == 0) {
      if (got < 16 || size < 8) return std::nullopt;
      const uint64_t skip = be(h + 8, 4);
      if (skip > size - 8) return std::nullopt;
      return DataClaim{pos + 16 + skip, size - 8 - skip, 0, 0};
    }
    pos += 8 + size + (size & 1);
  }
  return std::nullopt;
}

// CAF: 64-bit big-endian sizes; a data chunk of size -1 runs to the end of
// the file and so claims nothing.
std::optional<DataClaim> cafClaim(const ReadAt& at) {
  uint64_t pos = 8;
  for (int k = 0; k < kMaxChunks; ++k) {
    unsigned char h[12];
    if (at(pos, h, sizeof h) < 12) return std::nullopt;
    const uint64_t size = be(h + 4, 8);
    if (std::memcmp(h, "data", 4) == 0) {
      if (size == ~uint64_t(0) || size < 4) return std::nullopt;
      return DataClaim{pos + 12 + 4, size - 4, 0, 0};  // after the edit count
    }
    if (size >> 62) return std::nullopt;
    pos += 12 + size;
  }
  return std::nullopt;
}

std::optional<DataClaim> dataClaim(const ReadAt& at) {
  unsigned char head[16];
  if (at(0, head, sizeof head) < sizeof head) return std::nullopt;
  auto is = [&head](const char* id, unsigned offset = 0) { return std::memcmp(head + offset, id, 4) == 0; };
  if ((is("RIFF") || is("RIFX") || is("RF64") || is("BW64")) && is("WAVE", 8)) return riffClaim(at, head);
  if (is("riff") && head[4] == 0x2E && head[5] == 0x91) return w64Claim(at);
  if (is("FORM") && (is("AIFF", 8) || is("AIFC", 8))) return aiffClaim(at);
  if (is("caff")) return cafClaim(at);
  return std::nullopt;
}

// The frames in this many bytes of the data, for codings of a fixed size
// per frame or per block; none for the rest.
std::optional<uint64_t> framesIn(uint64_t bytes, int format, unsigned channels, const DataClaim& claim) {
  const int sub = format & SF_FORMAT_SUBMASK;
  if (const RawForm* form = rawFormOf(format)) return bytes / (uint64_t(form->bits / 8) * channels);
  if (sub == SF_FORMAT_ULAW || sub == SF_FORMAT_ALAW) return bytes / channels;
  if (claim.blockAlign && claim.framesPerBlock) return bytes / claim.blockAlign * claim.framesPerBlock;
  return std::nullopt;
}

}  // namespace

struct MemoryBytes {
  MemoryBytes(const unsigned char* bytes, sf_count_t length) : data(bytes), size(length) {}
  const unsigned char* data;
  sf_count_t size, position = 0;
};

namespace {
sf_count_t memLength(void* user) { return static_cast<MemoryBytes*>(user)->size; }
sf_count_t memTell(void* user) { return static_cast<MemoryBytes*>(user)->position; }
sf_count_t memSeek(sf_count_t offset, int whence, void* user) {
  auto* m = static_cast<MemoryBytes*>(user);
  const sf_count_t base = whence == SEEK_CUR ? m->position : whence == SEEK_END ? m->size : 0;
  if (offset < -base || offset > m->size - base) return -1;
  return m->position = base + offset;
}
sf_count_t memRead(void* dst, sf_count_t count, void* user) {
  auto* m = static_cast<MemoryBytes*>(user);
  const sf_count_t n = std::max<sf_count_t>(0, std::min(count, m->size - m->position));
  std::memcpy(dst, m->data + m->position, static_cast<std::size_t>(n));
  m->position += n;
  return n;
}
}  // namespace

struct DescriptorBytes {
  explicit DescriptorBytes(int descriptor) : fd(descriptor) {}
  int fd;
  sf_count_t position = 0;
};

namespace {
sf_count_t fdLength(void* user) {
  const int fd = static_cast<DescriptorBytes*>(user)->fd;
  struct stat st {};
  if (fstat(fd, &st) != 0) return 0;
  if (S_ISBLK(st.st_mode)) {
    const off_t end = lseek(fd, 0, SEEK_END);
    return end < 0 ? 0 : static_cast<sf_count_t>(end);
  }
  return st.st_size < 0 ? 0 : static_cast<sf_count_t>(st.st_size);
}
sf_count_t fdTell(void* user) { return static_cast<DescriptorBytes*>(user)->position; }
sf_count_t fdSeek(sf_count_t offset, int whence, void* user) {
  auto* d = static_cast<DescriptorBytes*>(user);
  const sf_count_t size = fdLength(user);
  const sf_count_t base = whence == SEEK_CUR ? d->position : whence == SEEK_END ? size : 0;
  if (offset < -base || offset > size - base) return -1;
  return d->position = base + offset;
}
sf_count_t fdRead(void* dst, sf_count_t count, void* user) {
  auto* d = static_cast<DescriptorBytes*>(user);
  sf_count_t done = 0;
  while (done < count) {
    const ssize_t got = pread(d->fd, static_cast<unsigned char*>(dst) + done,
                              static_cast<std::size_t>(count - done), static_cast<off_t>(d->position + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += got;
  }
  d->position += done;
  return done;
}
}  // namespace

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) close(fd_);
}

InputFile::InputFile(InputFile&&) noexcept = default;
InputFile& InputFile::operator=(InputFile&&) noexcept = default;
InputFile::~InputFile() = default;

InputFile InputFile::open(const std::string& path, int stream) {
  InputFile in;
  in.name_ = path;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error(Error::Kind::Io, quoted(path) + ": " + std::strerror(errno));
  in.fd_ = UniqueFd(fd);
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))
    throw Error(Error::Kind::Io, quoted(path) + ": is a folder, not a file");
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
    throw Error(Error::Kind::Io, quoted(path) + ": needs a seekable file (not a pipe or a device); " +
                                     "save the stream to a file first");
  const auto shortData = in.shortClaim();
  const bool own = in.libsndfileContainer();
  SF_INFO info{};
  int error = 0;
  std::string refusal;
  {
    const std::scoped_lock held(openLock());
    in.descriptor_ = std::make_unique<DescriptorBytes>(fd);
    SF_VIRTUAL_IO io{fdLength, fdSeek, fdRead, memWrite, fdTell};
    in.file_.reset(sf_open_virtual(&io, SFM_READ, &info, in.descriptor_.get()));
    if (!in.file_) {
      error = sf_error(nullptr);
      refusal = std::string("libsndfile: ") + sf_strerror(nullptr);
    }
  }
  in.info_ = {info.frames, info.samplerate, info.channels, info.format};
  if (!in.file_) {
    if (shortData) refuseShort(quoted(path) + ": ", *shortData);
    if (!own && kindOfOpenError(error) == Error::Kind::NotAudio && mediaSourceBuilt()) {
      in.openMedia(nullptr, 0, stream, refusal);
      return in;
    }
    throw Error(kindOfOpenError(error), quoted(path) + ": not a supported audio file (" + refusal + ")");
  }
  in.describe();
  in.listOwnStream(stream);
  return in;
}

InputFile InputFile::openMemory(const unsigned char* data, std::size_t size, int stream) {
  InputFile in;
  in.name_ = "(memory)";
  in.memory_ = std::make_unique<MemoryBytes>(data, static_cast<sf_count_t>(size));
  const bool own = in.libsndfileContainer();
  SF_VIRTUAL_IO io{memLength, memSeek, memRead, memWrite, memTell};
  SF_INFO info{};
  int error = 0;
  std::string refusal;
  {
    const std::scoped_lock held(openLock());
    in.file_.reset(sf_open_virtual(&io, SFM_READ, &info, in.memory_.get()));
    if (!in.file_) {
      error = sf_error(nullptr);
      refusal = std::string("libsndfile: ") + sf_strerror(nullptr);
    }
  }
  in.info_ = {info.frames, info.samplerate, info.channels, info.format};
  if (!in.file_) {
    if (const auto shortData = in.shortClaim()) refuseShort(quoted(in.name_) + ": ", *shortData);
    if (!own && kindOfOpenError(error) == Error::Kind::NotAudio && mediaSourceBuilt()) {
      in.openMedia(data, size, stream, refusal);
      return in;
    }
    throw Error(kindOfOpenError(error), "not a supported audio file (" + refusal + ")");
  }
  in.describe();
  in.listOwnStream(stream);
  return in;
}

// The containers libsndfile reads are its own to judge: one it refuses is
// not handed to another reader that might accept what it found malformed.
bool InputFile::libsndfileContainer() const {
  unsigned char head[12] = {};
  if (bytesAt(0, head, sizeof head) < 4) return true;
  static const char* const kMagic[] = {"RIFF", "RIFX", "RF64", "BW64", "FORM", "caff",
                                       "riff", "fLaC", "OggS", ".snd", "dns.", "wvpk"};
  for (const char* m : kMagic)
    if (std::memcmp(head, m, 4) == 0) return true;
  return false;
}

void InputFile::openMedia(const unsigned char* data, std::size_t size, int stream,
                          const std::string& refusal) {
  try {
    media_ = data || memory_ ? openMediaSourceMemory(data, size, stream) : openMediaSource(name_, stream);
  } catch (const Error& e) {
    // A file neither reader takes is not audio, in both readers' words.
    if (e.kind() == Error::Kind::NotAudio &&
        std::string(e.what()).find("no audio stream") == std::string::npos)
      throw Error(e.kind(), std::string(e.what()) + "; not a supported audio file (" + refusal + ")");
    throw;
  }
  info_ = {static_cast<int64_t>(media_->frames()), static_cast<int>(media_->sampleRate()),
           static_cast<int>(media_->channels()), 0};
  metadata_ = media_->metadata();
  raw_ = media_->raw();
  streams_ = media_->streams();
  stream_ = media_->stream();
}

void InputFile::listOwnStream(int stream) {
  if (stream > 0)
    throw Error(Error::Kind::Invalid, quoted(name_) + ": stream " + std::to_string(stream) +
                                          " is not an audio stream (the file has one, stream 0)");
  AudioStreamInfo s;
  s.codec = codingName();
  s.channels = channels();
  s.rate = sampleRate();
  s.start = 0.0;
  s.duration = sampleRate() ? double(frames()) / sampleRate() : -1.0;
  streams_ = {s};
  stream_ = 0;
}

std::optional<MediaTimecode> InputFile::timecode() const {
  return media_ ? media_->timecode() : std::nullopt;
}

bool InputFile::hasVideo() const { return media_ && media_->hasVideo(); }

uint64_t InputFile::damagedPackets() const { return media_ ? media_->damagedPackets() : 0; }

void InputFile::describe() {
  const std::string who = quoted(name_) + ": ";
  if (info_.channels <= 0 || static_cast<unsigned>(info_.channels) > kMaxFileChannels)
    throw Error(Error::Kind::Unsupported, who + std::to_string(info_.channels) +
                                              " channels (the tool reads 1 to " +
                                              std::to_string(kMaxFileChannels) + ")");
  if (info_.samplerate <= 0 || info_.samplerate > kMaxRate)
    throw Error(Error::Kind::Unsupported, who + "sample rate " + std::to_string(info_.samplerate) +
                                              " Hz (the tool reads 1 Hz to 768 kHz)");
  if (info_.frames < 0 || info_.frames == SF_COUNT_MAX)
    throw Error(Error::Kind::Io, who + "the length is unknown; a seekable file is needed");
  const std::string log = headerLog(file_.get());
  const RawForm* form = rawFormOf(info_.format);
  if (const auto valid = loggedValidBits(log); valid && form && (*valid == 0 || *valid > form->bits))
    throw Error(Error::Kind::NotAudio, who + "the header gives " + std::to_string(*valid) +
                                           " valid bits in a " + std::to_string(form->bits) + "-bit sample");
  const bool swap = sf_command(file_.get(), SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) == SF_TRUE;
  // The interleaver reverses samples of 2 to 4 bytes; wider ones are decoded.
  raw_ = form && !(swap && form->bits > 32);
  if (raw_) {
    metadata_ = metadataFor(channels(), sampleRate(), form->bits, form->dataType, form->signedness, swap);
  } else {
    metadata_ = metadataFor(channels(), sampleRate(), 32, Aud::eDataTypeFloatingPoint, Aud::eSigned, false);
  }
  checkClaim();
}

// The bytes the container's own size fields claim for the data against the
// bytes the file holds after the data's start. libsndfile shortens its frame
// count to what is there without saying so.
void InputFile::checkClaim() {
  const auto claim = shortClaim();
  if (!claim) return;
  const uint64_t present = claim->present;
  const auto frames = framesIn(claim->bytes, info_.format, channels(),
                               DataClaim{0, 0, claim->blockAlign, claim->framesPerBlock});
  if (frames) {
    // Block codings count a partial last block whole: the claim may equal
    // the frames libsndfile gives, though bytes are missing.
    claimed_ = *frames;
  } else if (!frames && present > 0 && this->frames() > 0) {
    // Another coding: the frames present scaled by the bytes claimed.
    const double scaled = double(this->frames()) * (double(claim->bytes) / double(present));
    claimed_ = scaled >= 1.8e19 ? ~uint64_t(0) : std::max<uint64_t>(uint64_t(scaled), this->frames() + 1);
  } else {
    claimed_ = this->frames() + 1;
  }
}

std::optional<InputFile::ShortClaim> InputFile::shortClaim() const {
  const uint64_t size = byteSize();
  const ReadAt at = [this](uint64_t offset, unsigned char* dst, std::size_t n) {
    return bytesAt(offset, dst, n);
  };
  const auto claim = dataClaim(at);
  if (!claim) return std::nullopt;
  const uint64_t present = claim->offset >= size ? 0 : size - claim->offset;
  if (present >= claim->bytes) return std::nullopt;
  return ShortClaim{claim->offset, claim->bytes, present, claim->blockAlign, claim->framesPerBlock};
}

// libsndfile refuses some containers cut short (CAF) as malformed: said as
// the truncation it is.
void InputFile::refuseShort(const std::string& who, const ShortClaim& claim) {
  throw Error(Error::Kind::Truncated, who + "the data is truncated (" + std::to_string(claim.present) +
                                          " of " + std::to_string(claim.bytes) +
                                          " bytes present) and cannot be read in part");
}

uint64_t InputFile::byteSize() const {
  if (memory_) return static_cast<uint64_t>(memory_->size);
  struct stat st {};
  if (fstat(fd_.get(), &st) != 0 || st.st_size < 0) return 0;
  if (S_ISBLK(st.st_mode)) {
    const off_t end = lseek(fd_.get(), 0, SEEK_END);
    return end < 0 ? 0 : static_cast<uint64_t>(end);
  }
  return static_cast<uint64_t>(st.st_size);
}

std::size_t InputFile::bytesAt(uint64_t offset, unsigned char* dst, std::size_t n) const {
  if (memory_) {
    const uint64_t size = static_cast<uint64_t>(memory_->size);
    if (offset >= size) return 0;
    const std::size_t take = static_cast<std::size_t>(std::min<uint64_t>(n, size - offset));
    std::memcpy(dst, memory_->data + offset, take);
    return take;
  }
  if (offset > uint64_t(INT64_MAX)) return 0;
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = pread(fd_.get(), dst + done, n - done, static_cast<off_t>(offset + done));
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::optional<unsigned> InputFile::validBits() const {
  if (media_) return std::nullopt;
  const RawForm* form = rawFormOf(info_.format);
  const auto valid = loggedValidBits(headerLog(file_.get()));
  if (form && valid && *valid < form->bits) return valid;
  return std::nullopt;
}

std::string InputFile::containerName() const {
  return media_ ? media_->containerName() : formatName(info_.format & SF_FORMAT_TYPEMASK);
}

std::string InputFile::codingName() const {
  return media_ ? media_->codingName() : formatName(info_.format & SF_FORMAT_SUBMASK);
}

// A decoder may give less than asked before its end: read until it gives
// nothing, so that only the end of the data shortens a read.
std::size_t InputFile::readRaw(unsigned char* dst, std::size_t frames) {
  if (media_) return media_->readRaw(dst, frames);
  const std::size_t frameBytes = channels() * metadata_.getStride();
  const sf_count_t want = static_cast<sf_count_t>(frames * frameBytes);
  sf_count_t done = 0;
  for (sf_count_t got; done < want && (got = sf_read_raw(file_.get(), dst + done, want - done)) > 0;)
    done += got;
  return static_cast<std::size_t>(done) / frameBytes;
}

std::size_t InputFile::readFloat(float* dst, std::size_t frames) {
  if (media_) return media_->readFloat(dst, frames);
  const sf_count_t want = static_cast<sf_count_t>(frames);
  sf_count_t done = 0;
  for (sf_count_t got;
       done < want && (got = sf_readf_float(file_.get(), dst + done * channels(), want - done)) > 0;)
    done += got;
  return static_cast<std::size_t>(done);
}

void InputFile::seek(uint64_t frame) {
  if (media_) return media_->seek(frame);
  if (sf_seek(file_.get(), static_cast<sf_count_t>(std::min(frame, frames())), SEEK_SET) < 0)
    throw Error(Error::Kind::Io,
                quoted(name_) + ": cannot seek (libsndfile: " + sf_strerror(file_.get()) + ")");
}

std::optional<BroadcastInfo> InputFile::broadcastInfo() const {
  if (media_) return std::nullopt;
  auto bext = std::make_unique<Bext>();
  if (sf_command(file_.get(), SFC_GET_BROADCAST_INFO, bext.get(), sizeof(Bext)) != SF_TRUE)
    return std::nullopt;
  auto text = [](const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); };
  BroadcastInfo b;
  b.description = text(bext->description, sizeof bext->description);
  b.originator = text(bext->originator, sizeof bext->originator);
  b.originatorReference = text(bext->originator_reference, sizeof bext->originator_reference);
  b.date = text(bext->origination_date, sizeof bext->origination_date);
  b.time = text(bext->origination_time, sizeof bext->origination_time);
  b.timeReference = (uint64_t(bext->time_reference_high) << 32) | bext->time_reference_low;
  return b;
}

CarriedChunks InputFile::carriedChunks() const {
  CarriedChunks c;
  if (media_) {
    // A video file's start timecode becomes the written file's time reference.
    if (const auto tc = media_->timecode()) {
      Stamp stamp;
      stamp.broadcast.timeReference = tc->samples;
      stamp.rate = sampleRate();
      stamp.timecode = tc;
      c = chunksOf(stamp);
    }
    return c;
  }
  c.bext = bextChunk(file_.get());
  SF_CHUNK_INFO wanted{};
  std::memcpy(wanted.id, "iXML", 4);
  wanted.id_size = 4;
  if (SF_CHUNK_ITERATOR* it = sf_get_chunk_iterator(file_.get(), &wanted)) {
    SF_CHUNK_INFO chunk{};
    if (sf_get_chunk_size(it, &chunk) == SF_ERR_NO_ERROR && chunk.datalen > 0 && chunk.datalen < (1u << 24)) {
      c.ixml.resize(chunk.datalen);
      chunk.data = c.ixml.data();
      if (sf_get_chunk_data(it, &chunk) != SF_ERR_NO_ERROR) c.ixml.clear();
    }
  }
  c.channelMap = channelMap();
  return c;
}

std::vector<int> InputFile::channelMap() const {
  if (media_) return {};
  std::vector<int> map(channels());
  if (sf_command(file_.get(), SFC_GET_CHANNEL_MAP_INFO, map.data(),
                 static_cast<int>(map.size() * sizeof(int))) != SF_TRUE)
    map.clear();
  return map;
}

// ---- containers ----

namespace {
struct ContainerRow {
  Container container;
  const char* name;
  int major;
};
constexpr ContainerRow kContainers[] = {
    {Container::Wav, "wav", SF_FORMAT_WAV}, {Container::Rf64, "rf64", SF_FORMAT_RF64},
    {Container::W64, "w64", SF_FORMAT_W64}, {Container::Aiff, "aiff", SF_FORMAT_AIFF},
    {Container::Caf, "caf", SF_FORMAT_CAF}, {Container::Flac, "flac", SF_FORMAT_FLAC},
};
// Headers, fmt, fact and padding, with room to spare.
constexpr uint64_t kHeaderAllowance = 512;
}  // namespace

Container containerFromName(const std::string& name) {
  for (const ContainerRow& row : kContainers)
    if (name == row.name) return row.container;
  throw Error(Error::Kind::Invalid,
              "unknown format '" + name + "' (choose wav, rf64, w64, aiff, caf or flac)");
}

const char* containerName(Container container) {
  for (const ContainerRow& row : kContainers)
    if (row.container == container) return row.name;
  return "auto";
}

bool containerHolds(Container container, uint64_t dataBytes, uint64_t otherChunkBytes) {
  if (container != Container::Wav && container != Container::Aiff) return true;
  // The RIFF and FORM sizes count everything after their own 8 bytes.
  const uint64_t formSize = dataBytes + (dataBytes & 1) + otherChunkBytes + kHeaderAllowance;
  return formSize >= dataBytes && formSize <= 0xFFFFFFFFull;
}

namespace {
std::string cannotHold(Container container, uint64_t dataBytes) {
  char gib[32];
  std::snprintf(gib, sizeof gib, "%.2f", double(dataBytes) / double(1ull << 30));
  return std::string(containerName(container)) + " cannot hold " + std::to_string(dataBytes) +
         " bytes of audio data (" + gib + " GiB; its 32-bit sizes stop at 4 GiB): rf64, w64 or caf can";
}
}  // namespace

Container chooseContainer(Container asked, uint64_t dataBytes, uint64_t otherChunkBytes) {
  if (asked == Container::Auto)
    return containerHolds(Container::Wav, dataBytes, otherChunkBytes) ? Container::Wav : Container::Rf64;
  if (!containerHolds(asked, dataBytes, otherChunkBytes))
    throw Error(Error::Kind::Invalid, cannotHold(asked, dataBytes));
  return asked;
}

namespace {

int subtypeFor(unsigned bits, bool floating) {
  if (floating) return bits == 64 ? SF_FORMAT_DOUBLE : SF_FORMAT_FLOAT;
  return bits == 16 ? SF_FORMAT_PCM_16 : bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_32;
}

int majorFor(Container c, unsigned channels, unsigned bits, bool floating, bool layout) {
  for (const ContainerRow& row : kContainers) {
    if (row.container != c) continue;
    // More than two channels or 16 bits take the extensible header, which
    // carries the channel mask and is what readers expect of such files.
    // Float keeps the plain format 3 header unless there is a mask to carry:
    // its width is not ambiguous as integer widths past 16 bits are.
    if (c == Container::Wav && (channels > 2 || (floating ? layout : bits > 16))) return SF_FORMAT_WAVEX;
    return row.major;
  }
  return SF_FORMAT_WAV;
}

}  // namespace

void checkCodingFits(Container container, bool floating, unsigned bits, const std::string& who) {
  if (container == Container::Flac && floating)
    throw Error(Error::Kind::Invalid, who + "flac holds integer samples only; " + std::to_string(bits) +
                                          "-bit float is written by wav, rf64, w64, aiff and caf");
}

uint64_t carriedChunkBytes(const CarriedChunks& c) {
  auto chunk = [](const std::vector<unsigned char>& body) { return body.empty() ? 0 : 8 + body.size() + 1; };
  return chunk(c.bext) + chunk(c.ixml);
}

OutputFile::OutputFile(const std::string& path, unsigned channels, uint32_t sampleRate, unsigned bits,
                       const OutputOptions& options, bool floating)
    : temp_(path, options.durability),
      channels_(channels),
      bytes_(bits / 8),
      floating_(floating),
      otherBytes_(carriedChunkBytes(options.carried)) {
  if (channels == 0 || channels > kMaxFileChannels)
    throw Error(Error::Kind::Invalid, quoted(path) + ": " + std::to_string(channels) +
                                          " channels; a file holds 1 to " + std::to_string(kMaxFileChannels));
  if (options.frames) {
    const uint64_t frameBytes = uint64_t(channels) * bytes_;  // a frame count past any file saturates
    const uint64_t data =
        *options.frames > ~uint64_t(0) / frameBytes ? ~uint64_t(0) : *options.frames * frameBytes;
    container_ = chooseContainer(options.container, data, carriedChunkBytes(options.carried));
  } else {
    container_ = options.container == Container::Auto ? Container::Rf64 : options.container;
  }
  checkCodingFits(container_, floating, bits, quoted(path) + ": ");
  if (container_ == Container::Flac && bits > 24) bits = 24;  // FLAC stops at 24 bits; the low byte is zero
  SF_INFO info{};
  info.channels = static_cast<int>(channels);
  info.samplerate = static_cast<int>(sampleRate);
  info.format =
      majorFor(container_, channels, bits, floating, options.carried.channelMap.size() == channels) |
      subtypeFor(bits, floating);
  std::string refusal;
  {
    const std::scoped_lock held(openLock());
    file_.reset(sf_open_fd(temp_.fd(), SFM_WRITE, &info, SF_FALSE));
    if (!file_) refusal = sf_strerror(nullptr);
  }
  if (!file_)
    throw Error(Error::Kind::Io, quoted(path) + ": cannot write this format (libsndfile: " + refusal + ")");
  // Raw writes leave libsndfile's PEAK chunk at zero peaks: better none.
  if (floating) sf_command(file_.get(), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  // Unknown length: RF64 that becomes plain WAVE on closing if it stayed small.
  if (!options.frames && options.container == Container::Auto)
    sf_command(file_.get(), SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
  viaInt_ = container_ == Container::Flac;
  swap_ = !viaInt_ && sf_command(file_.get(), SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) == SF_TRUE;
  carry(options.carried);
}

void OutputFile::carry(const CarriedChunks& chunks) {
  const bool wave = container_ == Container::Wav || container_ == Container::Rf64;
  bext_ = chunks.bext;
  ixml_ = chunks.ixml;
  if (!bext_.empty() && !(wave && setChunk("bext", bext_)))
    notes_.push_back(std::string("the broadcast (bext) chunk is not carried into ") +
                     containerName(container_));
  if (!ixml_.empty() && !setChunk("iXML", ixml_))
    notes_.push_back(std::string("the iXML chunk is not carried into ") + containerName(container_));
  if (chunks.channelMap.size() == channels_)
    sf_command(file_.get(), SFC_SET_CHANNEL_MAP_INFO, const_cast<int*>(chunks.channelMap.data()),
               static_cast<int>(chunks.channelMap.size() * sizeof(int)));
}

namespace {
// The chunk layouts whose sizes restoreChunkLengths puts right.
struct ChunkLayout {
  unsigned header;  // id and size
  bool bigEndian, evenPad;
  const char* filler;  // an id readers skip
};
std::optional<ChunkLayout> chunkLayout(Container c) {
  switch (c) {
    case Container::Wav:
    case Container::Rf64: return ChunkLayout{8, false, true, "JUNK"};
    case Container::Aiff: return ChunkLayout{8, true, true, "JUNK"};
    case Container::Caf: return ChunkLayout{12, true, false, "free"};
    default: return std::nullopt;
  }
}
}  // namespace

// libsndfile rounds a chunk's size up to 4 bytes and counts the NULs it
// adds as content, which a strict XML parser then rejects in iXML. The
// content is given a filler chunk's header of room beyond it, so that
// restoreChunkLengths can give the chunk its own length back and the rest
// of its bytes to a filler chunk, moving nothing.
//
// libsndfile reads RF64 without the pad byte after a chunk of odd length, so
// such a file would not open: there an odd chunk takes one byte more, a line
// end for iXML (which a strict XML parser accepts after the document) and a
// NUL for the rest, and a note says so.
bool OutputFile::setChunk(const char* id, std::vector<unsigned char>& body) {
  if (container_ == Container::Rf64 && body.size() % 2 != 0) {
    const bool xml = std::memcmp(id, "iXML", 4) == 0;
    body.push_back(xml ? '\n' : '\0');
    notes_.push_back(std::string("the ") + id + " chunk takes a " + (xml ? "line end" : "NUL") +
                     " more in rf64, whose readers need chunks of even length");
  }
  const std::size_t length = body.size();
  const auto layout = chunkLayout(container_);
  if (layout && length % 4 != 0) body.resize(length + layout->header, 0);
  SF_CHUNK_INFO chunk{};
  std::memcpy(chunk.id, id, 4);
  chunk.id_size = 4;
  chunk.datalen = static_cast<unsigned>(body.size());
  chunk.data = body.data();
  if (sf_set_chunk(file_.get(), &chunk) != SF_ERR_NO_ERROR) return false;
  setChunks_.push_back({id, length});
  return true;
}

void OutputFile::restoreChunkLengths() {
  const auto layout = chunkLayout(container_);
  if (!layout || setChunks_.empty()) return;
  const int fd = temp_.fd();
  auto put = [&](uint64_t at, uint64_t value, unsigned n) {
    unsigned char b[8];
    for (unsigned i = 0; i < n; ++i)
      b[layout->bigEndian ? n - 1 - i : i] = static_cast<unsigned char>(value >> (8 * i));
    if (pwrite(fd, b, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n))
      throw Error(Error::Kind::Io, quoted(temp_.path()) + ": " + std::strerror(errno));
  };
  const unsigned sizeBytes = layout->header - 4;
  uint64_t pos = container_ == Container::Caf ? 8 : 12;
  for (int k = 0; k < kMaxChunks; ++k) {
    unsigned char h[12];
    if (pread(fd, h, layout->header, static_cast<off_t>(pos)) != static_cast<ssize_t>(layout->header)) return;
    const uint64_t size = layout->bigEndian ? be(h + 4, sizeBytes) : le(h + 4, sizeBytes);
    if (std::memcmp(h, "data", 4) == 0 || std::memcmp(h, "SSND", 4) == 0) return;
    const uint64_t footprint = size + (layout->evenPad ? size & 1 : 0);
    for (const SetChunk& set : setChunks_) {
      if (std::memcmp(h, set.id.data(), 4) != 0 || size < set.length) continue;
      const uint64_t content = set.length + (layout->evenPad ? set.length & 1 : 0);
      const uint64_t rest = footprint - content;
      if (rest != 0 && rest < layout->header) continue;  // no room for a filler: leave it as written
      put(pos + 4, set.length, sizeBytes);
      if (rest == 0) continue;
      const uint64_t filler = pos + layout->header + content;
      if (pwrite(fd, layout->filler, 4, static_cast<off_t>(filler)) != 4)
        throw Error(Error::Kind::Io, quoted(temp_.path()) + ": " + std::strerror(errno));
      put(filler + 4, rest - layout->header, sizeBytes);
    }
    pos += layout->header + footprint;
  }
}

void OutputFile::write(const unsigned char* frames, std::size_t count) {
  if (count == 0) return;
  // The frames planned may fall short of those written (or be unknown): a
  // 32-bit size must still never wrap.
  written_ += uint64_t(count) * channels_ * bytes_;
  if (!containerHolds(container_, written_, otherBytes_))
    throw Error(Error::Kind::Unsupported, quoted(temp_.path()) + ": " + cannotHold(container_, written_));
  constexpr uint64_t kWritebackBytes = uint64_t(8) << 20;
  if (written_ - writebackAt_ >= kWritebackBytes) {
    temp_.startWriteback();
    writebackAt_ = written_;
  }
  if (viaInt_) return writeAsInt(frames, count);
  if (swap_) return writeSwapped(frames, count);
  const sf_count_t bytes = static_cast<sf_count_t>(count * channels_ * bytes_);
  if (sf_write_raw(file_.get(), frames, bytes) != bytes)
    throw Error(Error::Kind::Io,
                quoted(temp_.path()) + ": write failed (libsndfile: " + sf_strerror(file_.get()) + ")");
}

void OutputFile::writeSwapped(const unsigned char* frames, std::size_t count) {
  const std::size_t bytes = count * channels_ * bytes_;
  scratch_.resize(bytes);
  for (std::size_t i = 0; i < bytes; i += bytes_)
    std::reverse_copy(frames + i, frames + i + bytes_, scratch_.data() + i);
  if (sf_write_raw(file_.get(), scratch_.data(), static_cast<sf_count_t>(bytes)) !=
      static_cast<sf_count_t>(bytes))
    throw Error(Error::Kind::Io,
                quoted(temp_.path()) + ": write failed (libsndfile: " + sf_strerror(file_.get()) + ")");
}

void OutputFile::writeAsInt(const unsigned char* frames, std::size_t count) {
  // Each sample left-justified in an int, as libsndfile's integer calls take it.
  const std::size_t samples = count * channels_;
  ints_.resize(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    uint32_t v = 0;
    for (unsigned b = 0; b < bytes_; ++b) v |= uint32_t(frames[i * bytes_ + b]) << (8 * (4 - bytes_ + b));
    ints_[i] = static_cast<int>(v);
  }
  if (sf_writef_int(file_.get(), ints_.data(), static_cast<sf_count_t>(count)) !=
      static_cast<sf_count_t>(count))
    throw Error(Error::Kind::Io,
                quoted(temp_.path()) + ": write failed (libsndfile: " + sf_strerror(file_.get()) + ")");
}

// libsndfile names AIFF-C float 'FL32' and 'FL64'; 'fl32' and 'fl64' are
// the names readers of AIFF-C look for first, and what every reader takes.
void OutputFile::nameAifcFloat() {
  unsigned char h[12 + 8 + 64];
  const ssize_t got = pread(temp_.fd(), h, sizeof h, 0);
  if (got < 12 || std::memcmp(h + 8, "AIFC", 4) != 0) return;
  for (std::size_t pos = 12; pos + 8 + 22 <= static_cast<std::size_t>(got);) {
    const uint64_t size = be(h + pos + 4, 4);
    if (std::memcmp(h + pos, "COMM", 4) == 0) {
      unsigned char* type = h + pos + 8 + 18;
      if (std::memcmp(type, "FL32", 4) != 0 && std::memcmp(type, "FL64", 4) != 0) return;
      type[0] = 'f';
      type[1] = 'l';
      if (pwrite(temp_.fd(), type, 2, static_cast<off_t>(type - h)) != 2)
        throw Error(Error::Kind::Io, quoted(temp_.path()) + ": " + std::strerror(errno));
      return;
    }
    pos += 8 + size + (size & 1);
  }
}

void OutputFile::commit() {
  const int error = sf_close(file_.release());
  if (error != 0) throw Error(Error::Kind::Io, quoted(temp_.path()) + ": " + sf_error_number(error));
  if (container_ == Container::Aiff && floating_) nameAifcFloat();
  restoreChunkLengths();
  temp_.commit();
}

}  // namespace tonebits::files
