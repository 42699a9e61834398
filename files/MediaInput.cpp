/*
 * Reads one audio stream of any container FFmpeg opens, from a path or from a caller's memory
 * buffer. Integer and float PCM codings are passed through as their stored bytes (readRaw); every
 * other coding is decoded to interleaved float (readFloat). Impl::open runs in order: open the
 * container, list its audio streams, choose one, set up the decoder, find a timecode, count the
 * frames, then rewind. The reader presents a window of frames: leading silence where the audio
 * starts after the first video frame, then the stream with frames dropped at its start (an early
 * start against video, or iTunSMPB priming). Silence also stands in for gaps and refused packets.
 * seek rewinds when it must and otherwise reads forward. FFmpeg's error text is kept per thread in
 * lastLog for the errors thrown.
 */
#include "files/MediaInput.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>

#include "files/Error.h"
#include "tonebits/foundation/Aud__SampleConversion.h"

namespace tonebits::files {

namespace {

// Matches the limit named in choose's error text: "1 Hz to 768 kHz".
constexpr int kMaxRate = 768000;
// The 64 KiB buffer handed to avio_alloc_context for memory input. IoFree frees it through
// io->buffer, not through the pointer allocated here.
constexpr int kIoBuffer = 1 << 16;
// A decoder that ends this little short of the packets' durations is giving
// its own delay, not missing data: the rest is silence.
constexpr uint64_t kDecoderSlack = 8192;

// FFmpeg's messages are kept, per thread, for the error they explain, instead
// of going to standard error between the tool's own lines.
thread_local std::string lastLog;

// Only messages at AV_LOG_ERROR or more severe are kept, and each one replaces the last. A message
// is formatted into 512 bytes, so longer text is cut. Trailing newlines and spaces are trimmed,
// and a message that ends up blank is not stored. The callback is process-wide, but the variable
// it writes is per thread.
void keepLog(void*, int level, const char* format, va_list args) {
  if (level > AV_LOG_ERROR) return;
  char line[512];
  std::vsnprintf(line, sizeof line, format, args);
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (!text.empty()) lastLog = text;
}

// call_once installs the callback once, even when several threads open files at the same time.
void quietLogs() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(keepLog); });
}

std::string avText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

// Gives an empty string both when the key is absent and when its value is null, so callers test
// for emptiness. With flags 0, av_dict_get matches the key without regard to case.
std::string tag(const AVDictionary* dict, const char* key) {
  const AVDictionaryEntry* e = av_dict_get(dict, key, nullptr, 0);
  return e && e->value ? e->value : "";
}

// Returns -1 for an unknown timestamp; listStreams then falls back to the container's duration.
double seconds(int64_t ts, AVRational base) {
  return ts == AV_NOPTS_VALUE ? -1.0 : double(ts) * av_q2d(base);
}

// The PCM codings whose packets are the samples as stored.
struct PcmForm {
  AVCodecID id;
  unsigned bits;
  Aud::eDataType type;
  Aud::eDataSigned signedness;
  bool bigEndian;
};
// Codings not listed here, 64-bit big-endian float among them, go through a decoder in openCodec.
constexpr PcmForm kPcmForms[] = {
    {AV_CODEC_ID_PCM_S16LE, 16, Aud::eDataTypePCM, Aud::eSigned, false},
    {AV_CODEC_ID_PCM_S16BE, 16, Aud::eDataTypePCM, Aud::eSigned, true},
    {AV_CODEC_ID_PCM_S24LE, 24, Aud::eDataTypePCM, Aud::eSigned, false},
    {AV_CODEC_ID_PCM_S24BE, 24, Aud::eDataTypePCM, Aud::eSigned, true},
    {AV_CODEC_ID_PCM_S32LE, 32, Aud::eDataTypePCM, Aud::eSigned, false},
    {AV_CODEC_ID_PCM_S32BE, 32, Aud::eDataTypePCM, Aud::eSigned, true},
    {AV_CODEC_ID_PCM_F32LE, 32, Aud::eDataTypeFloatingPoint, Aud::eSigned, false},
    {AV_CODEC_ID_PCM_F32BE, 32, Aud::eDataTypeFloatingPoint, Aud::eSigned, true},
    {AV_CODEC_ID_PCM_F64LE, 64, Aud::eDataTypeFloatingPoint, Aud::eSigned, false},
    {AV_CODEC_ID_PCM_S8, 8, Aud::eDataTypePCM, Aud::eSigned, false},
    {AV_CODEC_ID_PCM_U8, 8, Aud::eDataTypePCM, Aud::eUnsigned, false},
};

const PcmForm* pcmFormOf(AVCodecID id) {
  for (const PcmForm& f : kPcmForms)
    if (f.id == id) return &f;
  return nullptr;
}

// One interleaved stream whose stride is the sample's byte width; for example, 24 bits give a
// stride of 3. Decoded streams are described as 32-bit little-endian float.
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

