/*
 * Reads the rate options into files::RateOptions. --rate and --quality set the output rate and the
 * filter. --factor, --pull, --frame-rates and --speed each become a ratio, and these are combined
 * in that order into one speed change. RateArgv must rewrite argv before Args parses it, so that
 * the two words after --frame-rates arrive as one value.
 */
#include "cli/RateOptions.h"

#include <algorithm>
#include <sstream>

#include "files/FrameRates.h"
#include "tonebits/foundation/Aud__PlaybackFactor.h"

namespace cli {

namespace {

namespace rs = Aud::Resampling;

// Each factor by its flag name and by the text the library displays.
struct FactorName {
  const char* flag;
  const char* text;
  Aud::eFactor factor;
};
// Each entry matches by its flag or by its displayed text, so 24/25 and fx24_25 select the same
// factor.
constexpr FactorName kFactors[] = {
    {"fx24_25", "24/25", Aud::fx24_25},
    {"fx25_24", "25/24", Aud::fx25_24},
    {"fx1001", "1.001", Aud::fx1001},
    {"fx1_1001", "1/1.001", Aud::fx1_1001},
    {"fx30_24", "30/24", Aud::fx30_24},
    {"fx24_30", "24/30", Aud::fx24_30},
    {"fx2", "2", Aud::fx2},
    {"fx1_2", "1/2", Aud::fx1_2},
};

// Splits at each + and ORs each word's flag, so "24/25+2" yields fx24_25 | fx2. Because start runs
// up to text.size() inclusive, an empty text or a leading, trailing or doubled + produces an empty
// word and is refused. A repeated word sets the same bit again and counts once.
Aud::eFactor parseFactor(const std::string& text) {
  uint32_t flags = 0;
  // Every word between the +s is a factor: "2+" and "+2" lack one.
  for (std::size_t start = 0, end; start <= text.size(); start = end + 1) {
    end = std::min(text.find('+', start), text.size());
    const std::string word = text.substr(start, end - start);
    if (word.empty()) throw UsageError("a factor is missing in --factor '" + text + "'");
    bool known = false;
    for (const FactorName& f : kFactors) {
      if (word != f.flag && word != f.text) continue;
      flags |= f.factor;
      known = true;
    }
    if (!known)
      throw UsageError("unknown factor '" + word +
                       "' (24/25 25/24 1.001 1/1.001 30/24 24/30 2 1/2, or fx24_25 and so on, joined by +)");
  }
  return static_cast<Aud::eFactor>(flags);
}

// The factor under which material at one frame rate plays naturally at
// another: shot on film, the transfer as the configuration says.
Aud::eFactor factorForFrameRates(const std::string& text) {
  std::istringstream words(text);
  std::string from, to, extra;
  // Fewer than two words, or a third one, is a usage error.
  if (!(words >> from >> to) || (words >> extra)) throw UsageError("--frame-rates takes FROM and TO");
  const Kv::FrameRate a = files::parseFrameRate(from).rate, b = files::parseFrameRate(to).rate;
  Aud::eFactor factor = Aud::fNone;
  if (Aud::Util::determineNaturalPlaybackResamplingFactor(factor, a, b, rmFilm, ttUnknown, a) !=
      Aud::sSuccess)
    throw UsageError("no playback factor for frame rate " + from + " at " + to);
  return factor;
}

}  // namespace

const char* const kRateHelp =
    "\n"
    "Sample-rate conversion (each optional; none leaves the samples as they are):\n"
    "  --rate HZ             write at HZ (1000 to 384000)\n"
    "  --quality Q           mastering (default: flat to 0.91 of the lower\n"
    "                        Nyquist frequency, 150 dB rejection) or fast\n"
    "  --factor NAME         a speed-change factor: 24/25 25/24 1.001 1/1.001\n"
    "                        30/24 24/30 2 1/2 (or fx24_25 ...), several joined\n"
    "                        by +; the output lasts the input's length x factor\n"
    "  --pull down|up        the video pull: down plays slower (the factor 1.001),\n"
    "                        up faster (1/1.001)\n"
    "  --frame-rates FROM TO the factor that plays material shot on film at FROM\n"
    "                        frames per second naturally at TO (23.976 24 25\n"
    "                        29.97 30 47.952 50 59.94 60)\n"
    "  --speed FACTOR        play FACTOR times as fast (0.25 to 4), pitch with it\n"
    "A new rate rescales the broadcast time reference and iXML's time stamps to\n"
    "it (the nearest sample), so the file starts at the same instant; a speed\n"
    "change, a pull or a factor keeps the start where it was.\n";

std::vector<std::string> withRateOptions(std::vector<std::string> valueOptions) {
  for (const char* name : {"rate", "quality", "factor", "pull", "frame-rates", "speed"})
    valueOptions.push_back(name);
  return valueOptions;
}

files::RateOptions parseRateOptions(const Args& args, bool speed) {
  files::RateOptions o;
  // The rate is parsed twice: once bounded and cast to whole hertz, then unbounded. A fractional
  // rate such as 44100.5 is cast to 44100, differs from the second parse and is refused.
  if (args.has("rate")) o.rate = static_cast<uint32_t>(parseNumber(args.value("rate"), "rate", 1000, 384000));
  if (args.has("rate") && o.rate != parseNumber(args.value("rate"), "rate"))
    throw UsageError("--rate takes whole hertz");
  const std::string quality = args.value("quality", "mastering");
  if (quality != "mastering" && quality != "fast") throw UsageError("--quality is fast or mastering");
  o.quality = quality == "fast" ? rs::eFast : rs::eMastering;
  if (args.has("factor")) o.change = rs::combine(o.change, rs::ratioOf(parseFactor(args.value("factor"))));
  if (args.has("pull")) {
    const std::string pull = args.value("pull");
    if (pull != "down" && pull != "up") throw UsageError("--pull is down or up");
    o.change = rs::combine(o.change, rs::ratioOf(pull == "down" ? Aud::fx1001 : Aud::fx1_1001));
  }
  if (args.has("frame-rates"))
    o.change = rs::combine(o.change, rs::ratioOf(factorForFrameRates(args.value("frame-rates"))));
  if (speed && args.has("speed")) {
    rs::Ratio slower;
    // --speed S becomes the ratio 1/S, so a speed of 2 halves the output's length, as the help's
    // "length x factor" says.
    rs::ratioFromReal(1.0 / parseNumber(args.value("speed"), "speed", 0.25, 4.0), slower);
    o.change = rs::combine(o.change, slower);
  }
  return o;
}

// "--frame-rates 25 24" becomes the one word "--frame-rates=25 24" when two words follow the flag;
// otherwise the flag stays alone.
RateArgv::RateArgv(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    words_.emplace_back(argv[i]);
    if (words_.back() == "--frame-rates" && i + 2 < argc) {
      words_.back() += std::string("=") + argv[i + 1] + " " + argv[i + 2];
      i += 2;
    }
  }
  // Pointers are taken only once words_ is complete, since growing the vector can move its strings
  // and invalidate earlier data() pointers.
  for (std::string& w : words_) pointers_.push_back(w.data());
}

}  // namespace cli
