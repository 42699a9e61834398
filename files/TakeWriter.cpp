#include "files/TakeWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

#include "files/Error.h"
#include "files/XmlText.h"

namespace tonebits::files {

namespace {

constexpr std::size_t kDs64Body = 28;  // riff size, data size, sample count, table length
constexpr std::size_t kBextFixed = 602;
constexpr std::size_t kGapRoom = 4096;  // iXML text kept free for gaps
constexpr uint64_t kDataAlign = 4096;
constexpr int16_t kUnknownLoudness = 0x7fff;

void put16(std::vector<unsigned char>& v, uint16_t x) {
  v.push_back(static_cast<unsigned char>(x));
  v.push_back(static_cast<unsigned char>(x >> 8));
}
void put32(std::vector<unsigned char>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<unsigned char>(x >> (8 * i)));
}
void put64(std::vector<unsigned char>& v, uint64_t x) {
  for (int i = 0; i < 8; ++i) v.push_back(static_cast<unsigned char>(x >> (8 * i)));
}
void putId(std::vector<unsigned char>& v, const char* id) { v.insert(v.end(), id, id + 4); }
void putText(std::vector<unsigned char>& v, const std::string& s, std::size_t field) {
  const std::size_t n = std::min(s.size(), field);
  v.insert(v.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
  v.insert(v.end(), field - n, 0);
}
void le32(unsigned char* at, uint32_t x) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(x >> (8 * i));
}
void le64(unsigned char* at, uint64_t x) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(x >> (8 * i));
}

bool extensible(const TakeFormat& f) { return f.channels > 2 || f.bytes == 4; }

std::size_t fmtBytes(const TakeFormat& f) { return extensible(f) ? 40 : 16; }

std::string codingHistory(const TakeFormat& f) {
  std::string h = "A=PCM,F=" + std::to_string(f.sampleRate) + ",W=" + std::to_string(f.bytes == 2 ? 16 : 24) +
                  ",T=tonebits record\r\n";
  if (h.size() % 2) h.push_back('\0');
  return h;
}

int16_t centi(const std::optional<double>& v) {
  if (!v || !std::isfinite(*v)) return kUnknownLoudness;
  return static_cast<int16_t>(std::clamp(std::lround(*v * 100.0), -32767l, 32766l));
}

std::string errnoText(int e) { return std::strerror(e); }

std::string folderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

TakeWriter::TakeWriter(const std::string& path, const TakeFormat& format, const TakeMetadata& metadata,
                       const TakeOptions& options)
    : path_(path), format_(format), metadata_(metadata), options_(options) {
  if (format.channels == 0 || format.channels > 1024)
    throw Error(Error::Kind::Invalid, "a take has 1 to 1024 channels");
  if (format.bytes < 2 || format.bytes > 4)
    throw Error(Error::Kind::Invalid, "a take's samples are 16 bit, 24 bit or 24 bit in 4 bytes");
  if (format.sampleRate == 0 || format.sampleRate > 768000)
    throw Error(Error::Kind::Invalid, "a take's rate is 1 Hz to 768 kHz");
  if (format.container != Container::Wav && format.container != Container::Rf64)
    throw Error(Error::Kind::Unsupported,
                std::string("a take is written as WAVE or RF64, not ") + containerName(format.container));
  frameBytes_ = format.channels * format.bytes;
  syncEvery_ =
      std::max<uint64_t>(1, static_cast<uint64_t>(std::max(0.0, options.syncSeconds) * format.sampleRate)) *
      frameBytes_;
  metadata_.trackNames.resize(format.channels);
  for (unsigned c = 0; c < format.channels; ++c)
    if (metadata_.trackNames[c].empty()) metadata_.trackNames[c] = "in_" + std::to_string(c + 1);
  if (metadata_.date.empty() || metadata_.time.empty()) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[16], time[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    std::strftime(time, sizeof time, "%H:%M:%S", &local);
    if (metadata_.date.empty()) metadata_.date = date;
    if (metadata_.time.empty()) metadata_.time = time;
  }
  rf64_ = format.container == Container::Rf64;

  bextOffset_ = 12 + 8 + kDs64Body + 8 + fmtBytes(format);
  const std::size_t bext = kBextFixed + codingHistory(format).size();
  ixmlOffset_ = bextOffset_ + 8 + bext;
  const uint64_t least = ixmlOffset_ + 8 + ixmlText().size() + kGapRoom + 8;
  dataOffset_ = (least + kDataAlign - 1) / kDataAlign * kDataAlign;
  ixmlBytes_ = dataOffset_ - 8 - (ixmlOffset_ + 8);

  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int e = errno;
    if (e == EEXIST)
      throw Error(Error::Kind::Invalid, quoted(path) + " already exists: a take never replaces a file");
    throw Error(Error::Kind::Io, "cannot create " + quoted(path) + ": " + errnoText(e));
  }
  fd_ = UniqueFd(fd);
  const std::vector<unsigned char> bytes = header();
  try {
    putAt(0, bytes.data(), bytes.size());
  } catch (...) {
    ::unlink(path.c_str());
    throw;
  }
}

