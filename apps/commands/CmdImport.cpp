// tonebits import FILE... --into DIR: project media from the files an editor
// receives, one Broadcast WAVE per group of tracks at the project rate.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "cli/Cli.h"
#include "cli/OutputGuard.h"
#include "cli/RateOptions.h"
#include "commands/Commands.h"
#include "files/AtomicFile.h"
#include "files/AudioIO.h"
#include "files/Import.h"
#include "files/ImportStamp.h"
#include "files/OverviewCache.h"
#include "files/RateConversion.h"
#include "tonebits/foundation/Aud__AudioPreferences.h"
#include "tonebits/foundation/Aud__PlaybackFactor.h"
#include "tonebits/foundation/Aud__SampleConversion.h"
#include "tonebits/loudness/Aud__LoudnessNormalisation.h"

namespace cli {

namespace {

namespace GC = AudioTrackGrouping::GroupingCondition;

const char* kHelp =
    "usage: tonebits import FILE... --into DIR [--prefs FILE.ini] [--rate HZ]\n"
    "                       [--pull down|up] [--type KIND] [--jobs N] [--json] [--quiet]\n"
    "\n"
    "Imports each FILE as project media: every audio stream of it (a video\n"
    "file's too), grouped into tracks as the preferences say, each group written\n"
    "to DIR as a Broadcast WAVE (RF64 past 4 GiB), 24-bit, at the project rate\n"
    "through the mastering resampler, stamped with the source's timecode (bext\n"
    "time reference and iXML), an originator and a description, and iXML track\n"
    "names. Outputs are written whole or not at all; each gets its overview\n"
    "cache. A FILE whose outputs are already there from the same source and\n"
    "settings is skipped as up to date. One file's failure does not stop the\n"
    "others; the exit status is then that of the first failure. Before anything\n"
    "is written, an output that would be a file the run reads (any FILE, the\n"
    "preferences), through a link too, refuses the run (exit 1); one that\n"
    "would be another FILE's output fails the later FILE.\n"
    "\n"
    "  --into DIR      where the outputs go: NAME.wav for a file of one group,\n"
    "                  NAME_A1-2.wav and so on (its track numbers) for several\n"
    "  --prefs FILE    the import preferences as an INI file (below)\n"
    "  --rate HZ       the project rate (default 48000)\n"
    "  --pull down|up  the picture was transferred from film at 24 fps to NTSC\n"
    "                  video (down) or back (up); the audio follows as the\n"
    "                  playback-factor rules decide with the configuration key\n"
    "                  video_in_film_pulldown: non-zero (the default) a pull-down,\n"
    "                  1.001 slower; 0 a speed change, 24/30 x 1.001. Up is the\n"
    "                  inverse. The time reference keeps its instant\n"
    "  --type KIND     import every FILE as this kind (1 to 8 or its key word)\n"
    "                  instead of classifying it\n"
    "  --jobs N        files imported at once (default 1)\n"
    "  --json          the manifest as JSON lines, one object per FILE\n"
    "  --quiet         no manifest lines for files imported or up to date (the\n"
    "                  JSON lines stay), and no progress bar (shown only on a\n"
    "                  terminal)\n"
    "\n";

const char* kPrefsHelp =
    "Normalisation, by AudioNormalisationApplicationMethod: 1 none; 2 every kind\n"
    "to AudioNormalisationUniformLevel; 3 (default) each kind to its own\n"
    "AudioNormalisationLevelFor_<kind> (default -18; 999 leaves that kind as it\n"
    "is). A level is integrated loudness in LUFS, measured per output file; the\n"
    "gain is limited so that the true peak stays at or below -1 dBTP.\n"
    "\n"
    "Grouping of tracks (the channels of every stream, in order): with\n"
    "TrackGroupingEnabled=0, every track a mono file; otherwise by the kind's\n"
    "TrackGroupingConditionFor_<kind> (default 3):\n"
    "  1 Same source and timecode  tracks in pairs, into stereo files (an odd\n"
    "                              last one alone), a pair only of the same\n"
    "                              rate, start and length\n"
    "  2 Same source               each stream one file of all its channels\n"
    "  3 Always                    every track in one multichannel file (streams\n"
    "                              of another rate or length in their own)\n"
    "\n"
    "The preferences file:\n"
    "  [AudioNormalisation]\n"
    "  AudioNormalisationApplicationMethod=3\n"
    "  AudioNormalisationUniformLevel=-18\n"
    "  AudioNormalisationLevelFor_RecordingsWithVideo=-23\n"
    "  [AudioTrackGrouping]\n"
    "  TrackGroupingEnabled=1\n"
    "  TrackGroupingConditionFor_MultiTrackWavImports=2\n"
    "  [Configuration]\n"
    "  video_in_film_pulldown=1\n"
    "An unknown section, key or kind is refused before anything is imported.\n"
    "\n"
    "The manifest: per FILE its status (imported, up to date, failed), the\n"
    "streams read, the kind, the grouping, the gain applied and the outputs.\n"
    "JSON keys: source, status, streams, kind, kind_name, grouping, gain_db\n"
    "(the first output's, null when none), gains_db (each output's), outputs,\n"
    "error (on failure). An output up to date shows the gain it was given.\n";

// Every output is written as 24-bit integer samples, and overviews are stored with the same type;
// the type is also part of settingsText, so changing it changes the import key and earlier outputs
// no longer count as up to date.
constexpr int kOutputType = Aud::kSampleTypeInt24;

// Stores the overview taken while out was written; false when there is none
// or it is not the file's (an append failed, and storeOverview refuses it)
// or the cache cannot be written: the file is then read for its overview,
// which says why.
bool storeWritten(const std::string& out, Aud::Overview::WaveformOverview& overview, uint32_t rate) {
  // An overview whose configure failed in write() was never fed by the writer, so there is nothing
  // to store and the caller falls back to reading the file.
  if (!overview.configured()) return false;
  try {
    files::storeOverview(out, overview, rate, kOutputType);
    return true;
  } catch (const files::Error&) {
    return false;
  }
}

// Every SourceImport only reads these settings; each worker copies them so that it can set its own
// advance callback.
struct Settings {
  std::string dir;
  files::RateOptions rates;
  // When set, runImport also puts pullRatio's factor into rates.change, so the pull reaches the
  // resampler through rates rather than through this string.
  std::string pull;  // "", "down" or "up"
  std::optional<ShotOrigin::eShotOrigin> kind;
  bool json = false, quiet = false;
  // Told each block of source frames read, from any worker.
  std::function<void(uint64_t)> advance;
};

// Filled by planAll, then replaced whole by importOne. The status starts as "failed" so that an
// outcome no step completes reads as failed; code stays kOk until attempt records an error.
struct Outcome {
  std::string source, status = "failed", error, grouping;
  int code = kOk;
  std::vector<int> streams;
  ShotOrigin::eShotOrigin kind = ShotOrigin::eUnknownOrigin;
  std::vector<std::optional<double>> gainsDb;  // per output; none where no level applied
  std::vector<std::string> outputs, notes;
  uint64_t work = 0;  // the source frames the import reads, every pass counted
};

// Drops the folder and the last extension: "/in/take.1.wav" gives "take.1". A leading dot is kept,
// so ".mix" stays ".mix". Only '/' is taken as a separator.
std::string stemOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

std::string baseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The factor the pull gives, by the playback-factor rules for film at 24 fps
// in an NTSC project, the transfer as the configuration says.
Aud::Resampling::Ratio pullRatio(const std::string& pull) {
  // Asks the playback-factor rules for film at 24 fps shown in a 29.97 video project. Which factor
  // comes back depends on the configuration's video_in_film_pulldown, as the help text describes.
  Aud::eFactor factor = Aud::fNone;
  // This runs during argument parsing, so a failure here ends the run before any source is
  // planned.
  if (Aud::Util::determineNaturalPlaybackResamplingFactor(factor, Kv::fr24, Kv::fr29_97, rmVideo, ttUnknown,
                                                          Kv::fr24) != Aud::sSuccess)
    throw UsageError("no playback factor for the pull");
  Aud::Resampling::Ratio r = Aud::Resampling::ratioOf(factor);
  // Swapping numerator and denominator gives the inverse ratio, so "up" undoes exactly what "down"
  // does.
  if (pull == "up") std::swap(r.num, r.den);
  return r;
}

// The date and time of the source's last change, UTC, as bext writes them.
std::pair<std::string, std::string> originationOf(const std::string& path) {
  struct stat st {};
  // If stat fails, the date and time come back empty, and stampFor then leaves bext's date and
  // time empty.
  if (::stat(path.c_str(), &st) != 0) return {};
  std::tm tm{};
  // The modification time is converted with gmtime_r, so the stamp is in UTC whatever the local
  // zone is; fractions of a second are dropped.
  gmtime_r(&st.st_mtim.tv_sec, &tm);
  char date[16], time[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
  std::strftime(time, sizeof time, "%H:%M:%S", &tm);
  return {date, time};
}

// Each audio stream has its own reader. firstTrack is the index in tracks_ of the stream's channel
// 0, so stream s owns tracks firstTrack to firstTrack + channels - 1.
struct Stream {
  std::unique_ptr<files::PlanarReader> reader;
  std::size_t firstTrack = 0;
};

// Each plan or import step uses a new object, because plan appends to tracks_, streams_ and
// groups_ without clearing them. The object keeps a reference to the Settings it was given, which
// must outlive it.
class SourceImport {
 public:
  static constexpr std::size_t kMaxStreams = 64;

  SourceImport(const std::string& path, const Settings& settings) : path_(path), settings_(settings) {}

  // What the source would be written as: its kind, grouping and outputs.
  files::InputFile plan(Outcome& o) {
    files::InputFile file = files::InputFile::open(path_);
    // Each stream is read by a reader of its own, and each of those demuxes
    // the whole file: a thousand streams cost a thousand openings of a
    // thousand-stream file (minutes, and gigabytes). Far more than any
    // camera or deliverable carries; one of them is still one convert away.
    if (file.streams().size() > kMaxStreams)
      throw files::Error(files::Error::Kind::Unsupported,
                         quoted(path_) + ": " + std::to_string(file.streams().size()) +
                             " audio streams; import reads at most " + std::to_string(kMaxStreams) +
                             " from one file ('tonebits convert --stream N' reads any one of them)");
    // A --type given on the command line replaces classification for every source; otherwise the
    // kind is classified from the file's facts.
    o.kind = settings_.kind ? *settings_.kind : files::classifyImport(files::importFactsOf(file));
    planTracks(file);
    const bool enabled = AudioTrackGrouping::getEnabled();
    const GC::eGroupingCondition condition = AudioTrackGrouping::getGroupingCondition(o.kind);
    o.grouping = files::groupingName(enabled, condition);
    // groupTracks receives the tracks in stream order and then channel order, as planTracks built
    // them; each group's tracks are indices into tracks_.
    groups_ = files::groupTracks(tracks_, enabled, condition);
    for (const files::AudioStreamInfo& s : file.streams()) o.streams.push_back(s.index);
    // kNoLevel means this kind is not normalised. It decides both whether measure runs and whether
    // the output gains are reported as null.
    level_ = Aud::Loudness::preferredLevel(o.kind);
    // A measured source is read twice, once by measure and once by write, so its frames count
    // double. For example, two streams of 48000 frames with a level give 192000.
    for (const Stream& s : streams_)
      o.work += s.reader->frames() * (level_ != Aud::Loudness::kNoLevel ? 2 : 1);
    // A single group is written to NAME.wav. With several groups, each output adds "_" and its
    // group label, which the help shows as NAME_A1-2.wav.
    for (const files::ImportGroup& g : groups_)
      o.outputs.push_back(settings_.dir + "/" + stemOf(path_) + (groups_.size() > 1 ? "_" + g.label : "") +
                          ".wav");
    return file;
  }

  // Imports the source as planned; every output was checked against every
  // file the run reads and every other output before the first was written.
  void run(Outcome& o, const std::vector<std::string>& checked) {
    // run plans again from scratch. If the source changed after planAll, its outputs may differ
    // from the ones checked for clashes, and writing them would bypass that check, so the source
    // fails instead.
    const files::InputFile file = plan(o);
    if (o.outputs != checked)
      throw files::Error(files::Error::Kind::Io, quoted(path_) + " changed while the import ran");
    // The key covers the source's identity and settingsText. An output up to date under this key
    // is not written again, and the gain it was given is read back from it.
    key_ = files::importKey(path_, settingsText(o));
    if (files::upToDate(o.outputs, key_)) {
      o.status = "up to date";
      for (const std::string& out : o.outputs) o.gainsDb.push_back(files::importedGain(out));
      return;
    }
    // The gain of each group, measured when the preferences give a level.
    std::vector<double> gains(groups_.size(), 0.0);
    if (level_ != Aud::Loudness::kNoLevel) measure(gains, o);
    for (const double g : gains)
      o.gainsDb.push_back(level_ != Aud::Loudness::kNoLevel ? std::optional<double>(g) : std::nullopt);
    // measure reopens every reader when it finishes, so write reads each stream from its start
    // again.
    write(file, gains, o);
    o.status = "imported";
  }

 private:
  // Tracks are numbered across all streams in stream order, then channel order. A track's name is
  // chosen in this order: the iXML name for that channel (only when the file is not viaMedia),
  // then the stream title with a 1-based channel number if the stream has more than one channel,
  // then the stem and the track's overall number, as in "take A3".
  void planTracks(const files::InputFile& file) {
    const files::CarriedChunks chunks = file.carriedChunks();
    const std::vector<std::string> ixmlNames = files::ixmlTrackNames(chunks.ixml, file.channels());
    for (const files::AudioStreamInfo& s : file.streams()) {
      Stream st;
      // A stream index is passed only when the file is viaMedia; otherwise -1 is passed.
      st.reader = std::make_unique<files::PlanarReader>(path_, false, file.viaMedia() ? s.index : -1);
      st.firstTrack = tracks_.size();
      for (unsigned c = 0; c < st.reader->channels(); ++c) {
        files::ImportTrack t;
        t.stream = s.index;
        t.channel = c;
        t.rate = st.reader->sampleRate();
        t.frames = st.reader->frames();
        // A negative stream start is clamped to zero.
        t.start = std::max(s.start, 0.0);
        if (!file.viaMedia() && c < ixmlNames.size() && !ixmlNames[c].empty())
          t.name = ixmlNames[c];
        else if (!s.title.empty())
          t.name = st.reader->channels() == 1 ? s.title : s.title + " " + std::to_string(c + 1);
        else
          t.name = stemOf(path_) + " A" + std::to_string(tracks_.size() + 1);
        tracks_.push_back(std::move(t));
      }
      streams_.push_back(std::move(st));
    }
  }

  // Everything but the source's identity that changes what is written.
  std::string settingsText(const Outcome& o) const {
    // The leading "import 1" line and every field below are hashed into the key. The output paths
    // are included too, so importing the same source into another folder or under other names
    // counts as a different import.
    std::string s = "import 1\nkind " + std::to_string(o.kind) + "\ngrouping " + o.grouping + "\nlevel " +
                    std::to_string(level_) + "\nrate " + std::to_string(settings_.rates.rate) + "\nchange " +
                    std::to_string(settings_.rates.change.num) + "/" +
                    std::to_string(settings_.rates.change.den) + "\nquality " +
                    std::to_string(int(settings_.rates.quality)) + "\ntype " + std::to_string(kOutputType);
    for (const std::string& out : o.outputs) s += "\n" + out;
    return s;
  }

  // The source's tracks, block by block: calls use(stream, block, frames)
  // for each stream's next block until every stream has ended.
  template <class Use>
  void readAll(Use&& use) {
    // Streams are read round-robin: each pass reads one block from every stream. A stream that has
    // ended returns 0 and is skipped, and the loop stops on the first pass in which no stream
    // returned anything. advance is told the frames of each block read.
    std::vector<files::PlanarBlock> blocks;
    for (const Stream& s : streams_) blocks.emplace_back(s.reader->channels(), files::kBlockFrames);
    for (bool any = true; any;) {
      any = false;
      for (std::size_t i = 0; i < streams_.size(); ++i) {
        const std::size_t n = streams_[i].reader->read(blocks[i]);
        if (n == 0) continue;
        any = true;
        use(i, blocks[i], n);
        if (settings_.advance) settings_.advance(n);
      }
    }
  }

  // Where a track's samples are: its stream and channel there.
  std::pair<std::size_t, unsigned> where(std::size_t track) const {
    // Searches from the last stream backwards for the first one starting at or before the track.
    // With streams starting at tracks 0 and 2, track 3 maps to stream 1, channel 1.
    for (std::size_t s = streams_.size(); s-- > 0;)
      if (track >= streams_[s].firstTrack) return {s, unsigned(track - streams_[s].firstTrack)};
    return {0, 0};
  }

  // Calls put(group, block, frames) with each group's tracks gathered: the
  // tracks of a group share a length, so their streams' blocks line up.
  template <class Put>
  void forEachGroupBlock(Put&& put) {
    // Each group has one gathered block with a plane per track. It is filled piece by piece as
    // each of the group's streams delivers its block in the current pass.
    std::vector<files::PlanarBlock> gathered;
    std::vector<std::size_t> filled(groups_.size(), 0);
    for (const files::ImportGroup& g : groups_)
      gathered.emplace_back(unsigned(g.tracks.size()), files::kBlockFrames);
    // Streams are read in turn; a group is complete for a block once each of
    // its streams has given it.
    std::vector<std::vector<std::size_t>> groupStreams(groups_.size());
    for (std::size_t g = 0; g < groups_.size(); ++g) {
      for (std::size_t t : groups_[g].tracks) groupStreams[g].push_back(where(t).first);
      std::sort(groupStreams[g].begin(), groupStreams[g].end());
      groupStreams[g].erase(std::unique(groupStreams[g].begin(), groupStreams[g].end()),
                            groupStreams[g].end());
    }
    readAll([&](std::size_t stream, const files::PlanarBlock& block, std::size_t n) {
      for (std::size_t g = 0; g < groups_.size(); ++g) {
        const auto& gs = groupStreams[g];
        if (!std::binary_search(gs.begin(), gs.end(), stream)) continue;
        for (std::size_t k = 0; k < groups_[g].tracks.size(); ++k) {
          const auto [s, c] = where(groups_[g].tracks[k]);
          if (s == stream) std::copy_n(block.channel(c), n, gathered[g].channel(unsigned(k)));
        }
        // The frame count is taken from whichever stream filled the block last. This is correct
        // only because a group's streams share a length, so each of them returns the same n per
        // block.
        filled[g] = n;
        if (stream == gs.back()) put(g, gathered[g], filled[g]);
      }
    });
  }

  // Replaces every reader with a fresh one at the start of the same stream, chosen as the first
  // one was. Measuring used up the readers.
  void reopen() {
    for (Stream& s : streams_)
      s.reader = std::make_unique<files::PlanarReader>(
          path_, false, s.reader->file().viaMedia() ? s.reader->file().stream() : -1);
  }

  // Each group gets one meter, set to its first track's rate and its channel count. Every gathered
  // block is fed to that meter, and the reading becomes a gain towards level_ that the true-peak
  // ceiling can hold down.
  void measure(std::vector<double>& gains, Outcome& o) {
    std::vector<std::unique_ptr<Aud::Loudness::Meter>> meters;
    for (const files::ImportGroup& g : groups_) {
      meters.push_back(std::make_unique<Aud::Loudness::Meter>());
      if (meters.back()->configure(tracks_[g.tracks.front()].rate,
                                   Aud::Loudness::defaultWeights(unsigned(g.tracks.size()))) != Aud::sSuccess)
        throw files::Error(files::Error::Kind::Unsupported,
                           quoted(path_) +
                               ": loudness is measured for 1 to 24 channels at 8 to 384 kHz; "
                               "normalisation off (method 1) imports it");
    }
    forEachGroupBlock([&](std::size_t g, files::PlanarBlock& block, std::size_t n) {
      const std::vector<float*> planes = block.pointers();
      meters[g]->addFrames(planes.data(), n);
    });
    for (std::size_t g = 0; g < groups_.size(); ++g) {
      const auto gain = Aud::Loudness::normalisationGain(meters[g]->reading(), level_);
      gains[g] = gain.gainDb;
      // ceilingDecided means the ceiling, not the target level, set the gain. The manifest then
      // notes this, so a quieter output than the level would give can be explained.
      if (gain.ceilingDecided)
        o.notes.push_back(o.outputs[g] + ": the true-peak ceiling held the gain to " +
                          std::to_string(gain.gainDb) + " dB");
    }
    reopen();
  }

  files::CarriedChunks stampFor(const files::InputFile& file, const files::ImportGroup& g, uint32_t rate,
                                std::optional<double> gainDb) const {
    // Broadcast fields the source already carries are kept, and only empty ones are filled in. For
    // example, a missing description becomes "clip.wav, tracks 1-2" for a group labelled "A1-2",
    // because substr(1) drops the label's first character.
    files::Stamp stamp;
    stamp.rate = rate;
    if (const auto bext = file.broadcastInfo()) stamp.broadcast = *bext;
    if (stamp.broadcast.description.empty())
      stamp.broadcast.description = baseName(path_) + ", tracks " + g.label.substr(1);
    if (stamp.broadcast.originator.empty()) stamp.broadcast.originator = "tonebits import";
    if (stamp.broadcast.date.empty())
      std::tie(stamp.broadcast.date, stamp.broadcast.time) = originationOf(path_);
    if (const auto tc = file.timecode()) {
      stamp.timecode = tc;
      // The time reference is the source timecode expressed in samples at the rate passed in,
      // which is the group's source rate.
      stamp.broadcast.timeReference = files::timeReferenceAt(*tc, rate);
    }
    for (std::size_t t : g.tracks) stamp.trackNames.push_back(tracks_[t].name);
    // The user stamp carries the import key, plus the gain when a level applied. This is the stamp
    // the up-to-date check and importedGain later look at.
    stamp.user = gainDb ? files::importKeyStamp(key_, *gainDb) : files::importKeyStamp(key_);
    return files::chunksOf(stamp);
  }

  // Opens one RateWriter per group, sized to the frames the rate options produce from the first
  // track's rate and length. Each block is scaled by its group's gain and written. The writers are
  // committed, and then each output's overview is stored or, failing that, read from the file.
  void write(const files::InputFile& file, const std::vector<double>& gains, Outcome& o) {
    std::vector<std::unique_ptr<files::RateWriter>> writers;
    // Each output's overview, taken from the frames as they are written: a
    // second reading of every output would cost about half the import.
    std::vector<Aud::Overview::WaveformOverview> overviews(groups_.size());
    for (std::size_t g = 0; g < groups_.size(); ++g) {
      const files::ImportTrack& t = tracks_[groups_[g].tracks.front()];
      const uint64_t frames = settings_.rates.outputFrames(t.rate, t.frames);
      const files::OutputOptions options =
          files::outputOptions("", frames, stampFor(file, groups_[g], t.rate, o.gainsDb[g]));
      writers.push_back(std::make_unique<files::RateWriter>(o.outputs[g], unsigned(groups_[g].tracks.size()),
                                                            t.rate, kOutputType, settings_.rates, options));
      Aud::Overview::WaveformOverview& overview = overviews[g];
      if (overview.configure({unsigned(groups_[g].tracks.size()), Aud::Overview::kDefaultBinSamples,
                              false}) == Aud::sSuccess) {
        (void)overview.reserve(frames);  // a hint
        writers.back()->writer().feed(&overview);
      }
    }
    forEachGroupBlock([&](std::size_t g, files::PlanarBlock& block, std::size_t n) {
      if (gains[g] != 0.0) {
        // The gain in dB is converted to an amplitude factor of 10^(dB/20); for example, -6 dB
        // gives about 0.501.
        const float k = float(std::pow(10.0, gains[g] / 20.0));
        for (unsigned c = 0; c < block.channels(); ++c)
          for (float& x : std::span(block.channel(c), n)) x *= k;
      }
      writers[g]->write(block, n);
    });
    // No writer is committed until every block of every group has been written, so an exception
    // while reading or writing reaches no commit.
    for (auto& w : writers) w->commit();
    for (std::size_t g = 0; g < groups_.size(); ++g) {
      const std::string& out = o.outputs[g];
      // The overview is stored at the output rate, which the rate options derive from the source
      // rate and may differ from it.
      const uint32_t rate = settings_.rates.outputRate(tracks_[groups_[g].tracks.front()].rate);
      if (storeWritten(out, overviews[g], rate)) continue;
      try {
        const files::SourceOverview overview = files::overviewFor(out);
        if (!overview.note().empty()) o.notes.push_back(out + ": " + overview.note());
      } catch (const files::Error& e) {
        o.notes.push_back("no overview: " + messageOf(e));
      }
    }
  }

  std::string path_;
  // A reference to the caller's settings; a worker's copy carries that worker's advance callback.
  const Settings& settings_;
  std::vector<files::ImportTrack> tracks_;
  std::vector<Stream> streams_;
  std::vector<files::ImportGroup> groups_;
  double level_ = Aud::Loudness::kNoLevel;
  // Set in run before write, and read by stampFor while the writers are created.
  std::string key_;
};

// Runs step (plan or import) on a source, an error its outcome's.
template <class Step>
void attempt(Outcome& o, Step&& step) {
  try {
    step();
  } catch (const files::Error& e) {
    o.error = messageOf(e);
    o.code = exitCodeOf(e);
  } catch (const std::exception& e) {
    o.error = messageOf(e);
    o.code = kIo;
  }
  if (!o.error.empty()) o.status = "failed";
}

// Before anything is written, the outputs of every source: one that is a
// file the run reads (any source, the preferences), the same file through
// any link or spelling, refuses the whole run (files::Error); one that is
// an earlier source's output fails its source alone, the others going on.
std::vector<Outcome> planAll(const std::vector<std::string>& sources, const std::vector<std::string>& reads,
                             const Settings& settings) {
  // Sources are planned one after another in command-line order, each with its own SourceImport
  // that opens readers only to build the plan. A source whose plan failed claims no outputs.
  std::vector<Outcome> planned(sources.size());
  std::vector<std::string> claimed;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    Outcome& o = planned[i];
    o.source = sources[i];
    attempt(o, [&] { SourceImport(sources[i], settings).plan(o); });
    if (!o.error.empty()) continue;
    // This is deliberately outside attempt: its error is not caught here, so an output that would
    // overwrite something the run reads ends the whole run before any writing.
    guardOutputs(reads, o.outputs);
    attempt(o, [&] {
      for (const std::string& out : o.outputs)
        for (const std::string& other : claimed)
          if (files::sameFile(out, other))
            throw files::Error(files::Error::Kind::Invalid,
                               quoted(o.source) + ": its output " + quoted(out) +
                                   " is another file's of this run (rename one)");
    });
    // Only successful plans claim their outputs. The first source to claim a name keeps it, and a
    // later source whose output matches it fails.
    if (o.error.empty()) claimed.insert(claimed.end(), o.outputs.begin(), o.outputs.end());
  }
  return planned;
}

// A source whose plan failed is returned unchanged, so its error and code still count in the exit
// status. Otherwise a fresh Outcome is used, because run fills every field again through plan.
Outcome importOne(const Outcome& planned, const Settings& settings) {
  if (!planned.error.empty()) return planned;
  Outcome o;
  o.source = planned.source;
  attempt(o, [&] { SourceImport(o.source, settings).run(o, planned.outputs); });
  return o;
}

std::string json(const std::string& text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

// Formats a present gain with the given printf format into a 32-byte buffer; an absent gain gives
// the none text.
std::string gainText(const std::optional<double>& gain, const char* format, const char* none) {
  if (!gain) return none;
  char text[32];
  std::snprintf(text, sizeof text, format, *gain);
  return text;
}

// Called with the printing lock held. JSON lines are always written; text lines only for sources
// without an error and only when not quiet. Errors and notes always go to stderr, and stdout is
// flushed so each report appears whole.
void report(const Outcome& o, const Settings& settings) {
  const char* kindName = o.kind != ShotOrigin::eUnknownOrigin ? ShotOrigin::keyWord(o.kind) : "";
  if (settings.json) {
    std::string line =
        "{\"source\": " + json(o.source) + ", \"status\": " + json(o.status) + ", \"streams\": [";
    for (std::size_t i = 0; i < o.streams.size(); ++i) line += (i ? ", " : "") + std::to_string(o.streams[i]);
    line += "], \"kind\": " + std::to_string(int(o.kind)) + ", \"kind_name\": " + json(kindName) +
            ", \"grouping\": " + json(o.grouping) +
            ", \"gain_db\": " + (o.gainsDb.empty() ? "null" : gainText(o.gainsDb.front(), "%.2f", "null")) +
            ", \"gains_db\": [";
    for (std::size_t i = 0; i < o.gainsDb.size(); ++i)
      line += (i ? ", " : "") + gainText(o.gainsDb[i], "%.2f", "null");
    line += "], \"outputs\": [";
    for (std::size_t i = 0; i < o.outputs.size(); ++i) line += (i ? ", " : "") + json(o.outputs[i]);
    line += "]";
    if (!o.error.empty()) line += ", \"error\": " + json(o.error);
    std::printf("%s}\n", line.c_str());
  } else if (o.error.empty() && !settings.quiet) {
    std::printf("%s: %s as %s (%d), grouping %s\n", o.source.c_str(), o.status.c_str(), kindName, int(o.kind),
                o.grouping.c_str());
    for (std::size_t i = 0; i < o.outputs.size(); ++i)
      std::printf("  -> %s, gain %s\n", o.outputs[i].c_str(),
                  gainText(i < o.gainsDb.size() ? o.gainsDb[i] : std::nullopt, "%+.2f dB", "none").c_str());
  }
  if (!o.error.empty()) std::fprintf(stderr, "tonebits import: %s\n", o.error.c_str());
  for (const std::string& n : o.notes) std::fprintf(stderr, "note: %s\n", n.c_str());
  std::fflush(stdout);
}

}  // namespace

// Parses and checks every option, loads the preferences and plans every source before anything is
// imported. The work is then spread over jobs threads that share one progress bar.
int runImport(int argc, char** argv, int first) {
  Args args(argc, argv, first, {"into", "prefs", "rate", "pull", "type", "jobs"}, {"help", "json", "quiet"});
  if (args.has("help")) {
    std::fputs(kHelp, stdout);
    std::fputs(files::kImportKindRule, stdout);
    std::fputs("\n", stdout);
    std::fputs(kPrefsHelp, stdout);
    return kOk;
  }
  if (args.positional().empty()) throw UsageError("import takes one or more FILEs");
  if (!args.has("into")) throw UsageError("import needs --into DIR");
  Settings settings;
  settings.dir = args.value("into");
  struct stat st {};
  // The --into folder must already exist; it is not created.
  if (::stat(settings.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw files::Error(files::Error::Kind::Io, quoted(settings.dir) + ": not a folder");
  std::vector<std::string> reads = args.positional();
  if (args.has("prefs")) {
    files::loadImportPreferences(args.value("prefs"));
    // The preferences file counts as a file the run reads, so guardOutputs refuses an output that
    // would overwrite it.
    reads.push_back(args.value("prefs"));
  }
  if (args.has("type")) settings.kind = files::importKindFromName(args.value("type"));
  // The project rate is 48000 by default; --rate accepts only whole hertz from 8000 to 384000.
  settings.rates.rate = 48000;
  if (args.has("rate")) {
    const double rate = parseNumber(args.value("rate"), "rate", 8000, 384000);
    if (rate != std::floor(rate)) throw UsageError("--rate takes whole hertz");
    settings.rates.rate = uint32_t(rate);
  }
  if (args.has("pull")) {
    settings.pull = args.value("pull");
    if (settings.pull != "down" && settings.pull != "up") throw UsageError("--pull is down or up");
    settings.rates.change = pullRatio(settings.pull);
  }
  settings.json = args.has("json");
  settings.quiet = args.has("quiet");
  const unsigned jobs = unsigned(parseNumber(args.value("jobs", "1"), "jobs", 1, 64));

  const std::vector<std::string>& sources = args.positional();
  // Planning and the clash checks finish before any thread starts, so the outputs being checked
  // cannot change during the check.
  std::vector<Outcome> outcomes = planAll(sources, reads, settings);
  std::mutex printing;
  std::atomic<std::size_t> next{0};
  // The bar counts source frames, so that one long file moves it too; each
  // report wipes it first, lest the manifest's lines run into it.
  uint64_t total = 0;
  for (const Outcome& o : outcomes) total += o.work;
  Progress progress("import", total, settings.quiet);
  std::atomic<uint64_t> read{0};
  const auto worker = [&] {
    // Each thread copies the settings to install its own advance callback, which updates that
    // thread's ownRead. The outcomes, next, read and progress are shared by all threads.
    Settings mine = settings;
    uint64_t ownRead = 0;
    mine.advance = [&](uint64_t frames) {
      ownRead += frames;
      const uint64_t now = read.fetch_add(frames, std::memory_order_relaxed) + frames;
      // try_to_lock lets a reading thread skip a redraw instead of waiting for another thread's
      // report. Because the count is cumulative, the next redraw catches up.
      if (const std::unique_lock held(printing, std::try_to_lock); held) progress.update(now);
    };
    // fetch_add hands each source index to exactly one thread; a thread stops once the counter
    // passes the number of sources.
    for (std::size_t i; (i = next.fetch_add(1)) < sources.size();) {
      const uint64_t planned = outcomes[i].work;
      ownRead = 0;
      outcomes[i] = importOne(outcomes[i], mine);
      // A source up to date, failed or shorter than it claimed read less
      // than planned: its share is done all the same.
      if (ownRead < planned) read.fetch_add(planned - ownRead, std::memory_order_relaxed);
      const std::scoped_lock held(printing);
      progress.clear();
      report(outcomes[i], settings);
      progress.update(read.load(std::memory_order_relaxed));
    }
  };
  std::vector<std::thread> threads;
  // The calling thread also works, so jobs - 1 extra threads are started, capped by the number of
  // sources. For example, --jobs 4 with two sources starts one extra thread.
  for (unsigned j = 1; j < std::min<std::size_t>(jobs, sources.size()); ++j) threads.emplace_back(worker);
  worker();
  for (std::thread& t : threads) t.join();
  progress.finish();

  // The exit status is the first failure in command-line order, not in order of completion. The
  // count of failures goes to stderr only when not writing JSON.
  int code = kOk;
  std::size_t failed = 0;
  for (const Outcome& o : outcomes)
    if (o.code != kOk) {
      if (code == kOk) code = o.code;
      ++failed;
    }
  if (failed && !settings.json)
    std::fprintf(stderr, "tonebits import: %zu of %zu files failed\n", failed, sources.size());
  return code;
}

}  // namespace cli
