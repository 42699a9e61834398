// Loudness of WAVE files for the tool: one measuring pass over a file, the
// report in text and JSON, the loudness-over-time picture, and the
// normalisation used by process --normalise and meter --loudness.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tonebits/loudness/Aud__LoudnessLayout.h"
#include "tonebits/loudness/Aud__LoudnessMeter.h"

namespace cli {

struct FileLoudness {
  std::string file;
  Aud::Loudness::Reading reading;
  // Momentary and short-term loudness every 100 ms, kept only when asked.
  std::vector<float> momentary, shortTerm;
  double secondsPerPoint = 0.1;
  bool dualMono = false;  // a mono file measured as played on two loudspeakers
};

// The weights of a file's channels from the positions its container states;
// the usual order where it states none.

// Reads the whole file through a loudness meter, under
// Aud::ScopedNoDenormals. Memory stays the same whatever the duration
// unless keepCurves is on.
// stream: the audio stream to read, -1 for the first. dualMono: a file of
// one channel weighs it 2 (+3.01 dB), as the same signal on two
// loudspeakers sums; a file of more channels is measured as it is.
FileLoudness measureFile(const std::string& path, bool allowTruncated, bool keepCurves, int stream = -1,
                         bool dualMono = false);

// The summary block of one file, as loudness meters lay it out.
std::string loudnessText(const FileLoudness& f);
// One JSON object (no trailing newline); minus infinity is null.
std::string loudnessJson(const FileLoudness& f);
// The warning of non-finite samples that `loudness` and `meter` give alike
// (they measure each as 0), ending in a line break.
std::string nonFiniteWarning(const std::string& path, uint64_t count);
// The one-line summary meter --loudness adds.
std::string loudnessLine(const Aud::Loudness::Reading& r);
// An SVG of momentary and short-term loudness over time with the integrated
// value and the target.
std::string loudnessSvg(const std::vector<FileLoudness>& files, double target);

}  // namespace cli