TakeWriter::~TakeWriter() {
  try {
    finish();
  } catch (...) {
    // The take is as complete as the disk let it be; the caller that wanted
    // to know called finish() itself.
  }
}

std::vector<unsigned char> TakeWriter::header() const {
  std::vector<unsigned char> h;
  h.reserve(dataOffset_);
  putId(h, rf64_ ? "RF64" : "RIFF");
  put32(h, rf64_ ? 0xFFFFFFFFu : static_cast<uint32_t>(dataOffset_ - 8));
  putId(h, "WAVE");
  putId(h, rf64_ ? "ds64" : "JUNK");
  put32(h, kDs64Body);
  put64(h, dataOffset_ - 8);  // riff size
  put64(h, 0);                // data size
  put64(h, 0);                // sample count
  put32(h, 0);                // table length

  const TakeFormat& f = format_;
  putId(h, "fmt ");
  put32(h, static_cast<uint32_t>(fmtBytes(f)));
  put16(h, extensible(f) ? 0xFFFE : 1);
  put16(h, static_cast<uint16_t>(f.channels));
  put32(h, f.sampleRate);
  put32(h, f.sampleRate * frameBytes_);
  put16(h, static_cast<uint16_t>(frameBytes_));
  put16(h, static_cast<uint16_t>(8 * f.bytes));
  if (extensible(f)) {
    put16(h, 22);
    put16(h, static_cast<uint16_t>(f.bytes == 2 ? 16 : 24));  // valid bits
    put32(h, 0);                                              // channel mask: inputs, not speakers
    static const unsigned char kPcm[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    h.insert(h.end(), kPcm, kPcm + 16);
  }

  const std::string history = codingHistory(f);
  putId(h, "bext");
  put32(h, static_cast<uint32_t>(kBextFixed + history.size()));
  putText(h, metadata_.description, 256);
  putText(h, metadata_.originator, 32);
  putText(h, metadata_.originatorReference, 32);
  putText(h, metadata_.date, 10);
  putText(h, metadata_.time, 8);
  put32(h, static_cast<uint32_t>(metadata_.timeReference));
  put32(h, static_cast<uint32_t>(metadata_.timeReference >> 32));
  put16(h, 2);               // version
  h.insert(h.end(), 64, 0);  // UMID
  for (int i = 0; i < 5; ++i) put16(h, static_cast<uint16_t>(kUnknownLoudness));
  h.insert(h.end(), 180, 0);
  h.insert(h.end(), history.begin(), history.end());

  putId(h, "iXML");
  put32(h, static_cast<uint32_t>(ixmlBytes_));
  const std::vector<unsigned char> xml = ixmlText();
  h.insert(h.end(), xml.begin(), xml.end());
  h.resize(dataOffset_ - 8, ' ');
  putId(h, "data");
  put32(h, rf64_ ? 0xFFFFFFFFu : 0);
  return h;
}

std::vector<unsigned char> TakeWriter::ixmlText() const {
  const TakeFormat& f = format_;
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BWFXML>\n<IXML_VERSION>2.10</IXML_VERSION>\n";
  if (!gaps_.empty())
    x += "<NOTE>damaged: " + std::to_string(gaps_.size()) + " gaps, " + std::to_string(gapFrames_) +
         " frames of silence in place of lost input</NOTE>\n";
  x += "<SPEED>\n";
  if (!metadata_.timecodeRate.empty())
    x += "<TIMECODE_RATE>" + xmlText(metadata_.timecodeRate) + "</TIMECODE_RATE>\n<TIMECODE_FLAG>" +
         (metadata_.dropFrame ? "DF" : "NDF") + "</TIMECODE_FLAG>\n";
  x += "<FILE_SAMPLE_RATE>" + std::to_string(f.sampleRate) + "</FILE_SAMPLE_RATE>\n";
  x += "<AUDIO_BIT_DEPTH>" + std::to_string(f.bytes == 2 ? 16 : 24) + "</AUDIO_BIT_DEPTH>\n";
  x += "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>" + std::to_string(metadata_.timeReference >> 32) +
       "</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>\n";
  x += "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>" + std::to_string(metadata_.timeReference & 0xFFFFFFFFu) +
       "</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>\n";
  x += "<TIMESTAMP_SAMPLE_RATE>" + std::to_string(f.sampleRate) + "</TIMESTAMP_SAMPLE_RATE>\n</SPEED>\n";
  x += "<TRACK_LIST>\n<TRACK_COUNT>" + std::to_string(f.channels) + "</TRACK_COUNT>\n";
  for (unsigned c = 0; c < f.channels; ++c) {
    const std::string n = std::to_string(c + 1);
    x += "<TRACK><CHANNEL_INDEX>" + n + "</CHANNEL_INDEX><INTERLEAVE_INDEX>" + n +
         "</INTERLEAVE_INDEX><NAME>" + xmlText(metadata_.trackNames[c]) + "</NAME></TRACK>\n";
  }
  x += "</TRACK_LIST>\n";
  const std::string end = "</BWFXML>\n";
  if (!gaps_.empty()) {
    x += "<USER>GAPS=" + std::to_string(gaps_.size()) + " FRAMES=" + std::to_string(gapFrames_) + "\n";
    // A gap is listed as its first frame and its length; those past the
    // chunk's room are in the counts only.
    const std::size_t room = ixmlBytes_ > 0 ? ixmlBytes_ : SIZE_MAX;
    const std::string close = "</USER>\n";
    for (const auto& [at, frames] : gaps_) {
      const std::string line = "GAP " + std::to_string(at) + " " + std::to_string(frames) + "\n";
      if (x.size() + line.size() + close.size() + end.size() > room) break;
      x += line;
    }
    x += close;
  }
  x += end;
  return {x.begin(), x.end()};
}

void TakeWriter::putAt(uint64_t offset, const void* bytes, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  while (n > 0) {
    const ssize_t done = ::pwrite(fd_.get(), p, n, static_cast<off_t>(offset));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      const int e = done < 0 ? errno : ENOSPC;
      throw Error(Error::Kind::Io, "cannot write " + quoted(path_) + ": " + errnoText(e));
    }
    p += done;
    n -= static_cast<std::size_t>(done);
    offset += static_cast<uint64_t>(done);
  }
}

