// Decimal numbers in the text formats the layers read (automation lines,
// equaliser bands, option values), checked the same way everywhere.
#pragma once

#include <string>

namespace tonebits::files {

// Reads the whole of text as a finite number within [lo, hi] into value.
// Returns what is wrong with it ("bad WHAT: 'TEXT'", or "WHAT TEXT is
// outside LO to HI"), or an empty string when it is a number in range; each
// layer throws the message as its own error.
std::string readNumber(const std::string& text, const std::string& what, double lo, double hi, double& value);

}  // namespace tonebits::files
