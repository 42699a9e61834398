// tonebits record OUT: a take from a JACK server's inputs, written by the
// file layer's take writer so that a crash leaves a file that opens, with
// input meters read through the library's monitoring points.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/ChainOptions.h"
#include "cli/Cli.h"
#include "cli/SetupGuard.h"
#include "commands/Commands.h"
#include "engine/Backend.h"
#include "engine/Equaliser.h"
#include "engine/PlayEngine.h"
#include "engine/PlayFeeder.h"
#include "engine/ProcessChain.h"
#include "engine/Recorder.h"
#include "engine/RtCheck.h"
#include "engine/ServerWatch.h"
#include "files/AudioIO.h"
#include "files/FrameRates.h"
#include "files/OverviewCache.h"
#include "files/RateConversion.h"
#include "files/SoundFile.h"
#include "files/TakeWriter.h"
#include "reports/Terminal.h"
#include "tonebits/foundation/Aud__AudioPreferences.h"
#include "tonebits/metering/Aud__MonitoringPoint.h"

namespace cli {

namespace {

const char* kHelp =
    "usage: tonebits record OUT [options]\n"
    "\n"
    "Records a take from a running JACK server: a client named tonebits-record\n"
    "with input ports in_1..in_N, connected to the server's capture ports in\n"
    "order. The take is broadcast WAVE (RF64 by itself past 4 GiB) with its\n"
    "origination date and time, the time reference of its first frame and\n"
    "iXML naming each track. Its header is kept current as it grows, the data\n"
    "flushed to the disk first, so after a crash or a power cut it opens with\n"
    "all but at most its last half second; `tonebits repair` mends the header\n"
    "of a take cut short by any program. OUT must not exist.\n"
    "\n"
    "  --channels N          inputs (default: the record-channels preference)\n"
    "  --connect PORT        connect the next input to PORT (repeat, in order)\n"
    "  --no-connect          leave the inputs (and --play's outputs) unconnected\n"
    "  --duration S          stop after S seconds (default: until q or Ctrl-C)\n"
    "  --type TYPE           \"16 bit\", \"24 bit\" (default) or \"24 bit unpacked (4 bytes)\"\n"
    "  --format F            wav (default), rf64, or w64, caf, flac: these are\n"
    "                        recorded as OUT.take.wav and converted when it stops;\n"
    "                        after a crash that WAVE is what remains\n"
    "  --timecode HH:MM:SS:FF --frame-rate R\n"
    "                        the first frame's time reference (default: the time of day)\n"
    "  --play FILE           play FILE (repeat for more) while recording: an overdub,\n"
    "                        its take aligned to FILE by the latencies the server\n"
    "                        reports for the connected ports (capture plus playback)\n"
    "  --play-connect PORT   connect the next output of --play to PORT (repeat, in\n"
    "                        order; default: the server's playback ports)\n"
    "  --rt-check            count allocations, locks and denormal periods in the callback\n"
    "  --quiet               no meters; one line of counts at the end\n"
    "\n"
    "What --play plays goes through the chain of `tonebits play`, set up by\n"
    "the same options; as in play, a saved edit of the automation or the mixer\n"
    "state is heard a quarter of a second later, gliding:\n";

const char* kHelpAfter =
    "\n"
    "The screen shows each input's peak (held 40 ms, CLIP past 0.99), the time\n"
    "recorded and the take's loudness. A period the writer has no room for is\n"
    "an overrun: its frames are written as silence, so the take keeps its\n"
    "timing, listed in the take's iXML and reported. The take's overview is\n"
    "cached when it stops, for `waveform` and `play`.\n"
    "\n"
    "Exit status: 0 a whole take; 1 bad usage or OUT exists; 2 the disk is full\n"
    "or cannot be written (the take keeps what was written); 6 no server; 7 the\n"
    "server went away (the take is finished); 8 the take is damaged: overruns\n"
    "left gaps of silence in it.\n";

// Exit status for a take with overrun gaps; runRecord picks it only when the server stayed and no
// write failed.
constexpr int kTakeDamaged = 8;
// Largest period in frames that the overdub's processing chain is built to take.
constexpr unsigned kMaxPeriod = 8192;
// Each pass of control waits up to this long for a key, so the meters redraw about 25 times a
// second.
constexpr int kFrameMs = 40;
constexpr int kWatchFrames = 5;  // side files looked at five times a second, as play does
// Characters in a full meter bar; bar always returns a string this wide.
constexpr int kBarWidth = 40;

// Written by the signal handler and read by control's loop; an atomic flag is all the handler
// touches.
std::atomic<bool> gStop{false};
extern "C" void onStopSignal(int) { gStop.store(true); }

// What parse gathers. The ChainOptions base holds the --play chain settings that parseChainOptions
// fills in. takePath equals out unless the take is converted when it stops.
struct Setup : ChainOptions {
  std::string out, takePath;
  unsigned channels = 0;
  std::vector<std::string> ports;
  bool connect = true, quiet = false, rtCheck = false;
  double duration = 0;
  int sampleType = Aud::kSampleTypeInt24;
  files::Container container = files::Container::Wav;
  bool convertAfter = false;
  std::optional<uint64_t> timecodeFrames;  // video frames since midnight
  const files::FrameRateName* frameRate = nullptr;
  std::vector<std::string> play, playPorts;
  // Sum of the --play files' channels, needed to check the chain options before any engine exists.
  unsigned playInputs = 0;
};

// Reads one timecode field as a decimal in [from, to]. An empty field, trailing characters or a
// value out of range throws a UsageError that names the field.
unsigned number(const std::string& text, unsigned from, unsigned to, const std::string& what) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 10);
  if (text.empty() || *end || v < from || v > to) throw UsageError("bad " + what + " in the timecode");
  return static_cast<unsigned>(v);
}