void TakeWriter::stateSizes(uint64_t dataBytes, bool padded) {
  const uint64_t riff = dataOffset_ - 8 + dataBytes + (padded ? 1 : 0);
  if (!rf64_ && riff > options_.riffLimit) {
    // The ds64 values first, in a chunk still named JUNK that readers skip;
    // then its name; then the 32-bit sizes that send readers to it.
    unsigned char ds64[24];
    le64(ds64, riff);
    le64(ds64 + 8, dataBytes);
    le64(ds64 + 16, dataBytes / frameBytes_);
    putAt(20, ds64, sizeof ds64);
    putAt(12, "ds64", 4);
    unsigned char head[8] = {'R', 'F', '6', '4', 0xFF, 0xFF, 0xFF, 0xFF};
    putAt(0, head, sizeof head);
    unsigned char all[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    putAt(dataOffset_ - 4, all, sizeof all);
    rf64_ = true;
  } else if (rf64_) {
    unsigned char ds64[24];
    le64(ds64, riff);
    le64(ds64 + 8, dataBytes);
    le64(ds64 + 16, dataBytes / frameBytes_);
    putAt(20, ds64, sizeof ds64);
  } else {
    unsigned char size[4];
    le32(size, static_cast<uint32_t>(riff));
    putAt(4, size, 4);
    le32(size, static_cast<uint32_t>(dataBytes));
    putAt(dataOffset_ - 4, size, 4);
  }
  statedBytes_ = dataBytes;
}

void TakeWriter::write(const unsigned char* frames, std::size_t count) {
  if (failure_) throw Error(Error::Kind::Io, *failure_);
  if (finished_) throw Error(Error::Kind::Invalid, "a finished take takes no more frames");
  std::size_t n = count * frameBytes_;
  uint64_t written = 0;
  while (n > 0) {
    const ssize_t done =
        ::pwrite(fd_.get(), frames + written, n, static_cast<off_t>(dataOffset_ + dataBytes_ + written));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      const int e = done < 0 ? errno : ENOSPC;
      const uint64_t got = dataBytes_ + written;
      stop("cannot write " + quoted(path_) + ": " + errnoText(e), got - got % frameBytes_);
    }
    written += static_cast<uint64_t>(done);
    n -= static_cast<std::size_t>(done);
  }
  dataBytes_ += written;
  sinceSync_ += written;
  if (sinceSync_ >= syncEvery_) sync();
}