// The library's sample type of a decoded sample format; none for 64-bit integers.
int sampleTypeOf(AVSampleFormat format) {
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: return Aud::kSampleTypeUInt8;
    case AV_SAMPLE_FMT_S16: return Aud::kSampleTypeInt16;
    case AV_SAMPLE_FMT_S32: return Aud::kSampleTypeInt32;
    case AV_SAMPLE_FMT_FLT: return Aud::kSampleTypeFloatUnclamped;
    case AV_SAMPLE_FMT_DBL: return Aud::kSampleTypeDouble;
    default: return Aud::kSampleTypeNone;
  }
}

// A frame count from a timestamp difference in a stream's time base.
int64_t framesOf(int64_t ts, AVRational base, uint32_t rate) {
  // Rounds to the nearest frame at 1/rate. For example, a duration of 1024 in time base 1/44100 at
  // 48000 Hz is 1114.56, which becomes 1115. AV_ROUND_PASS_MINMAX passes INT64_MIN and INT64_MAX
  // through unchanged.
  return av_rescale_q_rnd(ts, base, AVRational{1, int(rate)},
                          AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

// The frames a packet's skip side data drops at its start and its end.
std::pair<uint32_t, uint32_t> skipsOf(const AVPacket* packet) {
  std::size_t size = 0;
  const uint8_t* p = av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
  // Side data shorter than the two 32-bit little-endian counts is read as no skip.
  if (!p || size < 8) return {0, 0};
  auto le32 = [](const uint8_t* q) {
    return uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 24;
  };
  return {le32(p), le32(p + 4)};
}

// iTunSMPB: " 00000000 PRIMING PADDING TOTAL ...", hexadecimal.
struct Smpb {
  uint64_t priming = 0, total = 0;
};
std::optional<Smpb> smpbOf(const std::string& text) {
  unsigned long long fields[4] = {};
  // The first field is ignored and the third (padding) is not kept; priming is the second field
  // and the total is the fourth.
  if (std::sscanf(text.c_str(), " %llx %llx %llx %llx", &fields[0], &fields[1], &fields[2], &fields[3]) != 4)
    return std::nullopt;
  // A total of 0 is read as no tag, so the priming is not applied either.
  if (fields[3] == 0) return std::nullopt;
  return Smpb{fields[1], fields[3]};
}

// Holds only a pointer to the caller's bytes, which must stay valid for the MediaInput's life,
// since reopen reads them again.
struct MemoryIo {
  const unsigned char* data;
  std::size_t size, position = 0;
};

int memRead(void* user, uint8_t* dst, int size) {
  auto* m = static_cast<MemoryIo*>(user);
  // A negative size is read as 0. The read returns at most the bytes left, and AVERROR_EOF once
  // none are left.
  const std::size_t n = std::min<std::size_t>(std::size_t(std::max(size, 0)), m->size - m->position);
  if (n == 0) return AVERROR_EOF;
  std::memcpy(dst, m->data + m->position, n);
  m->position += n;
  return int(n);
}

int64_t memSeek(void* user, int64_t offset, int whence) {
  auto* m = static_cast<MemoryIo*>(user);
  // AVSEEK_SIZE asks only for the total size. Otherwise the low two bits of whence pick the base.
  if (whence & AVSEEK_SIZE) return int64_t(m->size);
  const int64_t base = (whence & 3) == SEEK_CUR   ? int64_t(m->position)
                       : (whence & 3) == SEEK_END ? int64_t(m->size)
                                                  : 0;
  // A target before 0 or past the end returns -1 and leaves the position as it was; the end itself
  // is allowed. For example, with size 100, SEEK_END and offset -10 give 90.
  if (offset < -base || offset > int64_t(m->size) - base) return -1;
  m->position = std::size_t(base + offset);
  return int64_t(m->position);
}

struct FormatCloser {
  void operator()(AVFormatContext* c) const noexcept { avformat_close_input(&c); }
};
struct CodecCloser {
  void operator()(AVCodecContext* c) const noexcept { avcodec_free_context(&c); }
};
struct PacketFree {
  void operator()(AVPacket* p) const noexcept { av_packet_free(&p); }
};
struct FrameFree {
  void operator()(AVFrame* f) const noexcept { av_frame_free(&f); }
};
struct IoFree {
  void operator()(AVIOContext* io) const noexcept {
    // avio_context_free does not free the I/O buffer, so it is freed first.
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
  }
};

// The QuickTime/MP4 demuxer's name lists several formats, "mov" among them, so a substring test is
// used.
bool isMovFamily(const AVFormatContext* c) { return std::strstr(c->iformat->name, "mov") != nullptr; }
bool isMxf(const AVFormatContext* c) { return std::strcmp(c->iformat->name, "mxf") == 0; }

// The frame count of an HH:MM:SS:FF label (';' or '.' before FF: drop-frame)
// at a nominal rate.
std::optional<uint64_t> framesOfLabel(const std::string& text, unsigned nominal, bool drop) {
  unsigned h = 0, m = 0, s = 0, f = 0;
  char sep = 0;
  // Any character between seconds and frames is accepted; only the caller's drop flag decides
  // whether frames are dropped.
  if (std::sscanf(text.c_str(), "%u:%u:%u%c%u", &h, &m, &s, &sep, &f) != 5) return std::nullopt;
  if (m > 59 || s > 59 || f >= nominal || h > 23) return std::nullopt;
  const uint64_t minutes = uint64_t(h) * 60 + m;
  uint64_t frames = (minutes * 60 + s) * nominal + f;
  // Drop-frame skips nominal/15 labels each minute except every tenth. For example, 01:00:00;00 at
  // 30 gives 108000 − 2 × (60 − 6) = 107892.
  if (drop) frames -= (nominal / 15) * (minutes - minutes / 10);
  return frames;
}

}  // namespace

struct MediaInput::Impl {
  std::string name;
  std::unique_ptr<MemoryIo> memory;
  std::unique_ptr<AVIOContext, IoFree> io;
  std::unique_ptr<AVFormatContext, FormatCloser> format;
  std::unique_ptr<AVCodecContext, CodecCloser> codec;
  std::unique_ptr<AVPacket, PacketFree> packet{av_packet_alloc()};
  std::unique_ptr<AVFrame, FrameFree> frame{av_frame_alloc()};
  std::vector<AudioStreamInfo> streams;
  // index is the chosen stream's container index; asked is the stream requested, with -1 meaning
  // the first audio stream.
  int index = -1, asked = -1;
  unsigned channels = 0;
  uint32_t rate = 0;
  const PcmForm* pcm = nullptr;
  Aud::Metadata metadata;
  std::optional<MediaTimecode> timecode;

  // The window: lead frames of silence, then the stream's frames after cut
  // of them, frames in all.
  uint64_t frames = 0, lead = 0, cut = 0;
  uint64_t smpbPriming = 0;  // dropped at the start where no edit list did
  // What the decoder drops at its start of itself (Opus pre-skip in
  // Matroska, where no packet says it): not among the frames it gives.
  uint64_t decoderSkip = 0;

  // Reading state.
  uint64_t position = 0;         // frames given
  uint64_t leadLeft = 0;         // silence still to give before the stream
  uint64_t cutLeft = 0;          // stream frames still to drop
  uint64_t silenceLeft = 0;      // silence standing for a damaged packet
  uint64_t damaged = 0;          // packets the decoder refused
  bool stated = false;           // frames stated by the container
  bool packetHeld = false;       // packet holds bytes still to give (raw)
  std::size_t packetOffset = 0;  // bytes of it given
  std::size_t packetEnd = 0;     // bytes of it to give
  bool frameHeld = false;        // frame holds samples still to give (decoded)
  int frameOffset = 0;
  bool demuxEnded = false, decoderEnded = false, readFailed = false;
  int64_t nextPts = AV_NOPTS_VALUE;  // where the last packet read ended
  // Scratch for one channel of converted planar samples; it grows to the largest count asked for.
  std::vector<float> planar;

  // ---- opening ----

  void openFormat(const std::string& path, const unsigned char* data, std::size_t size) {
    // Clearing the log makes reason() report only what this open produced.
    quietLogs();
    lastLog.clear();
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) throw Error(Error::Kind::Io, quoted(name) + ": out of memory");
    if (data) {
      memory = std::make_unique<MemoryIo>(MemoryIo{data, size});
      auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
      io.reset(avio_alloc_context(buffer, kIoBuffer, 0, memory.get(), memRead, nullptr, memSeek));
      if (!io) {
        av_free(buffer);
        avformat_free_context(raw);
        throw Error(Error::Kind::Io, quoted(name) + ": out of memory");
      }
      raw->pb = io.get();
      // With AVFMT_FLAG_CUSTOM_IO, avformat_close_input leaves pb alone; io owns and frees it.
      raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    // On failure, avformat_open_input frees the context itself, so it is not yet handed to format.
    // After the reset below, format cleans it up if stream-info reading throws.
    const int opened = avformat_open_input(&raw, data ? nullptr : path.c_str(), nullptr, nullptr);
    if (opened < 0) throw Error(Error::Kind::NotAudio, reason("FFmpeg cannot open it", opened));
    format.reset(raw);
    const int found = avformat_find_stream_info(raw, nullptr);
    if (found < 0) throw Error(Error::Kind::NotAudio, reason("its streams cannot be read", found));
  }

  std::string reason(const std::string& what, int error) const {
    // The last FFmpeg log line is preferred over the generic text for the error code.
    return quoted(name) + ": " + what + " (FFmpeg: " + (lastLog.empty() ? avText(error) : lastLog) + ")";
  }

  void listStreams() {
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      const AVStream* st = format->streams[i];
      const AVCodecParameters* par = st->codecpar;
      // Only audio streams are listed, each under its container index, so the indices can have
      // holes.
      if (par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
      AudioStreamInfo s;
      s.index = int(i);
      const AVCodecDescriptor* d = avcodec_descriptor_get(par->codec_id);
      s.codec = d ? d->name : "unknown";
      s.channels = unsigned(std::max(par->ch_layout.nb_channels, 0));
      char layout[128] = {};
      if (par->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC &&
          av_channel_layout_describe(&par->ch_layout, layout, sizeof layout) > 0)
        s.layout = layout;
      s.rate = uint32_t(std::max(par->sample_rate, 0));
      s.language = tag(st->metadata, "language");
      s.title = tag(st->metadata, "title");
      s.start = seconds(st->start_time, st->time_base);
      s.duration = seconds(st->duration, st->time_base);
      // A stream with no duration of its own takes the whole container's duration.
      if (s.duration < 0 && format->duration != AV_NOPTS_VALUE)
        s.duration = double(format->duration) / AV_TIME_BASE;
      streams.push_back(std::move(s));
    }
  }

  void choose(int stream) {
    if (streams.empty()) {
      const bool video =
          std::any_of(format->streams, format->streams + format->nb_streams,
                      [](const AVStream* s) { return s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO; });
      throw Error(Error::Kind::NotAudio,
                  quoted(name) + ": no audio stream" + (video ? " (the file holds video only)" : ""));
    }
    // A negative stream picks the first audio stream. Any other value must be the container index
    // of an audio stream, or the error lists the valid ones.
    if (stream < 0) {
      index = streams.front().index;
    } else {
      const auto it = std::find_if(streams.begin(), streams.end(),
                                   [stream](const AudioStreamInfo& s) { return s.index == stream; });
      if (it == streams.end()) {
        std::string list;
        for (const AudioStreamInfo& s : streams) list += (list.empty() ? "" : ", ") + std::to_string(s.index);
        throw Error(Error::Kind::Invalid, quoted(name) + ": stream " + std::to_string(stream) +
                                              " is not an audio stream (audio streams: " + list + ")");
      }
      index = stream;
    }
    const AVStream* st = format->streams[index];
    const AVCodecParameters* par = st->codecpar;
    const int ch = par->ch_layout.nb_channels;
    if (ch <= 0 || unsigned(ch) > kMaxFileChannels)
      throw Error(Error::Kind::Unsupported, quoted(name) + ": stream " + std::to_string(index) + " has " +
                                                std::to_string(ch) + " channels (the tool reads 1 to " +
                                                std::to_string(kMaxFileChannels) + ")");
    if (par->sample_rate <= 0 || par->sample_rate > kMaxRate)
      throw Error(Error::Kind::Unsupported, quoted(name) + ": stream " + std::to_string(index) +
                                                " has a sample rate of " + std::to_string(par->sample_rate) +
                                                " Hz (the tool reads 1 Hz to 768 kHz)");
    channels = unsigned(ch);
    rate = uint32_t(par->sample_rate);
    // Every other stream is discarded, so the demuxer mostly stops giving their packets.
    // nextPacket still filters by index.
    for (unsigned i = 0; i < format->nb_streams; ++i)
      format->streams[i]->discard = int(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }

  void openCodec() {
    const AVCodecParameters* par = format->streams[index]->codecpar;
    pcm = pcmFormOf(par->codec_id);
    // PCM needs no decoder. codec stays null, and rewind, reopen and open test for that.
    if (pcm) {
      metadata = metadataFor(channels, rate, pcm->bits, pcm->type, pcm->signedness, pcm->bigEndian);
      return;
    }
    const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
    const AVCodecDescriptor* d = avcodec_descriptor_get(par->codec_id);
    if (!decoder)
      throw Error(Error::Kind::Unsupported, quoted(name) + ": no decoder for " +
                                                (d ? d->name : "this coding") +
                                                " in the FFmpeg libraries found");
    codec.reset(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), par) < 0)
      throw Error(Error::Kind::Io, quoted(name) + ": out of memory");
    codec->thread_count = 1;
    // The decoder reads packet timestamps in the stream's own time base.
    codec->pkt_timebase = format->streams[index]->time_base;
    const int opened = avcodec_open2(codec.get(), decoder, nullptr);
    if (opened < 0) throw Error(Error::Kind::Unsupported, reason("its decoder refuses the stream", opened));
    // Decoded output is always described as 32-bit float, whatever the decoder's native format.
    metadata = metadataFor(channels, rate, 32, Aud::eDataTypeFloatingPoint, Aud::eSigned, false);
  }

  // The stream's start against the first video frame, in frames: positive
  // when the audio begins later.
  int64_t offsetToVideo() const {
    const AVStream* audio = format->streams[index];
    if (audio->start_time == AV_NOPTS_VALUE) return 0;
    // Only the first video stream that has a start time and is not an attached picture is used.
    // For example, audio at 0.5 s against video at 0 at 48 kHz gives +24000, which becomes leading
    // silence; a negative result becomes frames cut.
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      const AVStream* v = format->streams[i];
      if (v->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (v->disposition & AV_DISPOSITION_ATTACHED_PIC) ||
          v->start_time == AV_NOPTS_VALUE)
        continue;
      // The first frame given comes after what the decoder drops of itself.
      const int64_t a =
          av_rescale_q(audio->start_time, audio->time_base, AVRational{1, int(rate)}) + int64_t(decoderSkip);
      const int64_t b = av_rescale_q(v->start_time, v->time_base, AVRational{1, int(rate)});
      return a - b;
    }
    return 0;
  }

  // The stream's own frames, after priming, when the container states them.
  std::optional<uint64_t> statedFrames() const {
    const AVStream* st = format->streams[index];
    // Only MOV-family and MXF durations are taken as stated. Every other container is counted by
    // scannedFrames.
    if (!(isMovFamily(format.get()) || isMxf(format.get())) || st->duration == AV_NOPTS_VALUE ||
        st->duration <= 0)
      return std::nullopt;
    return uint64_t(framesOf(st->duration, st->time_base, rate));
  }

  // The frames missing before a packet of the stream: its timestamp past
  // where the one before ended, as when a transport stream loses packets and
  // the parser finds the next frame beyond them. A jump of more than
  // kLongestGap is the timestamps' own, not lost audio.
  uint64_t gapBefore(const AVPacket* p) {
    static constexpr int64_t kLongestGap = 10;  // seconds
    const AVRational base = format->streams[index]->time_base;
    const int64_t pts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
    uint64_t gap = 0;
    // nextPts must be updated by each packet in turn, so this is called once per packet, in order.
    if (pts != AV_NOPTS_VALUE && nextPts != AV_NOPTS_VALUE && p->duration > 0) {
      // Half a packet and 4 ms: past the rounding of millisecond timestamps.
      const int64_t g = framesOf(pts - nextPts, base, rate);
      const int64_t n = framesOf(p->duration, base, rate);
      // For example, at 48 kHz with 1024-frame packets the threshold is max(512, 192) = 512
      // frames. A jump of 2048 frames is then taken as a gap, while anything beyond 480000 frames
      // (10 s) is not.
      if (g > std::max<int64_t>(n / 2, rate / 250) && g <= kLongestGap * rate) gap = uint64_t(g);
    }
    nextPts = pts != AV_NOPTS_VALUE && p->duration > 0 ? pts + p->duration : AV_NOPTS_VALUE;
    return gap;
  }

  // The packets' durations and the gaps between them, less what their skip
  // data drops.
  uint64_t scannedFrames() {
    // Reads every packet from the start and leaves the demuxer at the end; open rewinds
    // afterwards.
    rewind();
    uint64_t total = 0, skipped = 0;
    const AVRational base = format->streams[index]->time_base;
    while (av_read_frame(format.get(), packet.get()) >= 0) {
      if (packet->stream_index == index) {
        int64_t n = packet->duration > 0 ? framesOf(packet->duration, base, rate) : 0;
        // A PCM packet without a duration is counted by its bytes, for example 4096 bytes of
        // 16-bit stereo as 1024 frames.
        if (n <= 0 && pcm) n = packet->size / int64_t(channels * (pcm->bits / 8));
        total += uint64_t(std::max<int64_t>(n, 0)) + (pcm ? 0 : gapBefore(packet.get()));
        const auto [start, end] = skipsOf(packet.get());
        skipped += uint64_t(start) + end;
      }
      av_packet_unref(packet.get());
    }
    // Clamped at 0 when the skips exceed what was counted.
    return total > skipped ? total - skipped : 0;
  }

  void findTimecode() {
    // A tmcd track or the material package's timecode, with its frame rate;
    // else a video stream's.
    std::string text = tag(format->metadata, "timecode");
    AVRational fps{0, 1};
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      const AVStream* st = format->streams[i];
      const std::string t = tag(st->metadata, "timecode");
      const bool video = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
      // A tag from a non-video stream, such as a tmcd track, overrides any earlier one. A video
      // stream's tag is used only when none has been found yet.
      if (!t.empty() && (text.empty() || !video)) {
        text = t;
        if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0) fps = st->avg_frame_rate;
      }
    }
    if (text.empty()) return;
    if (fps.num == 0)
      for (unsigned i = 0; i < format->nb_streams && fps.num == 0; ++i) {
        const AVStream* st = format->streams[i];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        fps = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
      }
    if (fps.num <= 0 || fps.den <= 0) return;
    // A tmcd track's rate comes in its time base's units (12800/512): 25/1 is
    // what a reader of the iXML expects.
    av_reduce(&fps.num, &fps.den, fps.num, fps.den, std::numeric_limits<int>::max());
    MediaTimecode tc;
    tc.text = text;
    tc.fpsNum = unsigned(fps.num);
    tc.fpsDen = unsigned(fps.den);
    tc.dropFrame = text.find(';') != std::string::npos || text.find('.') != std::string::npos;
    // The nominal rate is rounded up: 30000/1001 gives 30. Drop-frame counting applies only to
    // multiples of 30, so 60 drops 4 labels a minute.
    const unsigned nominal = unsigned((int64_t(fps.num) + fps.den - 1) / fps.den);
    const auto count =
        nominal > 0 ? framesOfLabel(text, nominal, tc.dropFrame && nominal % 30 == 0) : std::nullopt;
    if (!count) return;
    tc.frames = *count;
    // Frames since midnight last fps.den / fps.num seconds each.
    tc.samples = uint64_t(av_rescale_rnd(int64_t(*count) * fps.den, rate, fps.num, AV_ROUND_NEAR_INF));
    timecode = tc;
  }

  void open(const std::string& path, const unsigned char* data, std::size_t size, int stream) {
    name = data ? "(memory)" : path;
    asked = stream;
    // The order matters: choose sets index and rate for openCodec, firstPacketSkips runs before
    // the frame count, and decoderSkip is set before offsetToVideo uses it.
    openFormat(path, data, size);
    listStreams();
    choose(stream);
    openCodec();
    findTimecode();
    const std::optional<uint64_t> statedOwn = statedFrames();
    stated = statedOwn.has_value();
    const bool skips = firstPacketSkips();
    // A decoder with a delay of its own drops it unless the first packet's
    // skip data says otherwise.
    if (codec && !skips && codec->delay > 0) decoderSkip = uint64_t(codec->delay);
    uint64_t own = stated ? *statedOwn : scannedFrames();
    // A scanned count includes what the decoder drops of itself, so that is taken off; a stated
    // count is used as it is.
    if (!stated) own -= std::min(own, decoderSkip);
    // An iTunSMPB tag says where the priming ends when no edit list did.
    if (const auto smpb = smpbOf(tag(format->metadata, "iTunSMPB"))) {
      // The priming applies only when the first packet has no skip data of its own. For example,
      // with own 100000, priming 2112 and total 95000, own becomes min(95000, 97888) = 95000, and
      // rewind adds the 2112 to cutLeft.
      if (!skips && smpb->priming < own) {
        smpbPriming = smpb->priming;
        own = std::min<uint64_t>(smpb->total, own - smpb->priming);
      }
    }
    const int64_t offset = offsetToVideo();
    lead = offset > 0 ? uint64_t(offset) : 0;
    // The cut is capped at own so that frames cannot go below lead.
    cut = offset < 0 ? std::min<uint64_t>(uint64_t(-offset), own) : 0;
    frames = lead + own - cut;
    // Counting moved the demuxer; rewinding also loads leadLeft and cutLeft from the values just
    // set.
    rewind();
  }

  bool firstPacketSkips() {
    rewind();
    bool skips = false;
    while (av_read_frame(format.get(), packet.get()) >= 0) {
      const bool ours = packet->stream_index == index;
      // Only the chosen stream's first packet decides; the loop stops right after it.
      if (ours) skips = skipsOf(packet.get()).first > 0;
      av_packet_unref(packet.get());
      if (ours) break;
    }
    return skips;
  }

  // Back to the first frame: the file opened again when the demuxer cannot
  // seek to its start, the decoder emptied.
  void rewind() {
    av_packet_unref(packet.get());
    // Seeks to the earliest timestamp with one call and then the other. Only when both fail is the
    // file opened again.
    if (av_seek_frame(format.get(), -1, std::numeric_limits<int64_t>::min(), AVSEEK_FLAG_BACKWARD) < 0 &&
        avformat_seek_file(format.get(), -1, std::numeric_limits<int64_t>::min(), 0, 0, 0) < 0)
      reopen();
    if (codec) avcodec_flush_buffers(codec.get());
    position = 0;
    leadLeft = lead;
    // Priming is dropped with the cut at each rewind. damaged is not reset, so it counts across
    // rewinds and seeks.
    cutLeft = cut + smpbPriming;
    silenceLeft = 0;
    packetHeld = frameHeld = false;
    demuxEnded = decoderEnded = readFailed = false;
    nextPts = AV_NOPTS_VALUE;
  }

  void reopen() {
    // The format context is released before io, since its pb points into io.
    format.reset();
    codec.reset();
    io.reset();
    if (memory) memory->position = 0;
    const std::string path = memory ? std::string() : name;
    openFormat(path, memory ? memory->data : nullptr, memory ? memory->size : 0);
    for (unsigned i = 0; i < format->nb_streams; ++i)
      format->streams[i]->discard = int(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    // Throws when the reopened file has fewer streams than the chosen index.
    if (index >= int(format->nb_streams))
      throw Error(Error::Kind::Io, quoted(name) + ": the file changed while read");
    // The PCM form found at first open is kept; only a decoder is set up again.
    if (!pcm) openCodec();
  }

  // ---- reading ----

  // The next packet of the stream into packet; false at the end.
  bool nextPacket() {
    // Once ended, reading stays ended until rewind. readFailed separates a read error from a clean
    // end, for the padding in readFloat.
    if (demuxEnded) return false;
    for (;;) {
      av_packet_unref(packet.get());
      const int got = av_read_frame(format.get(), packet.get());
      if (got < 0) {
        demuxEnded = true;
        readFailed = got != AVERROR_EOF;
        return false;
      }
      if (packet->stream_index == index) return true;
    }
  }

  // Valid only for PCM streams; pcm is null otherwise.
  std::size_t frameBytes() const { return std::size_t(channels) * (pcm->bits / 8); }

  // Raw: a packet's samples after what its skip data drops.
  bool nextRawPacket() {
    while (nextPacket()) {
      const std::size_t fb = frameBytes();
      const std::size_t whole = std::size_t(packet->size) / fb;
      // A packet that is not whole frames loses its last partial frame. For example, 4098 bytes of
      // 16-bit stereo keep 1024 frames and count one damaged packet.
      if (whole * fb != std::size_t(packet->size)) damaged += 1;  // a torn frame is dropped
      const auto [start, end] = skipsOf(packet.get());
      const std::size_t first = std::min<std::size_t>(start, whole);
      // Clamping keeps first ≤ last. A packet whose skips drop every frame is passed over.
      const std::size_t last = whole - std::min<std::size_t>(end, whole - first);
      if (first == last) continue;
      packetOffset = first * fb;
      packetEnd = last * fb;
      packetHeld = true;
      return true;
    }
    return false;
  }

  std::size_t readRaw(unsigned char* dst, std::size_t want) {
    // The window's end limits every read, so at most the frames left are given.
    want = std::size_t(std::min<uint64_t>(want, frames - position));
    const std::size_t fb = frameBytes();
    // Silence is 0x80 for unsigned 8-bit samples and 0 for every other form.
    const unsigned char zero = pcm->signedness == Aud::eUnsigned ? 0x80 : 0;
    std::size_t done = 0;
    while (done < want) {
      if (leadLeft > 0) {
        const std::size_t n = std::size_t(std::min<uint64_t>(leadLeft, want - done));
        std::memset(dst + done * fb, zero, n * fb);
        leadLeft -= n;
        done += n;
        continue;
      }
      // When packets run out, fewer frames than asked are returned. Gaps in raw streams are not
      // filled with silence.
      if (!packetHeld && !nextRawPacket()) break;
      std::size_t avail = (packetEnd - packetOffset) / fb;
      if (cutLeft > 0) {
        const std::size_t drop = std::size_t(std::min<uint64_t>(cutLeft, avail));
        cutLeft -= drop;
        packetOffset += drop * fb;
        avail -= drop;
      }
      const std::size_t n = std::min(avail, want - done);
      std::memcpy(dst + done * fb, packet->data + packetOffset, n * fb);
      packetOffset += n * fb;
      done += n;
      if (packetOffset >= packetEnd) packetHeld = false;
    }
    position += done;
    return done;
  }

  // Decoded: the next frame of samples into frame; false at the end.
  bool nextFrame() {
    for (;;) {
      if (decoderEnded) return false;
      const int got = avcodec_receive_frame(codec.get(), frame.get());
      if (got >= 0) {
        // Frames that are empty, of another channel count, or of an unmapped format are replaced
        // by as many frames of silence.
        if (frame->nb_samples <= 0 || frame->ch_layout.nb_channels != int(channels) ||
            sampleTypeOf(AVSampleFormat(frame->format)) == Aud::kSampleTypeNone) {
          // A frame of another shape cannot continue this stream: silence in its place.
          damaged += 1;
          silenceLeft += uint64_t(std::max(frame->nb_samples, 0));
          av_frame_unref(frame.get());
          // Returning false with silence pending lets readFloat give the silence before asking
          // again.
          if (silenceLeft) return false;
          continue;
        }
        frameOffset = 0;
        frameHeld = true;
        return true;
      }
      if (got == AVERROR_EOF) {
        decoderEnded = true;
        return false;
      }
      if (got != AVERROR(EAGAIN)) {
        damaged += 1;
        continue;
      }
      if (!nextPacket()) {
        // At the demuxer's end, a null packet puts the decoder into draining, so it gives its last
        // frames and then AVERROR_EOF.
        avcodec_send_packet(codec.get(), nullptr);
        continue;
      }
      if (const uint64_t gap = gapBefore(packet.get())) {
        damaged += 1;
        silenceLeft += gap;
      }
      const int sent = avcodec_send_packet(codec.get(), packet.get());
      // The packet is already in the decoder; its frames come on the next call, after readFloat
      // gives the gap's silence.
      if (sent >= 0 && silenceLeft) return false;  // the gap's silence before this packet's frames
      if (sent < 0 && sent != AVERROR(EAGAIN)) {
        // The packet's frames as silence, so that what follows stays in place.
        damaged += 1;
        const AVRational base = format->streams[index]->time_base;
        if (packet->duration > 0)
          silenceLeft += uint64_t(std::max<int64_t>(framesOf(packet->duration, base, rate), 0));
        if (silenceLeft) return false;
      }
    }
  }

  // Packed samples are converted in one call of n × channels. Planar float is read as it is; other
  // planar types are converted per channel into the scratch buffer. Either way the result lands
  // interleaved, channel c of frame k at dst[k × channels + c].
  void convertFrame(float* dst, int offset, std::size_t n) {
    const AVSampleFormat f = AVSampleFormat(frame->format);
    const int type = sampleTypeOf(f);
    const int bytes = av_get_bytes_per_sample(f);
    if (!av_sample_fmt_is_planar(f)) {
      Aud::convertToFloat(type, frame->extended_data[0] + std::size_t(offset) * channels * bytes, dst,
                          n * channels);
      return;
    }
    planar.resize(n);
    for (unsigned c = 0; c < channels; ++c) {
      const unsigned char* src = frame->extended_data[c] + std::size_t(offset) * bytes;
      const float* p = reinterpret_cast<const float*>(src);
      if (type != Aud::kSampleTypeFloatUnclamped) {
        Aud::convertToFloat(type, src, planar.data(), n);
        p = planar.data();
      }
      for (std::size_t k = 0; k < n; ++k) dst[k * channels + c] = p[k];
    }
  }

  std::size_t readFloat(float* dst, std::size_t want) {
    want = std::size_t(std::min<uint64_t>(want, frames - position));
    std::size_t done = 0;
    while (done < want) {
      if (leadLeft > 0 || silenceLeft > 0) {
        // Leading silence is given before any gap or damage silence.
        uint64_t& left = leadLeft > 0 ? leadLeft : silenceLeft;
        const std::size_t n = std::size_t(std::min<uint64_t>(left, want - done));
        std::fill_n(dst + done * channels, n * channels, 0.0f);
        left -= n;
        done += n;
        continue;
      }
      if (!frameHeld && !nextFrame()) {
        // nextFrame returned false only to have pending silence given, not because the stream
        // ended.
        if (silenceLeft > 0) continue;
        break;
      }
      int avail = frame->nb_samples - frameOffset;
      if (cutLeft > 0) {
        const int drop = int(std::min<uint64_t>(cutLeft, uint64_t(avail)));
        cutLeft -= uint64_t(drop);
        frameOffset += drop;
        avail -= drop;
      }
      const std::size_t n = std::min<std::size_t>(std::size_t(avail), want - done);
      if (n > 0) convertFrame(dst + done * channels, frameOffset, n);
      frameOffset += int(n);
      done += n;
      if (frameOffset >= frame->nb_samples) {
        frameHeld = false;
        av_frame_unref(frame.get());
      }
    }
    // A decoder a little short of the packets' durations at a clean end: its
    // delay, given as silence.
    if (done < want && decoderEnded && !readFailed && !stated && frames - position - done <= kDecoderSlack) {
      const std::size_t n = want - done;
      std::fill_n(dst + done * channels, n * channels, 0.0f);
      done += n;
    }
    position += done;
    return done;
  }

  void seek(uint64_t target) {
    target = std::min(target, frames);
    // Seeking back, or to 0, starts from the beginning; any other target is reached by reading
    // forward.
    if (target < position || target == 0) rewind();
    // Forward by reading: exact for every coding, the decoder's state intact.
    std::vector<unsigned char> bytes;
    std::vector<float> floats;
    while (position < target) {
      // Reads in chunks of at most 4096 frames and throws them away. It stops early if a read
      // gives nothing.
      const std::size_t n = std::size_t(std::min<uint64_t>(target - position, 4096));
      const std::size_t got = pcm ? (bytes.resize(n * frameBytes()), readRaw(bytes.data(), n))
                                  : (floats.resize(n * channels), readFloat(floats.data(), n));
      if (got == 0) break;
    }
  }
};

