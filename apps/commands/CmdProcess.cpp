// tonebits process IN OUT: gain, equaliser and level automation, forwards or
// reversed, streamed in blocks.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "cli/Cli.h"
#include "cli/FaderLaw.h"
#include "cli/LoudnessNormalise.h"
#include "cli/OutputGuard.h"
#include "cli/RateOptions.h"
#include "cli/StreamOption.h"
#include "commands/Commands.h"
#include "engine/Equaliser.h"
#include "engine/ProcessChain.h"
#include "files/AudioIO.h"
#include "files/Automation.h"
#include "files/SpeakerLayout.h"
#include "reports/LoudnessReport.h"
#include "tonebits/dsp/Aud__ScopedNoDenormals.h"
#include "tonebits/foundation/Aud__SampleConversion.h"
#include "tonebits/levels/Aud__DynamicLevelApplyingIterator.h"

namespace cli {

namespace {

// runProcess prints the stream and rate option help after this.
const char* kHelp =
    "usage: tonebits process IN OUT [options]\n"
    "\n"
    "  --gain DB             gain in decibels\n"
    "  --fader U             gain as a fader position on --law (1.0 is unity)\n"
    "  --law LAW             fader law: mixer (default), linear or power\n"
    "  --eq TYPE:FREQ[:WIDTH][:GAIN]\n"
    "                        an equaliser band, up to five, applied in order:\n"
    "                        TYPE lowpass highpass bandpass bandpass-peak notch\n"
    "                        allpass peak lowshelf highshelf; WIDTH 0.7q (Q),\n"
    "                        1o (octaves) or 1s (shelf slope); GAIN in dB\n"
    "  --automation FILE     level automation: lines of TIME LEVEL (seconds,\n"
    "                        linear gain or dB with a dB suffix)\n"
    "  --reverse             play the file backwards through the chain; OUT\n"
    "                        holds the reversed result. Its broadcast time\n"
    "                        reference is the input's, unchanged: the reversed\n"
    "                        file covers the same span of the timeline\n"
    "  --type TYPE           output sample type: \"16 bit\", \"24 bit\",\n"
    "                        \"24 bit unpacked (4 bytes)\", \"32 bit float\" or\n"
    "                        \"64 bit float\" (unclamped) (default: the input's\n"
    "                        when it is one of these, else \"24 bit\")\n"
    "  --format FORMAT       wav, rf64, w64, aiff, caf or flac (default: WAVE,\n"
    "                        or RF64 when the data would pass 4 GiB)\n"
    "  --allow-truncated     process what a truncated file holds\n"
    "  --sync                OUT on the disk before the command ends (else the\n"
    "                        system writes it back in its own time, as after a\n"
    "                        copy)\n"
    "  --quiet               no progress bar\n"
    "  --normalise LUFS      measure the result (after any rate conversion), then\n"
    "                        bring it to LUFS with a gain after everything else;\n"
    "                        --true-peak DBTP (default -1; at most 0 into\n"
    "                        integer samples, which clip above it) caps it;\n"
    "                        --normalise prefs --origin KIND --prefs FILE\n"
    "                        takes the level from import preferences (INI)\n"
    "\n"
    "Any input format the tool reads; broadcast (bext) and iXML chunks and the\n"
    "channel layout are carried to OUT unchanged where its container has them.\n"
    "\n"
    "Example: tonebits process in.wav out.wav --eq peak:1000:1q:-6 --gain -3\n";

// Keeps the input's sample type when it is one of the four writable types listed below; any other
// input type becomes 24 bit.
int defaultOutputType(const Aud::Metadata& m) {
  const int type = m.getSampleTypeNumber();
  // A float input keeps its headroom.
  for (int t :
       {Aud::kSampleTypeInt16, Aud::kSampleTypeInt24, Aud::kSampleTypeFloatUnclamped, Aud::kSampleTypeDouble})
    if (type == t) return type;
  return Aud::kSampleTypeInt24;
}

// Decibels become a linear gain, for example -6 dB gives about 0.501; with neither option the gain
// is unity. runProcess calls this once just to validate, and each Chain calls it again.
float gainFrom(const Args& args) {
  if (args.has("gain") && args.has("fader")) throw UsageError("give --gain or --fader, not both");
  if (args.has("law") && !args.has("fader")) throw UsageError("--law goes with --fader");
  if (args.has("gain"))
    return static_cast<float>(std::pow(10.0, parseNumber(args.value("gain"), "gain", -120, 40) / 20.0));
  if (args.has("fader"))
    return faderToGain(parseLaw(args.value("law", "mixer")),
                       parseNumber(args.value("fader"), "fader position"));
  return 1.0f;
}

// The work done on each block: the engine's chain (equaliser, gain,
// automation) that `play` runs too. The automation's gains come from one
// applying iterator, forwards or reversed, as the disk thread of `play`
// makes them. The normalisation's gain comes after the rate conversion.
class Chain {
 public:
  // Each Chain reads the automation file itself, so with --normalise the measuring pass and the
  // writing pass each read their own copy.
  Chain(const Args& args, const files::PlanarReader& reader) : reverse_(args.has("reverse")) {
    std::vector<engine::BandSpec> bands;
    for (const std::string& band : args.values("eq")) bands.push_back(engine::parseBand(band));
    if (args.has("automation")) automation_ = files::readAutomation(args.value("automation"));
    chain_ = std::make_unique<engine::ProcessChain>(
        reader.channels(), static_cast<unsigned>(files::kBlockFrames), bands,
        static_cast<float>(reader.sampleRate()), gainFrom(args), automation_ != nullptr, nullptr);
    const double rate = reader.sampleRate();
    if (reverse_) {
      // Reversed, the iterator starts at the file's end time, frames divided by rate (10 s for a
      // 10 s file), so the first reversed block gets the gains of the end.
      levels_.configureReverse(automation_.get(), rate, double(reader.frames()) / rate);
    } else {
      levels_.configureForwards(automation_.get(), rate, 0.0);
    }
    gains_.resize(files::kBlockFrames);
  }
  bool reverse() const { return reverse_; }