// HH:MM:SS:FF (';' before FF for drop-frame) as frames since midnight.
uint64_t parseTimecode(const std::string& text, const files::FrameRateName& fr) {
  // Only exactly eleven characters with separators at positions 2, 5 and 8 pass, so "1:00:00:00"
  // is refused.
  if (text.size() != 11 || text[2] != ':' || text[5] != ':' || (text[8] != ':' && text[8] != ';'))
    throw UsageError("--timecode is HH:MM:SS:FF");
  const unsigned hh = number(text.substr(0, 2), 0, 23, "hours"),
                 mm = number(text.substr(3, 2), 0, 59, "minutes"),
                 ss = number(text.substr(6, 2), 0, 59, "seconds"),
                 ff = number(text.substr(9, 2), 0, fr.nominal - 1, "frames");
  // Frames since midnight at the nominal rate: at 25 fps, 10:00:00:00 is 36000 * 25 = 900000.
  uint64_t frames = (uint64_t(hh) * 3600 + mm * 60 + ss) * fr.nominal + ff;
  if (fr.drop) {
    // Drop-frame skips nominal/15 frame numbers at each minute except every tenth minute: two per
    // minute at a nominal 30.
    const unsigned dropped = fr.nominal / 15, minutes = hh * 60 + mm;
    if (ss == 0 && ff < dropped && mm % 10 != 0) throw UsageError("--timecode names a dropped frame");
    // Example at 29.97 drop: 01:00:00;00 is 108000 nominal frames. 6 of its 60 minutes are tenth
    // minutes, so 2 * 54 = 108 are removed, giving 107892.
    frames -= uint64_t(dropped) * (minutes - minutes / 10);
  }
  return frames;
}

