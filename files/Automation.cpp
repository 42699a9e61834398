/*
 * Turns an automation text file into a level store: each line that is not blank or a # comment
 * must hold exactly a time and a level, each checked against a range by readNumber. The first bad
 * line, or a file that yields no node, is thrown as an Invalid error naming the path and, for a
 * line, its number.
 */
#include "files/Automation.h"

#include <cmath>
#include <sstream>

#include "files/Error.h"
#include "files/NumberText.h"
#include "files/TextFile.h"

namespace tonebits::files {

namespace {

// A number of the text, within [lo, hi].
double number(const std::string& text, const std::string& what, double lo, double hi) {
  // readNumber reports a fault as a message; an empty message means v holds a number within [lo,
  // hi].
  double v = 0;
  const std::string problem = readNumber(text, what, lo, hi, v);
  if (!problem.empty()) throw Error(Error::Kind::Invalid, problem);
  return v;
}

}  // namespace

std::unique_ptr<Aud::DynamicLevelControl::Store> readAutomation(const std::string& path) {
  std::istringstream in(readTextFile(path, "automation file"));
  auto store = std::make_unique<Aud::DynamicLevelControl::Store>();
  std::string line;
  for (int lineNumber = 1; std::getline(in, line); ++lineNumber) {
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    std::istringstream words(line);
    std::string timeText, levelText, extra;
    words >> timeText >> levelText;
    const std::string where = path + ":" + std::to_string(lineNumber);
    // A third word fails as well as a missing second, so "1 0.5 x" is refused.
    if (levelText.empty() || (words >> extra)) throw Error(Error::Kind::Invalid, where + ": expected TIME LEVEL");
    const double time = number(timeText, where + ": time", 0.0, 1e7);
    double level;
    // The text needs more than the two suffix letters, so a bare "dB" falls to the linear branch
    // and is refused there.
    if (levelText.size() > 2 && (levelText.compare(levelText.size() - 2, 2, "dB") == 0 ||
                                 levelText.compare(levelText.size() - 2, 2, "db") == 0)) {
      // Decibels to gain: "-6dB" gives 10^(-6/20) ≈ 0.501; the -200 to 40 dB range keeps the gain
      // within 1e-10 to 100.
      level = std::pow(
          10.0, number(levelText.substr(0, levelText.size() - 2), where + ": level", -200, 40) / 20.0);
    } else {
      level = number(levelText, where + ": level", 0.0, 100.0);
    }
    store->insert(Aud::DynamicLevelControl::Store::Node(time, static_cast<float>(level)));
  }
  if (store->empty()) throw Error(Error::Kind::Invalid, "'" + path + "' holds no automation nodes");
  return store;
}

}  // namespace tonebits::files
