// The one check every command makes before it writes anything: no output
// is a file the command reads (its audio inputs and its side files:
// automation, mixer state, preferences), and no two outputs are one file.
// "One file" sees through symbolic and hard links and spellings of a path
// (files::sameFile). Each output must also be a place a file can be
// written (files::checkOutputPath). Beside it, the durability of the
// outputs a command can make again from its sources.
#pragma once

#include <string>
#include <vector>

#include "files/AtomicFile.h"

namespace cli {

class Args;

// Empty names (an option not given) are skipped. Throws files::Error:
// Invalid for an output that is an input or another output, Io for an
// output checkOutputPath refuses.
void guardOutputs(const std::vector<std::string>& reads, const std::vector<std::string>& writes);

// For outputs made again from their sources (convert, process, mix): left
// to the system's write-back unless --sync asks to wait for the disk.
tonebits::files::Durability remadeOutputDurability(const Args& args);

}  // namespace cli