// Checks the arguments and returns the setup. With --help it returns at once with help set and
// checks nothing else. Every rejection is a UsageError.
Setup parse(int argc, char** argv, int first, bool& help) {
  Args args(argc, argv, first,
            withChainOptions({"channels", "connect", "duration", "type", "format", "timecode", "frame-rate",
                              "play", "play-connect"}),
            {"help", "no-connect", "rt-check", "quiet"});
  Setup s;
  help = args.has("help");
  if (help) return s;
  if (args.positional().size() != 1) throw UsageError("record takes one OUT");
  s.out = args.positional()[0];
  // Without --channels the preference is clamped into 1..256, the same range --channels accepts.
  s.channels = args.has("channels")
                   ? static_cast<unsigned>(parseNumber(args.value("channels"), "channels", 1, 256))
                   : static_cast<unsigned>(std::clamp(audio_get_record_channels(), 1, 256));
  s.ports = args.values("connect");
  s.connect = !args.has("no-connect");
  if (!s.connect && !s.ports.empty()) throw UsageError("give --connect or --no-connect, not both");
  // Ports are matched to inputs in order, so there can be no more ports than inputs.
  if (s.ports.size() > s.channels) throw UsageError("more --connect ports than inputs");
  if (args.has("duration")) s.duration = parseNumber(args.value("duration"), "duration", 0.001, 1e7);
  if (args.has("type")) {
    s.sampleType = files::exportTypeFromName(args.value("type"));
    // takeBytes gives 0 for a sample type the recorder cannot write, which refuses names
    // exportTypeFromName accepts.
    if (engine::Recorder::takeBytes(s.sampleType) == 0)
      throw UsageError("a take is \"16 bit\", \"24 bit\" or \"24 bit unpacked (4 bytes)\"");
  }
  const std::string format = args.value("format", "wav");
  if (format != "wav" && format != "rf64" && format != "w64" && format != "caf" && format != "flac")
    throw UsageError("--format is wav, rf64, w64, caf or flac");
  s.container = files::containerFromName(format);
  // w64, caf and flac are first written as a WAVE at takePath and converted by convertTake; for
  // example "x.flac" records to "x.flac.take.wav". wav and rf64 are written in place.
  s.convertAfter = format != "wav" && format != "rf64";
  s.takePath = s.convertAfter ? s.out + ".take.wav" : s.out;
  // A timecode without its rate, or the reverse, is refused, since frames mean nothing without
  // their rate.
  if (args.has("timecode") != args.has("frame-rate")) throw UsageError("--timecode goes with --frame-rate");
  if (args.has("timecode")) {
    s.frameRate = &files::parseFrameRate(args.value("frame-rate"));
    s.timecodeFrames = parseTimecode(args.value("timecode"), *s.frameRate);
  }
  s.play = args.values("play");
  s.playPorts = args.values("play-connect");
  if (s.play.empty() && !s.playPorts.empty()) throw UsageError("--play-connect is for --play");
  if (!s.connect && !s.playPorts.empty()) throw UsageError("give --play-connect or --no-connect, not both");
  if (s.play.empty() && hasChainOptions(args))
    throw UsageError("--state, --automation, --eq and --gain are for --play");
  // Each --play file is opened here only to count its channels.
  for (const std::string& path : s.play) s.playInputs += files::InputFile::open(path).channels();
  parseChainOptions(args, s.playInputs, s);
  s.quiet = args.has("quiet");
  s.rtCheck = args.has("rt-check");
  files::checkOutputPath(s.out);
  // Both paths must be new; without conversion they are the same path, checked twice.
  for (const std::string& path : {s.out, s.takePath})
    if (::access(path.c_str(), F_OK) == 0)
      throw UsageError(quoted(path) + " already exists: a take never replaces a file");
  return s;
}

