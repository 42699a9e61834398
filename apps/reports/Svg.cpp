/*
 * Turns a Chart into one SVG text. renderSvg maps data coordinates into a fixed 800 by 470 frame
 * with a 710 by 355 plot area. It draws the title, the grid lines with their tick labels, the plot
 * border and the axis labels, then one polyline per series with a legend row above the plot.
 * Labels pass through svgEscape, and writeTextFile hands the finished text to the atomic file
 * writer.
 */
#include "reports/Svg.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include "files/AtomicFile.h"

namespace cli {

// Only the characters that can open markup or an entity in element content are replaced; quotes
// pass through unchanged, so this fits text between tags, not attribute values.
std::string svgEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

// Whole thousands get a k: 2000 gives "2k", while 1500 stays "1500" because fmod leaves 500. %g
// keeps at most six significant digits.
std::string tickText(double v) {
  char text[32];
  if (std::fabs(v) >= 1000 && std::fmod(v, 1000) == 0) {
    std::snprintf(text, sizeof text, "%gk", v / 1000);
  } else {
    std::snprintf(text, sizeof text, "%g", v);
  }
  return text;
}

}  // namespace

std::string renderSvg(const Chart& c) {
  const double W = 800, H = 470, left = 70, right = 20, top = 60, bottom = 55;
  const double pw = W - left - right, ph = H - top - bottom;
  auto fx = [&](double x) {
    // On a log axis the fraction is taken between logarithms: with xMin 20 and xMax 20000, x near
    // 632.5 lands halfway, at 70 + 0.5 * 710 = 425. x is not clamped.
    const double t = c.logX ? (std::log10(x) - std::log10(c.xMin)) / (std::log10(c.xMax) - std::log10(c.xMin))
                            : (x - c.xMin) / (c.xMax - c.xMin);
    return left + t * pw;
  };
  auto fy = [&](double y) {
    // y is clamped first, so a point past yMax sits on the top edge. With yMin -60 and yMax 0, y =
    // -30 maps to 60 + 0.5 * 355 = 237.5, since SVG y grows downward.
    const double clamped = y < c.yMin ? c.yMin : (y > c.yMax ? c.yMax : y);
    return top + (1.0 - (clamped - c.yMin) / (c.yMax - c.yMin)) * ph;
  };
  std::ostringstream s;
  s.precision(6);
  s << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << W << "\" height=\"" << H
    << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
    << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
    << "<text x=\"" << W / 2 << "\" y=\"24\" text-anchor=\"middle\" font-size=\"16\">" << svgEscape(c.title)
    << "</text>\n";
  for (double x : c.xTicks) {
    s << "<line x1=\"" << fx(x) << "\" y1=\"" << top << "\" x2=\"" << fx(x) << "\" y2=\"" << top + ph
      << "\" stroke=\"#ddd\"/>\n<text x=\"" << fx(x) << "\" y=\"" << top + ph + 16
      << "\" text-anchor=\"middle\">" << tickText(x) << "</text>\n";
  }
  for (double y : c.yTicks) {
    s << "<line x1=\"" << left << "\" y1=\"" << fy(y) << "\" x2=\"" << left + pw << "\" y2=\"" << fy(y)
      << "\" stroke=\"#ddd\"/>\n<text x=\"" << left - 6 << "\" y=\"" << fy(y) + 4 << "\" text-anchor=\"end\">"
      << tickText(y) << "</text>\n";
  }
  s << "<rect x=\"" << left << "\" y=\"" << top << "\" width=\"" << pw << "\" height=\"" << ph
    << "\" fill=\"none\" stroke=\"#444\"/>\n"
    << "<text x=\"" << left + pw / 2 << "\" y=\"" << H - 12 << "\" text-anchor=\"middle\">"
    << svgEscape(c.xLabel) << "</text>\n<text transform=\"translate(18," << top + ph / 2
    << ") rotate(-90)\" text-anchor=\"middle\">" << svgEscape(c.yLabel) << "</text>\n";
  // The legend sits in a row above the plot, clear of the data.
  double legendX = left;
  for (const Series& series : c.series) {
    // A series with no points draws nothing, not even its legend entry.
    if (series.points.empty()) continue;
    s << "<polyline fill=\"none\" stroke-width=\"2\" stroke=\"" << series.colour << "\" points=\"";
    for (const auto& [x, y] : series.points) s << fx(x) << ',' << fy(y) << ' ';
    s << "\"/>\n";
    if (!series.label.empty()) {
      s << "<rect x=\"" << legendX << "\" y=\"" << top - 16 << "\" width=\"14\" height=\"4\" fill=\""
        << series.colour << "\"/><text x=\"" << legendX + 18 << "\" y=\"" << top - 10 << "\">"
        << svgEscape(series.label) << "</text>\n";
      // A 5-character label moves the next entry 30 + 35 = 65 units right.
      legendX += 30 + 7.0 * static_cast<double>(series.label.size());
    }
  }
  s << "</svg>\n";
  return s.str();
}

void writeTextFile(const std::string& path, const std::string& text) {
  tonebits::files::writeTextFileAtomically(path, text);
}

}  // namespace cli
