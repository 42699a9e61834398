#include "files/NumberText.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace tonebits::files {

namespace {
// 32 rather than 32.000000.
std::string shortest(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", v);
  return text;
}
}  // namespace

std::string readNumber(const std::string& text, const std::string& what, double lo, double hi,
                       double& value) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // strtod skips leading space itself: the whole text must be the number.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])) ||
      end != text.c_str() + text.size() || !std::isfinite(v))
    return "bad " + what + ": '" + text + "'";
  if (v < lo || v > hi) return what + " " + text + " is outside " + shortest(lo) + " to " + shortest(hi);
  value = v;
  return {};
}

}  // namespace tonebits::files