// Builds the take's metadata: one track name per input, and the time reference in samples since
// midnight.
files::TakeMetadata metadataFor(const Setup& s, uint32_t rate) {
  files::TakeMetadata m;
  m.originator = "tonebits record";
  for (unsigned c = 0; c < s.channels; ++c) m.trackNames.push_back("in_" + std::to_string(c + 1));
  if (s.timecodeFrames) {
    const files::FrameRateName& fr = *s.frameRate;
    // Rates of 1000/1001 count nominal frames in 1001/1000 of a second.
    const bool ntsc = std::fabs(fr.fps - fr.nominal) > 1e-6;
    const uint64_t num = ntsc ? uint64_t(fr.nominal) * 1000 : fr.nominal, den = ntsc ? 1001 : 1;
    // Samples = frames * rate * den / num, rounded to nearest by adding num/2. At 25 fps, 900000
    // frames at 48000 Hz give 1728000000. At 29.97 (num 30000, den 1001), 107892 frames give
    // 172799827.
    m.timeReference = (*s.timecodeFrames * rate * den + num / 2) / num;
    // The rate is written as a fraction, such as "25/1" or "30000/1001".
    m.timecodeRate = std::to_string(num) + "/" + std::to_string(den);
    m.dropFrame = fr.drop;
  } else {
    // Without --timecode, the reference is the local time of day in whole seconds when the
    // metadata is built.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // For example, 14:30:05 at 48000 Hz is 52205 * 48000 = 2505840000 samples.
    m.timeReference = uint64_t(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) * rate;
  }
  return m;
}

// For tests: TONEBITS_RECORD_WRITER_STALL_MS stalls the writer thread (never
// the callback) that long at its first block, the ring cut to a quarter
// second, so that overruns happen on demand.
std::chrono::milliseconds writerStall() {
  // The value is clamped to 0..60000 ms. When it is unset or not a number (atoi gives 0), there is
  // no stall.
  const char* text = std::getenv("TONEBITS_RECORD_WRITER_STALL_MS");
  return std::chrono::milliseconds(text ? std::clamp(std::atoi(text), 0, 60000) : 0);
}

// The take writer as the recorder's sink.
class TakeSink final : public engine::TakeSink {
 public:
  TakeSink(files::TakeWriter& take, std::chrono::milliseconds stall) : take_(take), stall_(stall) {}
  void write(const unsigned char* frames, std::size_t count) override {
    // std::exchange zeroes stall_ as it reads it, so only the first block ever sleeps.
    if (stall_.count() > 0) std::this_thread::sleep_for(std::exchange(stall_, {}));
    take_.write(frames, count);
  }
  void noteGap(uint64_t at, uint64_t frames) override { take_.noteGap(at, frames); }

 private:
  files::TakeWriter& take_;
  std::chrono::milliseconds stall_;
};

// What --play plays, built as `play` builds it.
struct Overdub {
  // Each file is resampled to the server's rate at mastering quality. Chain, feeder and engine are
  // then built in that order, because the engine takes references to the other two.
  Overdub(Setup& s, uint32_t rate) {
    std::vector<std::unique_ptr<files::RateSource>> sources;
    unsigned inputs = 0;
    for (const std::string& path : s.play) {
      sources.push_back(std::make_unique<files::RateSource>(path, false));
      sources.back()->convert({rate, Aud::Resampling::eMastering, {}});
      inputs += sources.back()->channels();
    }
    // The chain's input count is every --play file's channels together, matching playInputs from
    // parse.
    chain = std::make_unique<engine::ProcessChain>(inputs, kMaxPeriod, s.bands, static_cast<float>(rate),
                                                   s.gain, s.automation != nullptr, mixerFor(s));
    feeder = std::make_unique<engine::PlayFeeder>(std::move(sources), s.automation.get(), false,
                                                  std::chrono::milliseconds(0));
    engine = std::make_unique<engine::PlayEngine>(*feeder, *chain, rate);
    // The feeder starts at frame 0 before the engine is handed to the server callback.
    feeder->start(0);
  }
  // Members are destroyed in reverse order, so the engine goes before the feeder and chain it
  // refers to.
  std::unique_ptr<engine::ProcessChain> chain;
  std::unique_ptr<engine::PlayFeeder> feeder;
  std::unique_ptr<engine::PlayEngine> engine;
};

// A peak of 0.5 gives 20 '#' and 20 spaces; peaks of 1 or more fill the bar, and negative peaks
// leave it empty.
std::string bar(float peak) {
  const int n = std::clamp(static_cast<int>(std::lround(peak * kBarWidth)), 0, kBarWidth);
  return std::string(static_cast<std::size_t>(n), '#') +
         std::string(static_cast<std::size_t>(kBarWidth - n), ' ');
}

