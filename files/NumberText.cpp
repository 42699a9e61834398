#include "files/NumberText.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace tonebits::files {

std::string readNumber(const std::string& text, const std::string& what, double lo, double hi, double& value) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(v)) return "bad " + what + ": '" + text + "'";
  if (v < lo || v > hi) return what + " " + text + " is outside " + std::to_string(lo) + " to " + std::to_string(hi);
  value = v;
  return {};
}

}  // namespace tonebits::files