MediaInput::MediaInput(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MediaInput::~MediaInput() = default;

// Always true here; the FFmpeg libraries are linked in.
bool MediaInput::available() noexcept { return true; }

std::unique_ptr<MediaInput> MediaInput::open(const std::string& path, int stream) {
  auto impl = std::make_unique<Impl>();
  impl->open(path, nullptr, 0, stream);
  return std::unique_ptr<MediaInput>(new MediaInput(std::move(impl)));
}

// The bytes are not copied, so they must outlive the returned object.
std::unique_ptr<MediaInput> MediaInput::openMemory(const unsigned char* data, std::size_t size, int stream) {
  auto impl = std::make_unique<Impl>();
  impl->open({}, data, size, stream);
  return std::unique_ptr<MediaInput>(new MediaInput(std::move(impl)));
}

const std::vector<AudioStreamInfo>& MediaInput::streams() const { return impl_->streams; }
int MediaInput::stream() const { return impl_->index; }
std::string MediaInput::containerName() const {
  const AVInputFormat* f = impl_->format->iformat;
  // The long name is preferred, and the short name is used when there is none.
  return f->long_name ? f->long_name : f->name;
}
std::string MediaInput::codingName() const {
  const AVCodecDescriptor* d =
      avcodec_descriptor_get(impl_->format->streams[impl_->index]->codecpar->codec_id);
  return d ? (d->long_name ? d->long_name : d->name) : "unknown";
}
unsigned MediaInput::channels() const { return impl_->channels; }
uint32_t MediaInput::sampleRate() const { return impl_->rate; }
uint64_t MediaInput::frames() const { return impl_->frames; }
bool MediaInput::raw() const { return impl_->pcm != nullptr; }
const Aud::Metadata& MediaInput::metadata() const { return impl_->metadata; }
std::optional<MediaTimecode> MediaInput::timecode() const { return impl_->timecode; }
bool MediaInput::hasVideo() const {
  const AVFormatContext* f = impl_->format.get();
  // Attached pictures such as cover art do not count as video.
  return std::any_of(f->streams, f->streams + f->nb_streams, [](const AVStream* s) {
    return s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC);
  });
}
// Gives 0 for a decoded stream, and readFloat gives 0 for a raw one, so callers choose by raw().
std::size_t MediaInput::readRaw(unsigned char* dst, std::size_t frames) {
  return impl_->pcm ? impl_->readRaw(dst, frames) : 0;
}
std::size_t MediaInput::readFloat(float* dst, std::size_t frames) {
  return impl_->pcm ? 0 : impl_->readFloat(dst, frames);
}
void MediaInput::seek(uint64_t frame) { impl_->seek(frame); }
// This is a running total since open; rewinds and seeks do not reset it.
uint64_t MediaInput::damagedPackets() const { return impl_->damaged; }

}  // namespace tonebits::files