// Draws the meter block on stderr and redraws it in place, tracking how many lines it last wrote.
class Screen {
 public:
  explicit Screen(bool draw) : terminal_(draw) {}
  Terminal& terminal() { return terminal_; }
  void draw(const std::vector<float>& peaks, const std::vector<bool>& clipped, double seconds,
            double duration, const Aud::Loudness::Reading& loudness, uint64_t overruns, uint64_t xruns) {
    if (!terminal_.interactive()) return;
    std::string screen;
    // Moves the cursor up lines_ lines to the start of the last block, so each frame overwrites
    // the one before; each line's \x1b[K clears anything left from a longer line.
    if (lines_) screen += "\x1b[" + std::to_string(lines_) + "F";
    char line[256];
    std::snprintf(line, sizeof line, "recording %s%s%s   overruns %llu  xruns %llu\x1b[K\n",
                  formatClock(seconds).c_str(), duration > 0 ? " / " : "",
                  duration > 0 ? formatClock(duration).c_str() : "",
                  static_cast<unsigned long long>(overruns), static_cast<unsigned long long>(xruns));
    screen += line;
    for (std::size_t c = 0; c < peaks.size(); ++c) {
      // A zero peak reads -99.9 dB instead of taking log10(0); std::max also floors quieter peaks
      // there.
      const double db = peaks[c] > 0 ? 20.0 * std::log10(peaks[c]) : -99.9;
      std::snprintf(line, sizeof line, "in_%-3zu [%s] %6.1f dB%s\x1b[K\n", c + 1, bar(peaks[c]).c_str(),
                    std::max(db, -99.9), clipped[c] ? " CLIP" : "");
      screen += line;
    }
    std::snprintf(line, sizeof line, "loudness  M %s  S %s  I %s LUFS\x1b[K\nq stop\x1b[K\n",
                  lufs(loudness.momentary).c_str(), lufs(loudness.shortTerm).c_str(),
                  lufs(loudness.integrated).c_str());
    screen += line;
    std::fputs(screen.c_str(), stderr);
    std::fflush(stderr);
    // One status line, one line per input, then the loudness line and the "q stop" line.
    lines_ = static_cast<unsigned>(peaks.size()) + 3;
  }

 private:
  Terminal terminal_;
  unsigned lines_ = 0;
};

// How control's loop ended. runRecord combines this with any failure and the gaps to choose the
// exit status.
enum class Ending { Done, Stopped, ServerGone, WriteFailed };

