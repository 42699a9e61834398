// A recording's file, written so that a crash at any moment leaves a take
// that opens.
//
// The container is broadcast WAVE: at byte 12 a JUNK chunk the size of a
// ds64 chunk, then fmt, bext, iXML, and data last, starting at a multiple of
// 4096 bytes. A Wav take turns itself into RF64 when its RIFF size would
// pass 32 bits: the JUNK chunk becomes the ds64 chunk holding the sizes, the
// RIFF and data sizes become 0xFFFFFFFF. An Rf64 take is RF64 from the first
// byte.
//
// Contract:
// - write() hands the frames to the kernel at once, so a process killed
//   loses none of them. Every syncSeconds of audio the data is flushed to
//   the disk (fdatasync) and only then are the header's sizes rewritten in
//   place; the next flush carries them. So the sizes never claim more than
//   the disk holds, and after SIGKILL or a power cut the file opens with
//   every frame but at most the last two flush intervals (half a second at
//   the default 0.25 s).
// - A full disk (or any failed write or flush) stops the take: the file is
//   cut back to whole frames that are known written (all of them for a
//   short write; those of the last good flush when a flush fails), the
//   sizes are made to say so, and write() throws Error (Io). Later writes
//   throw the same. finish() still completes the take in place: nothing it
//   writes needs more room on the disk.
// - finish() writes what is still pending, the pad byte of odd data, the
//   final sizes, the bext loudness and the iXML's note of gaps, flushes and
//   closes. The destructor finishes a take not finished, swallowing errors.
// - The bext chunk (version 2) holds the description, originator and its
//   reference, the origination date and time, and the time reference: the
//   first frame's position in samples since midnight. Its loudness fields
//   are "unknown" (0x7fff) until setLoudness().
// - The iXML chunk names each track and states the rate, depth and time
//   reference; noteGap() adds a gap (frames of silence written in place of
//   lost input) to its <NOTE> and <USER> text. The chunk's size is fixed
//   when the file is made and its text padded with spaces, so rewriting it
//   never moves another chunk; gaps past its room are counted, not listed.
// - The path must not exist: a take never replaces a file (Invalid). The
//   folder's entry is flushed with the file's first flush.
// - samples are little-endian: 2 or 3 bytes, or 4 holding 24 significant
//   bits in the upper three (declared as such in WAVE_FORMAT_EXTENSIBLE).
//
// Threads: one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/SoundFile.h"

namespace tonebits::files {

struct TakeFormat {
  unsigned channels = 2;
  uint32_t sampleRate = 48000;
  unsigned bytes = 3;                    // per sample: 2, 3, or 4 with 24 significant bits
  Container container = Container::Wav;  // Wav (RF64 past 4 GiB by itself) or Rf64
};

struct TakeMetadata {
  std::string description, originator = "tonebits", originatorReference;
  std::string date, time;      // "yyyy-mm-dd", "hh:mm:ss"; empty: local time now
  uint64_t timeReference = 0;  // the first frame, in samples since midnight
  std::string timecodeRate;    // iXML's TIMECODE_RATE ("25/1", "30000/1001"); empty if none
  bool dropFrame = false;
  std::vector<std::string> trackNames;  // one per channel; missing ones are "in_N"
};

struct TakeOptions {
  double syncSeconds = 0.25;
  uint64_t riffLimit = 0xFFFFFFFFull;  // a Wav take's RIFF size past which it turns RF64 (tests lower it)
};

// The take's loudness, for the bext chunk; unset fields stay unknown.
struct TakeLoudness {
  std::optional<double> integrated, range, truePeak, momentaryMax, shortTermMax;
};

class TakeWriter {
 public:
  TakeWriter(const std::string& path, const TakeFormat& format, const TakeMetadata& metadata,
             const TakeOptions& options = {});
  ~TakeWriter();
  TakeWriter(const TakeWriter&) = delete;
  TakeWriter& operator=(const TakeWriter&) = delete;

  // count interleaved frames; throws Error (Io) when the take has stopped.
  void write(const unsigned char* frames, std::size_t count);
  void noteGap(uint64_t at, uint64_t frames);
  void setLoudness(const TakeLoudness& loudness) { loudness_ = loudness; }
  void finish();

  const std::string& path() const { return path_; }
  uint64_t frames() const { return dataBytes_ / frameBytes_; }
  // Frames the header's sizes have been made to state.
  uint64_t framesStated() const { return statedBytes_ / frameBytes_; }
  bool rf64() const { return rf64_; }
  bool stopped() const { return failure_.has_value(); }
  uint64_t dataOffset() const { return dataOffset_; }

 private:
  std::vector<unsigned char> header() const;
  std::vector<unsigned char> ixmlText() const;
  void sync();
  void stateSizes(uint64_t dataBytes, bool padded);
  void putAt(uint64_t offset, const void* bytes, std::size_t n);
  void writeIxml();
  void syncFolder();
  [[noreturn]] void stop(const std::string& why, uint64_t keepBytes);

  std::string path_;
  TakeFormat format_;
  TakeMetadata metadata_;
  TakeOptions options_;
  TakeLoudness loudness_;
  UniqueFd fd_;
  unsigned frameBytes_;
  uint64_t dataOffset_ = 0, ixmlOffset_ = 0, ixmlBytes_ = 0, bextOffset_ = 0;
  uint64_t dataBytes_ = 0, statedBytes_ = 0, syncedBytes_ = 0, syncEvery_;
  uint64_t sinceSync_ = 0;
  std::vector<std::pair<uint64_t, uint64_t>> gaps_;
  uint64_t gapFrames_ = 0;
  bool rf64_ = false, ixmlDirty_ = false, dirSynced_ = false, finished_ = false;
  std::optional<std::string> failure_;
};

}  // namespace tonebits::files
