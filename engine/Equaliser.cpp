#include "engine/Equaliser.h"

#include <cmath>
#include <cstdlib>

#include "engine/Error.h"
#include "files/NumberText.h"
#include "host/Exception.h"

namespace tonebits::engine {

namespace {

// A number of the text, within [lo, hi].
double number(const std::string& text, const std::string& what, double lo, double hi) {
  double v = 0;
  const std::string problem = tonebits::files::readNumber(text, what, lo, hi, v);
  if (!problem.empty()) throw Error(Error::Kind::Invalid, problem);
  return v;
}

}  // namespace

using Aud::Filter::Biquad;

BandSpec parseBand(const std::string& text) {
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    const std::size_t colon = text.find(':', start);
    parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (parts.size() < 2 || parts.size() > 4)
    throw Error(Error::Kind::Invalid, "bad band '" + text + "' (TYPE:FREQ[:WIDTH][:GAIN])");
  struct Name {
    const char* name;
    Biquad::eFilterType type;
  };
  static const Name kNames[] = {
      {"lowpass", Biquad::LowPass},
      {"highpass", Biquad::HighPass},
      {"bandpass", Biquad::BandPassSkirt},
      {"bandpass-peak", Biquad::BandPassPeak},
      {"notch", Biquad::Notch},
      {"allpass", Biquad::AllPass},
      {"peak", Biquad::PeakingEQ},
      {"lowshelf", Biquad::LowShelf},
      {"highshelf", Biquad::HighShelf},
  };
  BandSpec band{};
  band.text = text;
  bool known = false;
  for (const Name& n : kNames)
    if (parts[0] == n.name) band.type = n.type, known = true;
  if (!known) throw Error(Error::Kind::Invalid, "unknown band type '" + parts[0] + "' in '" + text + "'");
  const bool shelf = band.type == Biquad::LowShelf || band.type == Biquad::HighShelf;
  band.frequency = static_cast<float>(number(parts[1], "band frequency", 1.0, 1e6));
  std::string width = parts.size() > 2 && !parts[2].empty() ? parts[2]
                                                            : (shelf                            ? "1s"
                                                               : band.type == Biquad::PeakingEQ ? "1q"
                                                                                                : "0.7071q");
  const char unit = width.back();
  const double amount = number(width.substr(0, width.size() - 1), "band width", 1e-4, 1e4);
  if (unit == 'q') {
    band.shape.setAsQ(static_cast<float>(amount));
  } else if (unit == 'o' && !shelf) {
    band.shape.setAsBandwidth(static_cast<float>(amount));
  } else if (unit == 's' && shelf) {
    band.shape.setAsS(static_cast<float>(amount));
  } else {
    throw Error(Error::Kind::Invalid, "band width '" + width + "' does not suit '" + parts[0] +
                                          "' (q, o for passes and peaks; q, s for shelves)");
  }
  band.gainDb = parts.size() > 3 ? number(parts[3], "band gain", -60.0, 60.0) : 0.0;
  return band;
}

Equaliser::Equaliser(const std::vector<BandSpec>& bands, float sampleRate, unsigned channels)
    : nyquist_(sampleRate / 2.0), chain_(channels) {
  if (bands.size() > Aud::Filter::PreciseBiquadChain::kMaxBands)
    throw Error(Error::Kind::Invalid, "at most five equaliser bands");
  std::vector<Aud::Filter::PreciseBiquadChain::Band> designs;
  for (const BandSpec& b : bands) {
    if (!(b.frequency < sampleRate / 2))
      throw Error(Error::Kind::Invalid, "band '" + b.text + "' lies above the Nyquist frequency (" +
                                            std::to_string(sampleRate / 2) + " Hz)");
    designs.push_back({b.type, b.frequency, b.shape, b.gainDb});
  }
  try {
    chain_.configure(designs.data(), static_cast<unsigned>(designs.size()), sampleRate);
  } catch (const Kv::Exception::Base& e) {
    throw Error(Error::Kind::Invalid, std::string("equaliser: ") + e.getMessage());
  }
}

void Equaliser::process(float* const* channels, unsigned count) {
  if (!empty()) chain_.processPlanar(channels, channels, count);
}

double Equaliser::responseAt(double hertz) const {
  return chain_.getResponseMagnitudeAtFrequency(hertz / nyquist_);  // a fraction of the Nyquist frequency
}

}  // namespace tonebits::engine
