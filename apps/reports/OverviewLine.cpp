/*
 * Renders a file's overview as one line of block glyphs with a reverse-video playhead. The
 * constructor queries the overview once into at most kCells cells, folding all channels into one
 * min and max per cell. draw passes those cells and the position to overviewLine and writes the
 * result to stderr. The destructor ends the line only if draw ever wrote it. Any exception while
 * building leaves no cells, and draw then does nothing.
 */
#include "reports/OverviewLine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include "files/OverviewCache.h"

namespace cli {

namespace {

constexpr double kFloorDb = -48.0;
const char* const kBlocks[8] = {"\u2581", "\u2582", "\u2583", "\u2584",
                                "\u2585", "\u2586", "\u2587", "\u2588"};

}  // namespace

std::string overviewLine(const std::vector<Aud::Overview::Extent>& cells, double position) {
  const long n = static_cast<long>(cells.size());
  long head = -1;
  // position == position is false only for NaN, which leaves head at -1.
  if (n > 0 && position == position)
    head = std::clamp(static_cast<long>(std::floor(position * double(n))), 0L, n - 1);
  std::string line;
  for (long i = 0; i < n; ++i) {
    const Aud::Overview::Extent e = cells[std::size_t(i)];
    const char* glyph = " ";
    if (!Aud::Overview::isEmpty(e)) {
      const double peak = std::max(std::fabs(double(e.min)), std::fabs(double(e.max)));
      // A zero peak becomes -1e9 and falls below the floor. -12 dBFS gives (-12 + 48) / 48 x 8 =
      // 6, the seventh block, and 0 dBFS or more reaches 8 and is held at 7.
      const double db = peak > 0 ? 20.0 * std::log10(peak) : -1e9;
      // Eight equal steps of the range, the top one reaching 0 dBFS and beyond.
      if (db >= kFloorDb) glyph = kBlocks[std::min(7, static_cast<int>((db - kFloorDb) / -kFloorDb * 8.0))];
    }
    if (i == head) line += "\x1b[7m";
    line += glyph;
    if (i == head) line += "\x1b[27m";
  }
  return line;
}

OverviewLine::OverviewLine(const std::string& path, bool draw) {
  if (!draw) return;
  try {
    tonebits::files::SourceOverview o = tonebits::files::overviewFor(path);
    if (o.length() == 0) return;
    // At least one sample per cell, so a 10-sample file gets 10 cells, not 64.
    const double spp = std::max(1.0, double(o.length()) / kCells);
    const std::size_t cells =
        std::min<std::size_t>(kCells, static_cast<std::size_t>(std::ceil(double(o.length()) / spp)));
    cells_.assign(cells, Aud::Overview::kEmpty);
    std::vector<Aud::Overview::Extent> channel(cells);
    for (unsigned c = 0; c < o.channels(); ++c) {
      // A channel whose query fails is left out of the fold.
      if (o.query(c, 0, spp, cells, channel.data()) != Aud::sSuccess) continue;
      for (std::size_t i = 0; i < cells; ++i)
        cells_[i] = {std::min(cells_[i].min, channel[i].min), std::max(cells_[i].max, channel[i].max)};
    }
  } catch (const std::exception&) {
    cells_.clear();  // play goes on without its overview
  }
}

OverviewLine::~OverviewLine() {
  if (drawn_) std::fputs("\n", stderr);
}

void OverviewLine::draw(double position) {
  if (cells_.empty()) return;
  // Written where the next screen starts its count from, and the cursor
  // put back, so that the screen redraws above it as before.
  std::fprintf(stderr, "[%s]\x1b[K\r", overviewLine(cells_, position).c_str());
  std::fflush(stderr);
  drawn_ = true;
}

}  // namespace cli
