// A file's overview on one terminal line, with the playhead, for `play`.
//
// overviewLine(cells, position) gives one character per cell: the cell's
// peak magnitude, max(|min|, |max|), as one of eight block heights
// (U+2581 to U+2588) on a decibel scale from -48 dBFS (the lowest, and a
// space below it or for an empty cell) to 0 dBFS (the full block). The
// cell of the playhead, position x cells (position from 0 at the start to
// 1 at the end, clamped), is shown in reverse video. NaN position: no
// playhead.
//
// OverviewLine draws that line below the meter screen of a terminal: built
// from the file's overview (its cache, or read once when there is none),
// redrawn in place after each screen, and left behind with a new line when
// it goes. Without a terminal, or when the file's overview cannot be had,
// it draws nothing.
#pragma once

#include <string>
#include <vector>

#include "tonebits/overview/Aud__WaveformOverview.h"

namespace cli {

std::string overviewLine(const std::vector<Aud::Overview::Extent>& cells, double position);

class OverviewLine {
 public:
  static constexpr unsigned kCells = 64;
  OverviewLine(const std::string& path, bool draw);
  ~OverviewLine();
  OverviewLine(const OverviewLine&) = delete;
  OverviewLine& operator=(const OverviewLine&) = delete;
  // Call just after the meter screen is drawn, with the cursor below it.
  void draw(double position);

 private:
  std::vector<Aud::Overview::Extent> cells_;
  bool drawn_ = false;
};

}  // namespace cli