void TakeWriter::noteGap(uint64_t at, uint64_t frames) {
  gaps_.emplace_back(at, frames);
  gapFrames_ += frames;
  ixmlDirty_ = true;
}

void TakeWriter::sync() {
  sinceSync_ = 0;
  if (::fdatasync(fd_.get()) != 0) {
    // What the failed flush held is not known to be on the disk: keep what
    // the last good one wrote.
    stop("cannot flush " + quoted(path_) + ": " + errnoText(errno), syncedBytes_);
  }
  syncedBytes_ = dataBytes_;
  syncFolder();
  try {
    stateSizes(dataBytes_, false);
    if (ixmlDirty_) writeIxml();
  } catch (const Error& e) {
    stop(e.what(), syncedBytes_);
  }
}

// The text padded to the chunk's fixed size, so no other chunk moves.
void TakeWriter::writeIxml() {
  const std::vector<unsigned char> xml = ixmlText();
  std::vector<unsigned char> body(ixmlBytes_, ' ');
  std::copy_n(xml.begin(), std::min<std::size_t>(xml.size(), ixmlBytes_), body.begin());
  putAt(ixmlOffset_ + 8, body.data(), body.size());
  ixmlDirty_ = false;
}

// The file's own name must survive a power cut too.
void TakeWriter::syncFolder() {
  if (dirSynced_) return;
  const int dir = ::open(folderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  dirSynced_ = true;
}

void TakeWriter::stop(const std::string& why, uint64_t keepBytes) {
  if (::ftruncate(fd_.get(), static_cast<off_t>(dataOffset_ + keepBytes)) == 0)
    dataBytes_ = keepBytes;
  else
    dataBytes_ = std::min(dataBytes_, keepBytes);
  syncedBytes_ = std::min(syncedBytes_, dataBytes_);
  failure_ = why;
  try {
    stateSizes(dataBytes_, false);
    ::fdatasync(fd_.get());
  } catch (const Error&) {
    // The header keeps the sizes of the last flush, which the data covers.
  }
  throw Error(Error::Kind::Io, why);
}

void TakeWriter::finish() {
  if (finished_ || fd_.get() < 0) return;
  finished_ = true;
  bool padded = false;
  if (!failure_ && dataBytes_ % 2) {
    const unsigned char zero = 0;
    padded = ::pwrite(fd_.get(), &zero, 1, static_cast<off_t>(dataOffset_ + dataBytes_)) == 1;
  }
  stateSizes(dataBytes_, padded);
  unsigned char loud[10];
  const int16_t values[5] = {centi(loudness_.integrated), centi(loudness_.range), centi(loudness_.truePeak),
                             centi(loudness_.momentaryMax), centi(loudness_.shortTermMax)};
  for (int i = 0; i < 5; ++i) {
    loud[2 * i] = static_cast<unsigned char>(static_cast<uint16_t>(values[i]));
    loud[2 * i + 1] = static_cast<unsigned char>(static_cast<uint16_t>(values[i]) >> 8);
  }
  putAt(bextOffset_ + 8 + 412, loud, sizeof loud);
  writeIxml();
  const int fd = fd_.get();
  const bool flushed = ::fsync(fd) == 0;
  const int e = errno;
  fd_.release();
  syncFolder();
  if (::close(fd) != 0 && flushed)
    throw Error(Error::Kind::Io, "cannot close " + quoted(path_) + ": " + errnoText(errno));
  if (!flushed) throw Error(Error::Kind::Io, "cannot flush " + quoted(path_) + ": " + errnoText(e));
}

}  // namespace tonebits::files
