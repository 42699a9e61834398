// tonebits info FILE: the format as libsndfile names it and as the library
// describes it, the broadcast fields and the start timecode.
#include <cmath>
#include <cstdio>

#include "cli/Cli.h"
#include "cli/StreamOption.h"
#include "commands/Commands.h"
#include "files/AudioIO.h"
#include "files/FrameRates.h"
#include "tonebits/foundation/Aud__FrameCadence.h"
#include "tonebits/foundation/Aud__SampleRate.h"

namespace cli {

namespace {
const char* kHelp =
    "usage: tonebits info FILE [--frame-rate RATE] [--stream N]\n"
    "\n"
    "Describes FILE: its container and coding as libsndfile (or, for a video\n"
    "container, FFmpeg) names them, and\n"
    "as the library sees them (coding, sample type, channels, rate, stride and\n"
    "bits), and the duration. For a Broadcast WAVE file it gives the\n"
    "description, originator, origination date and time, and the time\n"
    "reference as a start timecode at RATE (default 25; 23.976, 24, 25, 29.97,\n"
    "29.97df, 30, 50, 59.94, 59.94df; df is drop-frame). Given --frame-rate it\n"
    "also gives the samples of each video frame over one cycle of the cadence.\n"
    "A video container's audio streams are listed (index, codec, channels and\n"
    "layout, rate, language, title, start and duration), the one described\n"
    "marked '*', with the start timecode of a tmcd track or MXF material\n"
    "package and its frame rate.\n";

// The library's rate for a number of hertz: a base rate, or a base with the
// speed-change factor that brings it there.
Aud::SampleRate sampleRateOf(unsigned hertz) {
  // An exact base rate needs no search. Any other rate is tried against each base in the listed
  // order, and the first base whose ratio yields a factor within half a hertz wins. For example,
  // 47952 Hz is no base rate; 47952 / 48000 = 0.999, so if the library gives a factor for that
  // ratio whose combined rate lies within 0.5 Hz of 47952, that rate is returned before 44100 is
  // tried.
  const Aud::eBaseSampleRate exact = Aud::SampleRate::calcSampleRate(hertz);
  if (exact != Aud::srNone) return Aud::SampleRate(exact, Aud::eFactor(0));
  for (unsigned base : {48000u, 44100u, 96000u, 32000u, 22050u, 11025u}) {
    Aud::eFactor factor{};
    if (Aud::SampleRate::determineFactorFromFloat(factor, double(hertz) / base) == Aud::sSuccess) {
      Aud::SampleRate rate(Aud::SampleRate::calcSampleRate(base), factor);
      // The half-hertz test rejects a factor that the float search matched only roughly, so a base
      // that merely comes near the rate is never accepted.
      if (std::fabs(rate.calcCombinedSampleRate() - hertz) < 0.5) return rate;
    }
  }
  // No base and factor reach the rate. The callers then test valid() and print "no library rate"
  // or refuse a cadence.
  return Aud::SampleRate();
}

void printFormat(const files::InputFile& file, const Aud::SampleRate& rate) {
  const Aud::Metadata& m = file.metadata();
  std::printf("file:        %s\n", file.name().c_str());
  std::printf("container:   %s\n", file.containerName().c_str());
  // The same reader name labels both the container's own coding and the decoder. A raw file leaves
  // both suffix strings empty, so the line ends after "(library)"; any other file gets ", decoded
  // by FFmpeg" or ", decoded by libsndfile".
  const char* reader = file.viaMedia() ? "FFmpeg" : "libsndfile";
  std::printf("coding:      %s (%s); %s (library)%s%s\n", file.codingName().c_str(), reader,
              files::codingName(m).c_str(), file.raw() ? "" : ", decoded by ", file.raw() ? "" : reader);
  std::printf("sample type: %s (%d)\n", files::sampleTypeName(m.getSampleTypeNumber()).c_str(),
              m.getSampleTypeNumber());
  std::printf("channels:    %u\n", m.getTotalChannels());
  std::printf(
      "rate:        %u Hz (%s)\n", m.getSamplesPerSec(),
      rate.valid() ? static_cast<const char*>(String(Aud::getDisplayString(rate))) : "no library rate");
  std::printf("stride:      %u bytes\n", m.getStride());
  std::printf("bits:        %u", m.getBitsPerSample());
  // The significant-bit count is printed only when the file gives one, and it stays on the same
  // line as the stored bits.
  if (const auto valid = file.validBits()) std::printf(" (%u significant)", *valid);
  std::printf("\nframes:      %llu\n", static_cast<unsigned long long>(file.frames()));
  std::printf("duration:    %.3f s\n", double(file.frames()) / m.getSamplesPerSec());
  // A claimed frame count is printed beside the frames actually read, as a truncation warning.
  if (const auto claimed = file.claimedFrames())
    std::printf("warning:     data truncated: %llu of %llu frames present\n",
                static_cast<unsigned long long>(file.frames()), static_cast<unsigned long long>(*claimed));
}

void printBroadcast(const files::BroadcastInfo& b, const Aud::SampleRate& rate,
                    const files::FrameRateName& fr) {
  std::printf("description: %s\n", b.description.c_str());
  std::printf("originator:  %s\n", b.originator.c_str());
  // An empty originator reference is left out entirely, while the other broadcast fields are
  // always printed, even when empty.
  if (!b.originatorReference.empty()) std::printf("reference:   %s\n", b.originatorReference.c_str());
  std::printf("originated:  %s %s\n", b.date.c_str(), b.time.c_str());
  std::printf("time ref:    %llu samples\n", static_cast<unsigned long long>(b.timeReference));
  // Turning the sample count into frames needs the library rate, so without one the timecode line
  // says so and nothing more is printed.
  if (!rate.valid()) {
    std::printf("timecode:    none (no library rate)\n");
    return;
  }
  // The sample offset becomes a frame count at the chosen frame rate, and that count is labelled
  // as a timecode. Both steps use the same frame-rate entry, so a drop-frame rate is counted and
  // labelled alike.
  std::printf("timecode:    %s at %s fps\n",
              files::timecodeLabel(files::framesAt(b.timeReference, rate, fr), fr).c_str(), fr.name);
}

void printStreams(const files::InputFile& file) {
  std::printf("streams:     %zu audio\n", file.streams().size());
  for (const files::AudioStreamInfo& s : file.streams()) {
    // The '*' marks the stream the file was opened on. The layout is wrapped in parentheses only
    // when it is non-empty, and "channel" takes an s for any count but 1.
    std::printf("  %c %-3d     %s, %u channel%s%s%s%s, %u Hz", s.index == file.stream() ? '*' : ' ', s.index,
                s.codec.c_str(), s.channels, s.channels == 1 ? "" : "s", s.layout.empty() ? "" : " (",
                s.layout.c_str(), s.layout.empty() ? "" : ")", s.rate);
    if (!s.language.empty()) std::printf(", language %s", s.language.c_str());
    if (!s.title.empty()) std::printf(", title \"%s\"", s.title.c_str());
    // A negative start or duration is left out, so unknown times print nothing.
    if (s.start >= 0) std::printf(", start %.6f s", s.start);
    if (s.duration >= 0) std::printf(", duration %.6f s", s.duration);
    std::printf("\n");
  }
}

void printTimecode(const files::MediaTimecode& tc) {
  // The rate is shown both as a decimal and as its exact ratio. For example, 30000/1001 is
  // 29.97003, which %.6g prints as 29.97.
  std::printf("timecode:    %s at %.6g fps%s (%u/%u), %llu frames since midnight\n", tc.text.c_str(),
              double(tc.fpsNum) / tc.fpsDen, tc.dropFrame ? " drop-frame" : "", tc.fpsNum, tc.fpsDen,
              static_cast<unsigned long long>(tc.frames));
  std::printf("time ref:    %llu samples\n", static_cast<unsigned long long>(tc.samples));
}

void printCadence(const Aud::SampleRate& rate, const files::FrameRateName& fr) {
  // The cadence lists the samples in each video frame over one full cycle, and it is empty when
  // the rate and frame rate have no cycle.
  const auto cadence = Aud::Util::getSMPTE_FrameSequence(rate, fr.rate);
  if (cadence.empty()) {
    std::printf("cadence:     none at %s fps for this rate\n", fr.name);
    return;
  }
  unsigned long long total = 0;
  // The sum is kept in unsigned long long so that a long cycle cannot overflow the unsigned
  // entries.
  for (unsigned n : cadence) total += n;
  std::printf("cadence:     %zu frame%s at %s fps, %llu samples per cycle:", cadence.size(),
              cadence.size() == 1 ? "" : "s", fr.name, total);
  // At most 20 entries are printed, then " ..." follows. A 25-entry cycle prints 20 numbers and
  // the marker, and the total still covers all 25.
  const std::size_t shown = cadence.size() < 20 ? cadence.size() : 20;
  for (std::size_t i = 0; i < shown; ++i) std::printf(" %u", cadence[i]);
  std::printf("%s\n", shown < cadence.size() ? " ..." : "");
}

}  // namespace

int runInfo(int argc, char** argv, int first) {
  // Only --frame-rate and the stream option take values; --help is a flag.
  Args args(argc, argv, first, withStreamOption({"frame-rate"}), {"help"});
  if (args.has("help")) {
    std::fputs(kHelp, stdout);
    std::fputs(kStreamHelp, stdout);
    return kOk;
  }
  if (args.positional().size() != 1) throw UsageError("info takes one FILE");
  // The frame rate is parsed even without --frame-rate, because the broadcast timecode needs one;
  // it defaults to 25.
  const files::FrameRateName& fr = files::parseFrameRate(args.value("frame-rate", "25"));
  const files::InputFile file = files::InputFile::open(args.positional()[0], parseStreamOption(args));
  const Aud::SampleRate rate = sampleRateOf(file.sampleRate());
  printFormat(file, rate);
  // Only a file read through FFmpeg has a stream list to show.
  if (file.viaMedia()) printStreams(file);
  // The order of output is format, streams, container timecode, broadcast fields, then cadence. A
  // file can print both a container timecode and a broadcast one.
  if (const auto tc = file.timecode()) printTimecode(*tc);
  if (const auto bext = file.broadcastInfo()) printBroadcast(*bext, rate, fr);
  if (args.has("frame-rate")) {
    // This throws after the description is already printed, so a rate with no library match shows
    // everything but the cadence before failing.
    if (!rate.valid())
      throw UsageError("no cadence for a rate of " + std::to_string(file.sampleRate()) + " Hz");
    printCadence(rate, fr);
  }
  return kOk;
}

}  // namespace cli
