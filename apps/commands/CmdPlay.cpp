// tonebits play FILE...: the chain of `process` and `mix` in real time
// through a JACK server, with meters, transport keys and edits of the
// automation and mixer-state files picked up while it plays.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "cli/ChainOptions.h"
#include "cli/Cli.h"
#include "cli/RateOptions.h"
#include "cli/SetupGuard.h"
#include "cli/StreamOption.h"
#include "commands/Commands.h"
#include "engine/AutomationReloader.h"
#include "engine/Backend.h"
#include "engine/FileWatch.h"
#include "engine/PlayEngine.h"
#include "engine/PlayMeters.h"
#include "engine/RtCheck.h"
#include "engine/ServerWatch.h"
#include "files/Automation.h"
#include "files/MixStateFile.h"
#include "host/Lock.h"
#include "reports/OverviewLine.h"
#include "reports/Terminal.h"

namespace cli {

namespace {

const char* kHelp =
    "usage: tonebits play FILE... [options]\n"
    "\n"
    "Plays the files through a running JACK server: every channel of every\n"
    "FILE, in order, is one input; each goes through the equaliser, the gain\n"
    "and the automation, as in `tonebits process`, and then, with --state,\n"
    "through the mixer, as in `tonebits mix`. One output port per output\n"
    "channel (out_1, out_2, ...), connected to the server's playback ports.\n"
    "\n";

const char* kHelpOptions =
    "  --start SECONDS       start this far into the files\n"
    "  --loop                start again at the end\n"
    "  --quality Q           of rate conversion: mastering (default) or fast\n"
    "  --factor NAME, --pull down|up, --frame-rates FROM TO\n"
    "                        play at a speed-change factor, as `convert` takes them\n"
    "  --speed X             shuttle: X times as fast, pitch with it, backwards when\n"
    "                        negative (1/16 to 16 either way; from the end of the\n"
    "                        files without --start); 1x plays the chain's samples\n"
    "                        as they are, up to 2x the mastering resampler, beyond\n"
    "                        it the fast one\n"
    "  --frame-rate FPS      of the frame steps (default 25)\n"
    "  --connect PORT        connect the next output to PORT (repeat, in order)\n"
    "  --no-connect          leave the outputs unconnected\n"
    "  --quiet               no meters; one line of counts at the end\n"
    "  --rt-check            count allocations, locks and periods keeping denormals\n"
    "                        in the callback, reported at the end\n"
    "  --allow-truncated     play what a file cut short holds\n"
    "\n"
    "While it plays, the automation and mixer-state files are watched: save\n"
    "an edit and it is heard a quarter of a second later, gliding (10 ms)\n"
    "rather than stepping. Keys on a terminal: space pauses, left and right\n"
    "seek 5 s, q quits. l plays forwards at 1x, and each press again doubles\n"
    "the speed (up to 16x); j the same backwards; k stops; k held with j or l\n"
    "plays at a quarter speed; , and . play one frame's audio backwards or\n"
    "forwards and stop. A new speed glides over 20 ms, a new direction fades\n"
    "out and in; the automation is applied in the direction heard, and the\n"
    "meters and loudness measure what is heard. Output starts on a period\n"
    "boundary just after the ports are connected; nothing is cut from the\n"
    "start of the file.\n"
    "\n"
    "Files at another rate than the server's (each may have its own) are\n"
    "converted to it as they are read, as `convert --rate` would. The chain\n"
    "then runs at the server's rate: times (--start, the automation, the\n"
    "positions shown) are those of the material as it plays.\n"
    "\n"
    "Without a server: exit code 6 and how to start one, for instance\n"
    "  jackd -d dummy -r 48000 -p 256 &\n"
    "If the server stops while playing: exit code 7.\n";

// The longest period the engine takes; buffers are sized for it up front.
constexpr unsigned kMaxPeriod = 8192;
// The wait for a key on each pass of control(), which also sets how often the view is redrawn.
constexpr int kFrameMs = 40;  // 25 meter frames a second
// The automation and mixer-state files are polled on every fifth pass, so at most every 5 x 40 =
// 200 ms.
constexpr int kWatchFrames = 5;

// Everything parse() gathers. The chain options come from the ChainOptions base, which
// parseChainOptions fills once the total input count is known. `sources` owns the open files until
// runPlay moves them into the feeder.
struct Setup : ChainOptions {
  std::vector<std::unique_ptr<files::RateSource>> sources;
  files::RateOptions rates;
  unsigned inputs = 0;
  // `start` is in seconds of the material at the server's rate. `speed` is signed, and a negative
  // value plays backwards. `frameRate` sets the size of the one-frame steps.
  double start = 0, speed = 1, frameRate = 25;
  // This tells a given --start 0 apart from no --start at all. Only without --start does a
  // negative speed begin at the end of the files.
  bool hasStart = false;
  bool loop = false, connect = true, quiet = false, rtCheck = false;
  std::vector<std::string> ports;
  std::string overviewPath;  // the first file, drawn below the meters
  // Xruns are counted from the start of play: the server may miss a period
  // while it adds the client and its connections to the graph.
  uint64_t xrunsBefore = 0;
};

// The shuttle's speed, signed; what the engine refuses is told here.
double parseShuttleSpeed(const std::string& text) {
  // parseNumber only bounds the magnitude at kMaxSpeed. The finer rule, such as the gap around
  // zero that the message names, is left to the engine's validSpeed, so the command and the engine
  // agree.
  const double speed =
      parseNumber(text, "speed", -engine::PlayEngine::kMaxSpeed, engine::PlayEngine::kMaxSpeed);
  if (!engine::PlayEngine::validSpeed(speed))
    throw UsageError("--speed takes 1/16 to 16, or -16 to -1/16 backwards; not " + text);
  return speed;
}

// With --help it returns the Setup untouched at once, so no file is opened. Otherwise every file
// is opened here, before any server is contacted.
Setup parse(int argc, char** argv, int first, bool& help) {
  RateArgv rateArgv(argc, argv);
  Args args(rateArgv.argc(), rateArgv.argv(), first,
            withRateOptions(withChainOptions({"start", "connect", "stream", "frame-rate"})),
            {"help", "loop", "no-connect", "quiet", "rt-check", "allow-truncated"});
  Setup s;
  help = args.has("help");
  if (help) return s;
  if (args.positional().empty()) throw UsageError("play takes at least one FILE");
  // --rate belongs to the shared rate options but is refused here, because the output rate is the
  // server's and is known only after connecting.
  if (args.has("rate")) throw UsageError("play plays at the server's rate; --rate is not for play");
  s.rates = parseRateOptions(args, false);
  if (args.has("speed")) s.speed = parseShuttleSpeed(args.value("speed"));
  if (args.has("frame-rate")) s.frameRate = parseNumber(args.value("frame-rate"), "frame-rate", 1, 1000);
  // Each file gets its own RateSource, and the input count is the sum of their channels. For
  // example, a stereo file and a 5.1 file give 2 + 6 = 8 inputs.
  for (const std::string& path : args.positional()) {
    const int stream = parseStreamOption(args);
    s.sources.push_back(std::make_unique<files::RateSource>(path, args.has("allow-truncated"), stream));
    noteStream(s.sources.back()->reader().file(), stream);
    s.inputs += s.sources.back()->channels();
  }
  // This must come after the loop because it takes the final s.inputs.
  parseChainOptions(args, s.inputs, s);
  s.hasStart = args.has("start");
  if (s.hasStart) s.start = parseNumber(args.value("start"), "start", 0.0, 1e7);
  // Backwards play from frame 0 has nothing before it. Without --start, backwards play begins at
  // the end instead (see startFrame in runPlay).
  if (s.hasStart && s.start == 0 && s.speed < 0)
    throw UsageError("--start 0 with a negative --speed plays nothing: backwards starts from the end");
  s.loop = args.has("loop");
  s.connect = !args.has("no-connect");
  s.quiet = args.has("quiet");
  s.rtCheck = args.has("rt-check");
  s.ports = args.values("connect");
  s.overviewPath = args.positional()[0];
  // Explicit ports and --no-connect contradict each other, so the pair is refused rather than one
  // silently winning.
  if (!s.connect && !s.ports.empty()) throw UsageError("give --connect or --no-connect, not both");
  return s;
}

// Every file to the server's rate, after the options' factor; each
// conversion is told once.
void convertTo(Setup& s, uint32_t rate) {
  // The rates already reported. Three 44100 Hz files and one 96000 Hz file print two lines, not
  // four. Nothing is printed with --quiet, or for a source that reports no conversion.
  std::vector<uint32_t> told;
  for (const auto& source : s.sources) {
    const uint32_t from = source->reader().sampleRate();
    source->convert({rate, s.rates.quality, s.rates.change});
    if (!source->converting() || s.quiet || std::find(told.begin(), told.end(), from) != told.end()) continue;
    told.push_back(from);
    std::fprintf(stderr, "play: converting %u Hz to %u Hz", from, rate);
    // The length factor appears only when the change is not unity. For example, 1001/1000 prints
    // "the length x 1.001".
    if (s.rates.change.num != s.rates.change.den)
      std::fprintf(stderr, ", the length x %.6g", double(s.rates.change.num) / double(s.rates.change.den));
    std::fprintf(stderr, " (%s)\n", s.rates.quality == Aud::Resampling::eFast ? "fast" : "mastering");
  }
}

// A start at or past the end would play nothing; say so instead.
void checkStart(const Setup& s, uint32_t rate) {
  // This uses the longest source's length after conversion, so it must run after convertTo. For
  // example, 60 s at 48000 Hz is 2,880,000 frames; --start 60 gives 2,880,000 >= 2,880,000 and is
  // refused. A start of 0 is never refused here.
  uint64_t frames = 0;
  for (const auto& source : s.sources) frames = std::max(frames, source->frames());
  if (s.start > 0 && s.start * rate >= static_cast<double>(frames))
    throw UsageError("--start " + formatClock(s.start) + " is at or past the end of the files (" +
                     formatClock(static_cast<double>(frames) / rate) + ")");
}

// For tests: TONEBITS_PLAY_READ_DELAY_MS makes the disk slow.
std::chrono::milliseconds readDelay() {
  const char* text = std::getenv("TONEBITS_PLAY_READ_DELAY_MS");
  // If the variable is unset there is no delay; text that atoi cannot read also gives 0.
  return std::chrono::milliseconds(text ? std::atoi(text) : 0);
}

// The server applies new connections at a period boundary of its own
// choosing; play starts once a few periods have passed, so that its first
// frame reaches every connected port.
void awaitGraph(engine::PlayEngine& engine, engine::Backend& client) {
  const uint64_t seen = engine.cycles();
  const double giveUp = nowSeconds() + 2.0;
  // The loop polls every 1 ms for three more engine cycles. It gives up after 2 s or when the
  // server goes, without an error, so that control() can report a stalled or lost server itself.
  while (engine.cycles() < seen + 3 && !client.serverGone() && nowSeconds() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// report() turns this into the exit code. Finished and Quit give kOk, ServerGone gives kServerGone
// and Refused gives kIo, unless a read failure has already made it kIo.
enum class Ending { Finished, Quit, ServerGone, Refused };

// J, K and L. A terminal sends no key releases: k counts as held while its
// repeats arrive, that is when the last two came within kRepeat of each
// other and the last within kRepeat of the j or l.
class Shuttle {
 public:
  void stop(double now) {
    // Only the last two k times are kept; that is all press() needs to judge whether k is held.
    previousK_ = lastK_;
    lastK_ = now;
  }
  // direction 1 for l, -1 for j.
  void press(engine::PlayEngine& engine, int direction, double now) {
    // A paused engine counts as speed 0, so l after a pause starts at 1x rather than doubling the
    // speed it had before.
    const double current = engine.paused() ? 0.0 : engine.speed();
    double speed = direction;
    // This is the held-k case. For example, k at 10.00 s and 10.05 s, then l at 10.10 s: both gaps
    // are under 0.15 s, so the speed becomes 0.25 in l's direction.
    if (now - lastK_ < kRepeat && lastK_ - previousK_ < kRepeat)
      speed = 0.25 * direction;
    else if (current * direction >= 1)  // the same way, 1x or faster: twice as fast
      speed = std::min(engine::PlayEngine::kMaxSpeed, std::fabs(current) * 2) * direction;
    engine.setPaused(false);
    engine.setSpeed(speed);
  }

 private:
  static constexpr double kRepeat = 0.15;  // s; terminals repeat a held key every 30 to 100 ms
  // These start far in the past, so the first j or l can never count as k being held.
  double lastK_ = -1e9, previousK_ = -1e9;
};

// Runs until an ending. Each pass first checks for a lost server, a refused period and the end of
// play, then waits up to kFrameMs for a key, acts on it, then rebuilds and draws the view.
Ending control(Setup& s, engine::PlayEngine& engine, engine::PlayFeeder& feeder, engine::ProcessChain& chain,
               engine::Backend& client, engine::ServerWatch& watch) {
  ChainWatcher watcher(s);
  Terminal terminal(!s.quiet);
  OverviewLine overviewLine(s.overviewPath, terminal.interactive());
  engine::PlayMeters meters(engine.outputs());
  engine::MeterView view;
  view.duration = static_cast<double>(feeder.frames()) / feeder.sampleRate();
  // Five seconds in frames at the server's rate, for example 240000 at 48 kHz.
  const double fiveSeconds = 5.0 * feeder.sampleRate();
  // Frames per step. At 48000 Hz and 25 fps that is 1920; at 29.97 fps it is 1601.6, rounded to
  // 1602.
  const auto frameStep = static_cast<int64_t>(std::llround(feeder.sampleRate() / s.frameRate));
  // The baseline is taken after awaitGraph, so xruns caused by adding the client and its
  // connections are not shown.
  s.xrunsBefore = client.xruns();
  Shuttle shuttle;
  for (int frame = 0;; ++frame) {
    if (watch.gone(engine.cycles(), nowSeconds())) return Ending::ServerGone;
    if (client.refused()) return Ending::Refused;
    if (engine.finished()) return Ending::Finished;
    switch (terminal.poll(kFrameMs)) {
      case Key::Quit: return Ending::Quit;
      case Key::Pause: engine.setPaused(!engine.paused()); break;
      case Key::Back:
        // The subtraction is done in double and clamped at 0, so seeking back from 3 s lands on 0
        // instead of wrapping the unsigned position.
        engine.seek(static_cast<uint64_t>(std::max(0.0, double(engine.position()) - fiveSeconds)));
        break;
      // Forwards adds five seconds with no bound applied here.
      case Key::Forward: engine.seek(engine.position() + static_cast<uint64_t>(fiveSeconds)); break;
      case Key::J: shuttle.press(engine, -1, nowSeconds()); break;
      case Key::L: shuttle.press(engine, 1, nowSeconds()); break;
      case Key::K:
        // The time of k is recorded before pausing, so a j or l that follows can tell that k is
        // held.
        shuttle.stop(nowSeconds());
        engine.setPaused(true);
        break;
      case Key::FrameBack: engine.step(-frameStep); break;
      case Key::FrameForward: engine.step(frameStep); break;
      case Key::None: break;
    }
    if (frame % kWatchFrames == 0) watcher.poll(chain);
    chain.collectRetired();
    meters.update(engine, nowSeconds(), view);
    view.position = static_cast<double>(engine.position()) / feeder.sampleRate();
    view.paused = engine.paused();
    view.speed = engine.playingSpeed();
    view.underruns = engine.underruns();
    // These are counted from the baseline taken before the loop, as report() does.
    view.xruns = client.xruns() - s.xrunsBefore;
    view.load = engine.lastLoad();
    view.maxLoad = engine.maxLoad();
    const Aud::Loudness::Reading loudness = engine.loudness();
    view.momentary = loudness.momentary;
    view.shortTerm = loudness.shortTerm;
    view.integrated = loudness.integrated;
    terminal.draw(view);
    // The fraction runs from 0 to 1. An empty input, with zero duration, draws at 0 instead of
    // dividing by zero.
    overviewLine.draw(view.duration > 0 ? view.position / view.duration : 0.0);
  }
}

int report(const Setup& s, Ending ending, engine::PlayEngine& engine, engine::PlayFeeder& feeder,
           engine::Backend& client, const engine::ServerWatch& watch) {
  std::printf(
      "played %s of %s: %llu underruns, %llu xruns, callback %.2f%% of the period on average, %.2f%% at "
      "most\n",
      formatClock(double(engine.position()) / feeder.sampleRate()).c_str(),
      formatClock(double(feeder.frames()) / feeder.sampleRate()).c_str(),
      static_cast<unsigned long long>(engine.underruns()),
      static_cast<unsigned long long>(client.xruns() - s.xrunsBefore), engine.meanLoad() * 100,
      engine.maxLoad() * 100);
  const Aud::Loudness::Reading loudness = engine.loudness();
  printLoudnessSummary(loudness.integrated, loudness.shortTermMax, loudness.truePeak);
  if (s.rtCheck) printRtCheck(engine.periods());
  if (!feeder.error().empty()) {
    std::fprintf(stderr, "tonebits play: reading stopped: %s\n", messageOf(feeder.failure()).c_str());
    return kIo;
  }
  switch (ending) {
    case Ending::ServerGone:
      std::fprintf(stderr, "tonebits play: the JACK server went away%s; stopped\n",
                   silentServerNote(watch).c_str());
      return kServerGone;
    case Ending::Refused:
      // This names the kMaxPeriod limit that the chain and engine buffers were sized for.
      std::fprintf(stderr, "tonebits play: the server's period is longer than %u frames; stopped\n",
                   kMaxPeriod);
      return kIo;
    default: return kOk;
  }
}

}  // namespace

int runPlay(int argc, char** argv, int first) {
  // The order matters. The server's rate must be known before files are converted and --start is
  // checked; the engine is prepared before activation, and output starts only after the graph has
  // settled.
  bool help = false;
  Setup s = parse(argc, argv, first, help);
  if (help) {
    std::fputs(kHelp, stdout);
    std::fputs(kChainHelp, stdout);
    std::fputs(kHelpOptions, stdout);
    std::fputs(kStreamHelp, stdout);
    return kOk;
  }
  // This is installed before the server is opened and the engine is built, so the counting is in
  // place before the callback can first run.
  if (s.rtCheck) engine::rtcheck::install();
  const std::string unanswered = unansweredServerLine("play", "; stopped");
  std::unique_ptr<engine::Backend> client;
  {
    // The same message guards both steps that wait on the server: opening here and activating
    // below.
    const SetupGuard guard(unanswered);
    client = engine::openServerBackend("tonebits");
  }
  const uint32_t rate = client->sampleRate();
  // Conversion comes first because checkStart reads the converted frame counts.
  convertTo(s, rate);
  checkStart(s, rate);

  // Buffers are sized for kMaxPeriod frames; a longer server period ends play as Refused.
  engine::ProcessChain chain(s.inputs, kMaxPeriod, s.bands, static_cast<float>(rate), s.gain,
                             s.automation != nullptr, mixerFor(s));
  // After this move s.sources is empty. The automation is only lent by pointer: s owns it and,
  // being declared earlier, outlives the feeder.
  engine::PlayFeeder feeder(std::move(s.sources), s.automation.get(), s.loop, readDelay());
  engine::PlayEngine engine(feeder, chain, rate);
  // The callback must stop before the engine, the feeder and the chain go,
  // however this function is left.
  struct Stop {
    // Declared after the client, feeder, chain and engine, so it is destroyed before them, as
    // locals go in reverse order.
    engine::Backend& client;
    ~Stop() { client.close(); }
  } stop{*client};
  // Backwards without --start: from the end.
  const uint64_t startFrame =
      s.speed < 0 && !s.hasStart ? feeder.frames() : static_cast<uint64_t>(std::llround(s.start * rate));
  feeder.start(startFrame, s.speed < 0);
  // Bands and speed are set before activate(), so the first callback already runs with them.
  engine.prepareBands();
  engine.setSpeed(s.speed);
  stopHereForTests("activate");
  {
    const SetupGuard guard(unanswered);
    client->activate(engine);
    if (s.connect) client->connect(s.ports);
    awaitGraph(engine, *client);
  }
  // Output begins here, after awaitGraph, so the first frames reach the connected ports.
  engine.start();
  // The watch takes its baseline of cycles and time only now that output has started.
  engine::ServerWatch watch(*client, engine.cycles(), nowSeconds());
  Ending ending = control(s, engine, feeder, chain, *client, watch);
  stopHereForTests("close");
  // A close that fails after an otherwise normal ending is reported as the server going away.
  if (!watch.close() && (ending == Ending::Finished || ending == Ending::Quit)) ending = Ending::ServerGone;
  const int code = report(s, ending, engine, feeder, *client, watch);
  if (watch.silent()) leaveAbandoned(code);
  return code;
}

}  // namespace cli