  void run(std::vector<float*>& planes, std::size_t n) {
    if (automation_) {
      // Only the first n entries are refilled, because the last block may be shorter than
      // kBlockFrames.
      std::fill(gains_.begin(), gains_.begin() + n, 1.0f);
      levels_.apply(gains_.data(), n);  // 1 x level is the level itself
    }
    // The planes are both input and output, so the block is processed in place and then written as
    // it stands.
    chain_->run(planes.data(), gains_.data(), planes.data(), static_cast<unsigned>(n));
  }

 private:
  bool reverse_;
  std::unique_ptr<Aud::DynamicLevelControl::Store> automation_;
  Aud::DynamicLevelControl::DynamicLevelApplyingIterator levels_;
  std::unique_ptr<engine::ProcessChain> chain_;
  std::vector<float> gains_;
};

// The next block in playing order: forwards, or from the end backwards.
std::size_t nextBlock(files::PlanarReader& reader, files::PlanarBlock& block, uint64_t done, bool reverse) {
  if (!reverse) return reader.read(block);
  const std::size_t want =
      static_cast<std::size_t>(std::min<uint64_t>(files::kBlockFrames, reader.frames() - done));
  const std::size_t n = reader.readAt(reader.frames() - done - want, block, want);
  for (unsigned c = 0; c < block.channels(); ++c) std::reverse(block.channel(c), block.channel(c) + n);
  return n;
}

void processBlocks(files::PlanarReader& reader, Chain& chain, files::RateWriter& writer, bool quiet) {
  // The measuring pass in measureChain sets the same mode, so both passes make identical samples.
  Aud::ScopedNoDenormals noDenormals;
  files::PlanarBlock block(reader.channels(), files::kBlockFrames);
  std::vector<float*> planes = block.pointers();
  Progress progress("processing", reader.frames(), quiet);
  for (uint64_t done = 0; done < reader.frames();) {
    const std::size_t n = nextBlock(reader, block, done, chain.reverse());
    // A read of zero frames ends the loop even before frames() is reached, so it cannot spin.
    if (n == 0) break;
    chain.run(planes, n);
    writer.write(block, n);
    done += n;
    progress.update(done);
  }
  progress.finish();
}

// The measuring pass of --normalise: the whole chain and the rate
// conversion over the input, into a loudness meter instead of a file. The
// writing pass makes the same samples, so the gain found here is right for
// what it writes.
Measured measureChain(const Args& args, const std::string& in, const files::RateOptions& rates) {
  files::PlanarReader reader(in, args.has("allow-truncated"), parseStreamOption(args));
  Chain chain(args, reader);
  files::RateStage stage(reader.channels(), reader.sampleRate(), rates);
  Aud::Loudness::Meter meter;
  // The meter runs at the rate after conversion, since it measures what will be written.
  if (meter.configure(stage.outputRate(), files::channelWeights(reader.file())) != Aud::sSuccess)
    throw UsageError("--normalise measures 1 to " + std::to_string(Aud::Loudness::kMaxChannels) +
                     " channels at 8 to 384 kHz");
  float peak = 0.0f;
  // It feeds the meter and tracks the largest absolute sample across all channels after
  // conversion; that sample peak is returned alongside the reading.
  const auto measure = [&meter, &peak](files::PlanarBlock& b, std::size_t n) {
    meter.addFrames(b.pointers().data(), n);
    for (unsigned c = 0; c < b.channels(); ++c)
      for (const float* p = b.channel(c); p != b.channel(c) + n; ++p)
        peak = std::fabs(*p) > peak ? std::fabs(*p) : peak;
  };
  files::PlanarBlock block(reader.channels(), files::kBlockFrames);
  std::vector<float*> planes = block.pointers();
  {
    // As processBlocks runs, so that both passes make the same bits.
    Aud::ScopedNoDenormals noDenormals;
    for (uint64_t done = 0; done < reader.frames();) {
      const std::size_t n = nextBlock(reader, block, done, chain.reverse());
      if (n == 0) break;
      chain.run(planes, n);
      stage.push(block, n, measure);
      done += n;
    }
  }
  // This emits what the rate stage still holds, so the tail of the input is measured too.
  stage.flush(measure);
  return {meter.reading(), peak};
}

}  // namespace

int runProcess(int argc, char** argv, int first) {
  // Checks the options, makes the optional measuring pass, then opens the output and streams the
  // blocks. The output file is created only after all the checks and the measuring have succeeded.
  RateArgv rateArgv(argc, argv);
  Args args(rateArgv.argc(), rateArgv.argv(), first,
            withRateOptions({"gain", "fader", "law", "eq", "automation", "type", "format", "normalise",
                             "true-peak", "origin", "prefs", "stream"}),
            {"help", "reverse", "allow-truncated", "quiet", "sync"});
  if (args.has("help")) {
    std::fputs(kHelp, stdout);
    std::fputs(kStreamHelp, stdout);
    std::fputs(kRateHelp, stdout);
    return kOk;
  }
  if (args.positional().size() != 2) throw UsageError("process takes IN and OUT");
  const std::string in = args.positional()[0], out = args.positional()[1];
  guardOutputs({in, args.value("automation"), args.value("prefs")}, {out});
  // Every option is checked before the input is read: the normalisation's
  // pass reads it all before the output is opened.
  gainFrom(args);
  for (const std::string& band : args.values("eq")) engine::parseBand(band);
  const int askedType =
      args.has("type") ? files::exportTypeFromName(args.value("type")) : Aud::kSampleTypeNone;
  if (args.has("format")) files::containerFromName(args.value("format"));
  // The requested type is checked against the container; with no --format that value is empty.
  if (askedType != Aud::kSampleTypeNone) files::checkExportType(args.value("format"), askedType);
  const files::RateOptions rates = parseRateOptions(args);
  parseStreamOption(args);
  const std::optional<NormaliseRequest> normalise = normaliseRequest(args);
  const int stream = parseStreamOption(args);
  files::PlanarReader reader(in, args.has("allow-truncated"), stream);
  noteStream(reader.file(), stream);
  Chain chain(args, reader);
  const int type = askedType != Aud::kSampleTypeNone ? askedType : defaultOutputType(reader.metadata());
  // The make-up gain is found before the output is opened, and is 1 without --normalise.
  const float makeUp = normalise ? normaliseGain(*normalise, measureChain(args, in, rates), type) : 1.0f;
  files::OutputOptions options =
      files::outputOptions(args.value("format"), rates.outputFrames(reader.sampleRate(), reader.frames()),
                           reader.file().carriedChunks());
  options.durability = remadeOutputDurability(args);
  files::RateWriter writer(out, reader.channels(), reader.sampleRate(), type, rates, options);
  // The writer applies this after rate conversion, matching where measureChain measured.
  writer.setGain(makeUp);
  processBlocks(reader, chain, writer, args.has("quiet"));
  // The writer's notes and the truncation warning are printed only after the output has been
  // committed.
  writer.commit();
  for (const std::string& note : writer.writer().notes()) std::fprintf(stderr, "note: %s\n", note.c_str());
  if (reader.truncated())
    std::fprintf(stderr, "warning: '%s' is truncated; processed what is there\n", in.c_str());
  return kOk;
}

}  // namespace cli
