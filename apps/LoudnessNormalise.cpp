#include "LoudnessNormalise.h"

#include <strings.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "AudioIO.h"
#include "Cli.h"
#include "Commands.h"
#include "LoudnessReport.h"
#include "host/Config.h"
#include "host/IniFile.h"
#include "tonebits/loudness/Aud__LoudnessNormalisation.h"

namespace cli {

namespace {

const char* const kOptions[] = {"normalise", "true-peak", "origin", "prefs"};
const char* const kSection = "AudioNormalisation";

struct Request {
  std::string normalise, ceiling = "-1", origin, prefs;
};

// Splits the normalisation options off the command line; the rest goes to
// process as it stands.
std::vector<char*> splitOff(int argc, char** argv, int first, Request& request) {
  std::vector<char*> rest(argv, argv + first);
  for (int i = first; i < argc; ++i) {
    std::string* into = nullptr;
    std::string value;
    for (const char* name : kOptions) {
      const std::string flag = std::string("--") + name;
      if (argv[i] == flag) {
        if (i + 1 >= argc) throw UsageError(flag + " needs a value");
        value = argv[++i];
      } else if (std::strncmp(argv[i], (flag + "=").c_str(), flag.size() + 1) == 0) {
        value = argv[i] + flag.size() + 1;
      } else {
        continue;
      }
      into = name == kOptions[0]   ? &request.normalise
             : name == kOptions[1] ? &request.ceiling
             : name == kOptions[2] ? &request.origin
                                   : &request.prefs;
      break;
    }
    if (into) {
      *into = value;
    } else {
      rest.push_back(argv[i]);
    }
  }
  rest.push_back(nullptr);
  return rest;
}

double targetOf(const Request& r) {
  if (r.origin.empty() != r.prefs.empty()) throw UsageError("--origin and --prefs go together");
  if (!r.prefs.empty()) {
    loadNormalisationPrefs(r.prefs);
    return Aud::Loudness::preferredLevel(parseOrigin(r.origin));
  }
  if (r.normalise == "prefs") throw UsageError("--normalise prefs needs --origin and --prefs");
  return parseNumber(r.normalise, "normalise", -70, 0);
}

// process's second positional word. The options of process that take a
// value are named here: keep them in step with CmdProcess.cpp.
std::string outputOf(const std::vector<char*>& args, int first) {
  static const char* const kValueOptions[] = {"--gain", "--fader", "--law", "--eq", "--automation", "--type", "--format", "--rate", "--quality", "--factor", "--speed"};
  int positional = 0;
  for (std::size_t i = first; i + 1 < args.size(); ++i) {
    const std::string word = args[i];
    if (word.rfind("--", 0) == 0) {
      for (const char* option : kValueOptions)
        if (word == option) ++i;
      continue;
    }
    if (++positional == 2) return word;
  }
  return {};
}

// OUT, rewritten with the gain, through a file beside it.
void applyGain(const std::string& out, double gainDb) {
  const std::string temporary = out + ".normalising.wav";
  {
    PlanarReader reader(out, false);
    PlanarWriter writer(temporary, reader.channels(), reader.sampleRate(),
                        reader.metadata().getSampleTypeNumber());
    PlanarBlock block(reader.channels(), 1 << 14);
    const float gain = static_cast<float>(std::pow(10.0, gainDb / 20.0));
    for (std::size_t n; (n = reader.read(block)) > 0;) {
      for (unsigned c = 0; c < block.channels(); ++c)
        for (std::size_t i = 0; i < n; ++i) block.channel(c)[i] *= gain;
      writer.write(block, n);
    }
    writer.commit();
  }
  std::filesystem::rename(temporary, out);
}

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

bool wantsNormalise(int argc, char** argv, int first) {
  for (int i = first; i < argc; ++i)
    if (std::strncmp(argv[i], "--normalise", 11) == 0) return true;
  return false;
}

int runProcessNormalised(int argc, char** argv, int first) {
  Request request;
  std::vector<char*> rest = splitOff(argc, argv, first, request);
  const double target = targetOf(request);
  const double ceiling = parseNumber(request.ceiling, "true-peak", -70, 6);
  const int code = runProcess(static_cast<int>(rest.size()) - 1, rest.data(), first);
  if (code != kOk) return code;
  const std::string out = outputOf(rest, first);
  if (out.empty()) return kOk;  // --help
  const Aud::Loudness::Reading before = measureFile(out, false, false).reading;
  const auto gain = Aud::Loudness::normalisationGain(before, target, Aud::Loudness::eIntegrated, ceiling);
  if (!gain.unchanged) applyGain(out, gain.gainDb);
  say(gain, before, ceiling);
  return kOk;
}

void loadNormalisationPrefs(const std::string& path) {
  KvIniFile ini;
  if (!ini.load(path.c_str())) throw WaveError(WaveError::Io, "'" + path + "': cannot read the preferences");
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

ShotOrigin::eShotOrigin parseOrigin(const std::string& text) {
  static const char* const kWords[] = {"StereoWavImports",
                                       "MultiTrackWavImports",
                                       "RecordingsWithVideo",
                                       "AudioOnlyRecordings",
                                       "MP3Imports",
                                       "CDImports",
                                       "OtherStereoAudioImports",
                                       "OtherMultiTrackAudioImports"};
  for (int k = 0; k < 8; ++k)
    if (strcasecmp(text.c_str(), kWords[k]) == 0) return static_cast<ShotOrigin::eShotOrigin>(k + 1);
  return static_cast<ShotOrigin::eShotOrigin>(parseNumber(text, "origin", 1, 8));
}

}  // namespace cli
