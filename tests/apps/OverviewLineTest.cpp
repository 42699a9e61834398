// The one-line overview `play` draws: the block heights of the documented
// decibel scale and the playhead's cell.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "reports/OverviewLine.h"

namespace {

using Aud::Overview::Extent;
using cli::overviewLine;

Extent peak(double db) {
  const float v = static_cast<float>(std::pow(10.0, db / 20.0));
  return {-v / 2, v};
}

TEST(OverviewLine, PeaksAsEightHeightsFromMinus48To0Dbfs) {
  const std::vector<Extent> cells = {
      peak(0.0),    // the full block
      peak(6.0),    // beyond full scale, still the full block
      peak(-5.9),   // the top step starts at -6 dBFS
      peak(-23.5),  // just above half way: the fifth height
      peak(-47.9),  // the lowest
      peak(-48.5),  // below the scale
      Aud::Overview::kEmpty,
      {-0.26f, 0.0f},  // the magnitude of the minimum counts: -11.7 dBFS
  };
  EXPECT_EQ(overviewLine(cells, std::nan("")), "\u2588\u2588\u2588\u2585\u2581  \u2587");
}

TEST(OverviewLine, ThePlayheadIsItsCellInReverseVideo) {
  const std::vector<Extent> cells(4, peak(0.0));
  const std::string b = "\u2588", r = "\x1b[7m\u2588\x1b[27m";
  EXPECT_EQ(overviewLine(cells, 0.0), r + b + b + b);
  EXPECT_EQ(overviewLine(cells, 0.49), b + r + b + b);
  EXPECT_EQ(overviewLine(cells, 0.5), b + b + r + b);
  EXPECT_EQ(overviewLine(cells, 1.0), b + b + b + r);  // the end: the last cell
  EXPECT_EQ(overviewLine(cells, 7.0), b + b + b + r);
  EXPECT_EQ(overviewLine(cells, -1.0), r + b + b + b);
  EXPECT_EQ(overviewLine({}, 0.5), "");
}

}  // namespace
