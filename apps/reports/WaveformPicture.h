// Pictures of a waveform overview: lanes of columns (each column a pixel's
// minimum and maximum), a level scale on the left of each lane and a time
// ruler below, laid out once and drawn as SVG or, where the tool was built
// with cairo, as PNG.
//
// The image is exactly width x height pixels; the columns fill its plot
// area (plotArea), one per pixel. Levels are linear from -1 (the bottom of
// a lane) to +1 (the top), clamped there, or with db on a decibel scale of
// the magnitude from -48 dBFS (the lane's centre line) to 0 dBFS (its
// edges). An empty column (no number in its samples, or past the end) is
// left blank; a column shorter than a pixel is drawn one pixel tall.
#pragma once

#include <string>
#include <vector>

#include "tonebits/overview/Aud__WaveformOverview.h"

namespace cli {

struct WaveformLane {
  std::string label;  // shown in the lane's corner; empty for none
  std::vector<Aud::Overview::Extent> columns;
};

struct WaveformPicture {
  unsigned width = 1200, height = 300;  // of the whole image
  double startSeconds = 0;              // the time at the left edge of column 0
  double secondsPerColumn = 1;
  bool db = false;
  std::vector<WaveformLane> lanes;
};

// The sizes a picture may have: enough for its scale and ruler, and at most
// 128 MB of pixels.
inline constexpr unsigned kMinPictureWidth = 100, kMaxPictureWidth = 16384;
inline constexpr unsigned kMinPictureHeight = 50, kMaxPictureHeight = 2048;

struct PlotArea {
  unsigned left, top, width, height;
};
PlotArea plotArea(unsigned width, unsigned height);

std::string renderWaveformSvg(const WaveformPicture& picture);
// False when the tool was built without cairo, and writeWaveformPng then
// throws UsageError("built without cairo").
bool havePng();
void writeWaveformPng(const WaveformPicture& picture, const std::string& path);

}  // namespace cli