// The server applies new connections at a period boundary of its own
// choosing; the take starts a few periods on, once they carry signal.
void awaitGraph(const engine::Recorder& recorder, const engine::Backend& client) {
  // Returns after three more callback cycles, a lost server or two seconds, whichever comes first.
  const uint64_t seen = recorder.cycles();
  const double giveUp = nowSeconds() + 2.0;
  while (recorder.cycles() < seen + 3 && !client.serverGone() && nowSeconds() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Runs the meters until the take ends. The checks run in priority order: a lost server is reported
// before a write failure, and both before a finished or stopped take.
Ending control(Setup& s, engine::Recorder& recorder, engine::Backend& client, engine::ServerWatch& watch,
               uint64_t xrunsBefore, Overdub* overdub) {
  Screen screen(!s.quiet);
  std::optional<ChainWatcher> watcher;
  // The chain watcher exists only with --play; both of its uses below are guarded by overdub.
  if (overdub) watcher.emplace(s);
  std::vector<Aud::MonitoringPointReader> readers;
  // One reader per input, on the recorder's input monitoring points.
  for (unsigned c = 0; c < s.channels; ++c) readers.emplace_back(recorder.getInputMonitoringPointId(c));
  std::vector<float> peaks(s.channels);
  std::vector<bool> clipped(s.channels, false);
  const double rate = recorder.options().sampleRate;
  for (int frame = 0;; ++frame) {
    if (watch.gone(recorder.cycles(), nowSeconds())) return Ending::ServerGone;
    if (recorder.failed()) return Ending::WriteFailed;
    if (recorder.finished()) return Ending::Done;
    if (gStop.load()) return Ending::Stopped;
    // poll waits up to kFrameMs for a key, and that wait paces the whole loop.
    if (screen.terminal().poll(kFrameMs) == Key::Quit) return Ending::Stopped;
    if (overdub) {
      // Side files are checked every fifth frame; retired chain state is collected on every frame.
      if (frame % kWatchFrames == 0) watcher->poll(*overdub->chain);
      overdub->chain->collectRetired();
    }
    for (unsigned c = 0; c < s.channels; ++c) {
      peaks[c] = readers[c].peakValue(true);
      // A clip mark stays set for the rest of the take.
      if (readers[c].hasClipped(true)) clipped[c] = true;
    }
    // Time recorded is the frames written divided by the rate.
    screen.draw(peaks, clipped, double(recorder.written()) / rate, s.duration, recorder.loudness(),
                recorder.overruns(), client.xruns() - xrunsBefore);
  }
}

// The take in the container asked for, its chunks carried; the WAVE goes
// once the copy is complete.
void convertTake(const Setup& s, std::vector<std::string>& notes) {
  // Copies raw sample bytes, so the output's bit depth must match the take: 2 bytes per sample
  // gives 16, 3 gives 24 and 4 (unpacked) gives 32.
  files::InputFile in = files::InputFile::open(s.takePath);
  files::OutputOptions options;
  options.container = s.container;
  options.frames = in.frames();
  options.carried = in.carriedChunks();
  const unsigned bytes = engine::Recorder::takeBytes(s.sampleType);
  files::OutputFile out(s.out, in.channels(), in.sampleRate(),
                        bytes == 2   ? 16
                        : bytes == 3 ? 24
                                     : 32,
                        options);
  // One block holds kBlockFrames frames of every channel at the take's bytes per sample.
  std::vector<unsigned char> block(std::size_t(files::kBlockFrames) * in.channels() * bytes);
  for (;;) {
    const std::size_t n = in.readRaw(block.data(), files::kBlockFrames);
    if (n == 0) break;
    out.write(block.data(), n);
  }
  // The WAVE is unlinked only after commit returns. If anything throws first, the error reaches
  // runRecord and the WAVE stays on disk.
  out.commit();
  for (const std::string& note : out.notes()) notes.push_back(note);
  ::unlink(s.takePath.c_str());
}

}  // namespace

// Opens the client, builds the writer and recorder, runs control, then finishes the take. After
// that it converts the take, caches its overview, reports and returns the exit status.
int runRecord(int argc, char** argv, int first) {
  bool help = false;
  Setup s = parse(argc, argv, first, help);
  if (help) {
    std::fputs(kHelp, stdout);
    std::fputs(kChainHelp, stdout);
    std::fputs(kHelpAfter, stdout);
    return kOk;
  }
  // Installed before the client is opened and the callback activated.
  if (s.rtCheck) engine::rtcheck::install();
  // Nothing is recorded until the client is set up: the take is empty then.
  const std::string unanswered = unansweredServerLine("record", "; nothing was recorded");
  std::unique_ptr<engine::Backend> client;
  {
    // The guard holds the no-server message only while the backend opens.
    const SetupGuard guard(unanswered);
    client = engine::openServerBackend("tonebits-record");
  }
  const uint32_t rate = client->sampleRate();
  // The overdub needs the server's rate to resample to, so it is built only once the client is
  // open.
  std::unique_ptr<Overdub> overdub = s.play.empty() ? nullptr : std::make_unique<Overdub>(s, rate);

  // The take is written as RF64 only when rf64 is asked for, and as WAVE otherwise; w64, caf and
  // flac come from converting it later.
  files::TakeFormat format{
      s.channels, rate, engine::Recorder::takeBytes(s.sampleType),
      s.container == files::Container::Rf64 ? files::Container::Rf64 : files::Container::Wav};
  files::TakeWriter take(s.takePath, format, metadataFor(s, rate));
  const std::chrono::milliseconds stall = writerStall();
  TakeSink sink(take, stall);
  Aud::Overview::WaveformOverview overview;
  // If configure fails, the take just has no overview cache; recording goes on.
  const bool haveOverview =
      overview.configure({s.channels, Aud::Overview::kDefaultBinSamples, false}) == Aud::sSuccess;
  engine::RecorderOptions options;
  options.channels = s.channels;
  options.sampleRate = rate;
  options.sampleType = s.sampleType;
  // Kept at 1 or more, so a zero buffer size from the client still gives a block.
  options.blockFrames = std::max<uint32_t>(client->bufferSize(), 1);
  // A duration of 0 (the default) gives 0; 2.5 s at 48000 Hz gives 120000 frames.
  options.limitFrames = static_cast<uint64_t>(std::llround(s.duration * rate));
  options.overview = haveOverview ? &overview : nullptr;
  // Under the test stall the ring is cut to a quarter second, so the stalled writer lets it fill.
  if (stall.count() > 0) options.ringSeconds = 0.25;
  engine::Recorder recorder(options, sink);

  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  // Interrupt, terminate and hangup only set gStop; control sees it within one frame, and the take
  // is finished normally.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);

  // The callback must stop before the recorder and the engine go, however
  // this function is left.
  struct Stop {
    engine::Backend& client;
    ~Stop() { client.close(); }
  } stop{*client};
  stopHereForTests("activate");
  // A second guard covers activation, connection and alignment, and is reset just before recording
  // starts.
  std::optional<SetupGuard> guard(std::in_place, unanswered);
  client->activateCapture(recorder, overdub ? overdub->engine.get() : nullptr);
  if (s.connect) {
    const unsigned made = client->connectInputs(s.ports);
    // A take with no connected input is still recorded; this warning is the only sign, and --quiet
    // drops it.
    if (made == 0 && !s.quiet) std::fprintf(stderr, "warning: no input is connected\n");
    if (overdub) client->connect(s.playPorts);
  }
  // Latency is read only after the new connections carry signal, since they change what the server
  // reports.
  awaitGraph(recorder, *client);
  if (overdub) {
    // Frame n of what plays comes back n + the loop's latency frames into
    // the capture that started with it.
    const engine::PortLatency latency = client->latency();
    // The recorder drops this many captured frames, so that frame 0 of the take lines up with
    // frame 0 of what plays.
    recorder.setSkipFrames(latency.loop());
    if (!s.quiet && latency.cycle)
      std::fprintf(stderr,
                   "record: aligned to what plays by %u frames through the clients that loop it back "
                   "+ %u, the period the server's cycle takes\n",
                   latency.capture, latency.period);
    else if (!s.quiet)
      std::fprintf(stderr, "record: aligned to what plays by %u + %u frames of latency\n", latency.capture,
                   latency.playback);
  }
  guard.reset();
  // Xruns are counted from here, so ones during setup are not charged to the take.
  const uint64_t xrunsBefore = client->xruns();
  recorder.start(overdub ? overdub->engine.get() : nullptr);
  engine::ServerWatch watch(*client, recorder.cycles(), nowSeconds());
  Ending ending = control(s, recorder, *client, watch, xrunsBefore, overdub.get());
  stopHereForTests("close");
  // If the watch does not close cleanly, the server is treated as gone, even when the loop itself
  // ended normally.
  if (!watch.close() && (ending == Ending::Done || ending == Ending::Stopped)) ending = Ending::ServerGone;
  // After stop, the recorder's counts, gaps and loudness no longer change.
  recorder.stop();
  const uint64_t xruns = client->xruns() - xrunsBefore;

  std::string failure;
  // The recorder keeps its error as an exception_ptr; rethrowing it is how its message is reached.
  if (recorder.error()) {
    try {
      std::rethrow_exception(recorder.error());
    } catch (const std::exception& e) {
      failure = messageOf(e);
    }
  }
  const Aud::Loudness::Reading loudness = recorder.loudness();
  files::TakeLoudness bext;
  // Only finite readings are written, so a take too short to measure leaves these fields unset.
  // The loudness range also needs measured frames.
  if (std::isfinite(loudness.integrated)) bext.integrated = loudness.integrated;
  if (loudness.frames > 0 && std::isfinite(loudness.integrated)) bext.range = loudness.loudnessRange;
  if (std::isfinite(loudness.truePeak)) bext.truePeak = loudness.truePeak;
  if (std::isfinite(loudness.momentaryMax)) bext.momentaryMax = loudness.momentaryMax;
  if (std::isfinite(loudness.shortTermMax)) bext.shortTermMax = loudness.shortTermMax;
  take.setLoudness(bext);
  try {
    // A finish error is reported only when the recorder had none, so the first error wins.
    take.finish();
  } catch (const files::Error& e) {
    if (failure.empty()) failure = messageOf(e);
  }
  const uint64_t frames = take.frames();
  std::vector<std::string> notes;
  bool converted = false;
  // An empty take, or one stopped by a write failure, is not converted; the WAVE stays at
  // takePath.
  if (s.convertAfter && frames > 0 && ending != Ending::WriteFailed) {
    try {
      convertTake(s, notes);
      converted = true;
    } catch (const files::Error& e) {
      notes.push_back(std::string("the take stays in ") + quoted(s.takePath) + ": " + messageOf(e));
    }
  }
  const std::string& finalPath = converted ? s.out : s.takePath;
  // The overview is cached only if it covers exactly the frames on disk and belongs to the final
  // file, not to a WAVE still waiting to be converted.
  if (haveOverview && overview.length() == frames && (!s.convertAfter || converted)) {
    try {
      files::storeOverview(finalPath, overview, rate, s.sampleType);
    } catch (const files::Error& e) {
      notes.push_back("no overview cache: " + messageOf(e));
    }
  }

  uint64_t gapFrames = 0;
  // Total frames of silence written in place of overruns.
  for (const engine::Gap& g : recorder.gaps()) gapFrames += g.frames;
  std::printf(
      "recorded %s (%llu frames at %u Hz, %u channels) to %s: %llu overruns (%llu frames of silence), "
      "%llu xruns\n",
      formatClock(double(frames) / rate).c_str(), static_cast<unsigned long long>(frames), rate, s.channels,
      finalPath.c_str(), static_cast<unsigned long long>(recorder.overruns()),
      static_cast<unsigned long long>(gapFrames), static_cast<unsigned long long>(xruns));
  printLoudnessSummary(loudness.integrated, loudness.shortTermMax, loudness.truePeak);
  if (s.rtCheck) printRtCheck(recorder.cycles());
  for (const std::string& note : notes) std::fprintf(stderr, "warning: %s\n", note.c_str());
  for (const engine::Gap& g : recorder.gaps())
    std::fprintf(stderr, "damaged: %llu frames of silence at %s in place of lost input\n",
                 static_cast<unsigned long long>(g.frames), formatClock(double(g.at) / rate).c_str());
  // A lost server beats a write failure, which beats gaps; a take with none of these exits kOk.
  int code = kOk;
  if (ending == Ending::ServerGone) {
    std::fprintf(stderr, "tonebits record: the JACK server went away%s; the take is finished\n",
                 silentServerNote(watch).c_str());
    code = kServerGone;
  } else if (!failure.empty()) {
    std::fprintf(stderr, "tonebits record: the take stopped, keeping what was written: %s\n",
                 failure.c_str());
    code = kIo;
  } else if (!recorder.gaps().empty()) {
    code = kTakeDamaged;
  }
  // The take is complete on the disk by now.
  if (watch.silent()) leaveAbandoned(code);
  return code;
}

}  // namespace cli
