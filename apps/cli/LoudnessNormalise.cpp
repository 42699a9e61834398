/*
 * Turns the --normalise options into a target and a true-peak ceiling, then derives the single
 * linear gain the processing pass applies. normaliseRequest calls targetOf, which may load an INI
 * file into the host preference store through loadNormalisationPrefs and then look up the level
 * for the origin that parseOrigin reads. normaliseGain takes the measuring pass's reading and
 * sample peak and lets the library choose the gain. When the output sample type clamps, it lowers
 * that gain further, then prints the outcome through say.
 */
#include "cli/LoudnessNormalise.h"

#include <strings.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "cli/Cli.h"
#include "commands/Commands.h"
#include "files/AudioIO.h"
#include "files/TextFile.h"
#include "host/Config.h"
#include "host/IniFile.h"
#include "reports/LoudnessReport.h"
#include "tonebits/foundation/Aud__SampleConversion.h"
#include "tonebits/loudness/Aud__LoudnessNormalisation.h"

namespace cli {

namespace {

const char* const kSection = "AudioNormalisation";

// --origin and --prefs must come together. With both, the file is loaded before the level is asked
// for, because preferredLevel reads the store that loading fills. Without them, the value must be
// a number from -70 to 0.
double targetOf(const Args& args) {
  if (args.has("origin") != args.has("prefs")) throw UsageError("--origin and --prefs go together");
  if (args.has("prefs")) {
    loadNormalisationPrefs(args.value("prefs"));
    return Aud::Loudness::preferredLevel(parseOrigin(args.value("origin")));
  }
  if (args.value("normalise") == "prefs") throw UsageError("--normalise prefs needs --origin and --prefs");
  return parseNumber(args.value("normalise"), "normalise", -70, 0);
}

// Predicts the result by adding gainDb to the measured values: a programme measured at -30.00 LUFS
// with +7.00 dB reads as -23.0 LUFS.
void say(const Aud::Loudness::NormalisationGain& g, const Aud::Loudness::Reading& before, double ceiling) {
  if (g.unchanged) {
    std::printf("normalise: left unchanged (%s)\n",
                g.target == Aud::Loudness::kNoLevel ? "the preferences give no level" : "nothing to measure");
    return;
  }
  std::printf("normalise: %+.2f dB to %.1f LUFS (measured %.2f LUFS), true peak now %.2f dBTP; %s\n",
              g.gainDb, before.integrated + g.gainDb, before.integrated, before.truePeak + g.gainDb,
              g.ceilingDecided ? "the true-peak ceiling decided the gain" : "the target decided the gain");
  if (g.ceilingDecided)
    std::printf("normalise: the target %.1f LUFS would have put the true peak above %.1f dBTP\n", g.target,
                ceiling);
}

}  // namespace

std::optional<NormaliseRequest> normaliseRequest(const Args& args) {
  if (!args.has("normalise")) {
    // Refusing these without --normalise keeps them from having no effect unnoticed.
    if (args.has("true-peak") || args.has("origin") || args.has("prefs"))
      throw UsageError("--true-peak, --origin and --prefs go with --normalise");
    return std::nullopt;
  }
  NormaliseRequest request;
  request.target = targetOf(args);
  // The ceiling defaults to -1 dBTP and may lie from -70 to +6 dBTP; a value above 0 is capped
  // later for a clamping type.
  request.ceiling = parseNumber(args.value("true-peak", "-1"), "true-peak", -70, 6);
  return request;
}

float largestSampleHeld(int sampleType) {
  namespace rules = Aud::SampleRules;
  switch (sampleType) {
    case Aud::kSampleTypeInt16: return rules::kInt16Max;
    case Aud::kSampleTypeInt8:
    case Aud::kSampleTypeUInt8: return rules::kInt8Max;
    case Aud::kSampleTypeFloat:
    case Aud::kSampleTypeInt24:
    case Aud::kSampleTypeInt24In32: return rules::kFloatMax;
    case Aud::kSampleTypeInt32: return 1.0f;
    // Any other sample type yields infinity, which normaliseGain treats as an output that does not
    // clamp.
    default: return std::numeric_limits<float>::infinity();
  }
}

float normaliseGain(const NormaliseRequest& request, const Measured& before, int sampleType) {
  const float largest = largestSampleHeld(sampleType);
  double ceiling = request.ceiling;
  // The written samples are clamped at full scale: a true peak above it
  // cannot be kept, only clipped on the way to the file.
  if (std::isfinite(largest) && ceiling > 0.0) {
    std::printf(
        "normalise: %s holds nothing above full scale: the ceiling %+.1f dBTP is capped at 0.0 dBTP\n",
        files::sampleTypeName(sampleType).c_str(), ceiling);
    ceiling = 0.0;
  }
  auto gain =
      Aud::Loudness::normalisationGain(before.reading, request.target, Aud::Loudness::eIntegrated, ceiling);
  // An unchanged result keeps unity gain; otherwise decibels become a factor, for example -6.02 dB
  // gives about 0.5.
  float linear = gain.unchanged ? 1.0f : static_cast<float>(std::pow(10.0, gain.gainDb / 20.0));
  // The true peak is at least the sample peak, so at 0 dBTP a sample can
  // still land a rounding above the largest one the type holds. Each
  // sample is written as sample x linear rounded to float, which never
  // exceeds samplePeak x linear rounded alike: holding that product keeps
  // every sample.
  if (!gain.unchanged && std::isfinite(largest) && std::isfinite(before.samplePeak) &&
      before.samplePeak > 0.0f && before.samplePeak * linear > largest) {
    // Worked case: a sample peak of 0.9 and a gain of 1.2 give 1.08, above a largest sample of
    // 1.0. The gain becomes 1.0 / 0.9, about 1.1111, then steps down one float at a time until 0.9
    // times it is at most 1.0. gainDb then reads about +0.92 dB. A zero or non-finite sample peak
    // skips this step.
    linear = largest / before.samplePeak;
    while (before.samplePeak * linear > largest) linear = std::nextafter(linear, 0.0f);
    gain.gainDb = 20.0 * std::log10(static_cast<double>(linear));
    gain.ceilingDecided = true;
  }
  say(gain, before.reading, ceiling);
  return linear;
}

// Each valid pair of the section is stored: the application method as an integer from 0 to 99, and
// the uniform level and each per-kind level as any number. Invalid pairs are skipped and unknown
// keys only warn, so the file may carry other settings. A missing section is a usage error.
void loadNormalisationPrefs(const std::string& path) {
  KvIniFile ini;
  ini.parse(files::readTextFile(path, "preferences"));
  if (!ini.hasSection(kSection)) throw UsageError("'" + path + "' has no [" + kSection + "] section");
  for (const Kv::AttribValuePair& pair : ini[kSection]) {
    if (!pair.valid()) continue;
    const std::string key(pair.attrib().view()), value(pair.value().view());
    if (key == "AudioNormalisationApplicationMethod") {
      prefs().setPreference(String(key), static_cast<int>(parseNumber(value, key, 0, 99)));
    } else if (key == "AudioNormalisationUniformLevel" || key.rfind("AudioNormalisationLevelFor_", 0) == 0) {
      prefs().setPreference(String(key), parseNumber(value, key));
    } else {
      std::fprintf(stderr, "warning: '%s': unknown preference '%s' ignored\n", path.c_str(), key.c_str());
    }
  }
}

// Compares the text with each origin's key word, ignoring case, across the enumerators from
// eStereoWavImport to eOtherMultiTrackAudioImport, so "mp3imports" matches MP3Imports. Any other
// text must be a number from 1 to 8.
ShotOrigin::eShotOrigin parseOrigin(const std::string& text) {
  for (int k = ShotOrigin::eStereoWavImport; k <= ShotOrigin::eOtherMultiTrackAudioImport; ++k) {
    const auto origin = static_cast<ShotOrigin::eShotOrigin>(k);
    if (strcasecmp(text.c_str(), ShotOrigin::keyWord(origin)) == 0) return origin;
  }
  return static_cast<ShotOrigin::eShotOrigin>(parseNumber(text, "origin", 1, 8));
}

}  // namespace cli
