// Text as the layer writes it inside iXML elements, one rule for every
// writer (takes, imports), so that a name reads back the same whichever
// wrote it.
#pragma once

#include <string>

namespace tonebits::files {

// text as XML 1.0 character data: &, <, > and " as entities; each control
// character but tab, which XML 1.0 text cannot hold or a one-line field
// should not, as a space, so that the words around it stay apart. Other
// bytes pass as they are.
std::string xmlText(const std::string& text);

}  // namespace tonebits::files
