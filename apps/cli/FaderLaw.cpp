/*
 * Maps the fader law names to the library's three gain curves and converts between a fader
 * position and a linear gain on the chosen curve. parseLaw and lawName are inverses over the three
 * names. faderToGain checks the position against maximumFader of the same law before mapping,
 * while gainToFader maps any gain without a check.
 */
#include "cli/FaderLaw.h"

#include "cli/Cli.h"
#include "tonebits/dsp/Aud__GainCurve.h"

namespace cli {

using namespace Aud::GainCurve;

Law parseLaw(const std::string& name) {
  if (name == "linear") return Law::Linear;
  if (name == "mixer") return Law::Mixer;
  if (name == "power") return Law::Power;
  throw UsageError("unknown fader law '" + name + "' (linear, mixer or power)");
}

const char* lawName(Law law) {
  switch (law) {
    case Law::Linear: return "linear";
    case Law::Mixer: return "mixer";
    case Law::Power: return "power";
  }
  // Reached only for a value outside the three enumerators, such as a Law cast from an unlisted
  // integer; maximumFader and the converters fall back the same way.
  return "?";
}

double maximumFader(Law law) {
  switch (law) {
    case Law::Linear: return Curve<Linear>::maximumUValue();
    case Law::Mixer: return Curve<MixerStyleLog1>::maximumUValue();
    case Law::Power: return Curve<ConstantPower1>::maximumUValue();
  }
  return 1.0;
}

float faderToGain(Law law, double position) {
  // The range test is written negated so that a NaN position, which fails every comparison, is
  // refused as well instead of reaching the curve.
  if (!(position >= 0.0 && position <= maximumFader(law)))
    throw UsageError("fader position " + std::to_string(position) + " is outside 0 to " +
                     std::to_string(maximumFader(law)) + " on the " + lawName(law) + " law");
  const float u = static_cast<float>(position);
  switch (law) {
    case Law::Linear: return Curve<Linear>::mapUValueToMagnitude(u);
    case Law::Mixer: return Curve<MixerStyleLog1>::mapUValueToMagnitude(u);
    case Law::Power: return Curve<ConstantPower1>::mapUValueToMagnitude(u);
  }
  return 1.0f;
}

float gainToFader(Law law, float gain) {
  switch (law) {
    case Law::Linear: return Curve<Linear>::mapMagnitudeToUValue(gain);
    case Law::Mixer: return Curve<MixerStyleLog1>::mapMagnitudeToUValue(gain);
    case Law::Power: return Curve<ConstantPower1>::mapMagnitudeToUValue(gain);
  }
  return 1.0f;
}

}  // namespace cli
