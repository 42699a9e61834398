// --stream N, which every reading command takes: the audio stream of a
// video file to read (as 'tonebits info' numbers them), by default the first.
#pragma once

#include <string>
#include <vector>

#include "cli/Cli.h"
#include "files/SoundFile.h"

namespace cli {

// The help line of the option.
extern const char* const kStreamHelp;

// valueOptions plus "stream", for Args.
std::vector<std::string> withStreamOption(std::vector<std::string> valueOptions);
// The stream asked for, -1 when none was; a UsageError for anything but a
// whole number from 0 to 65535.
int parseStreamOption(const Args& args);
// When the file has more than one audio stream and none was asked for, says
// on standard error which one is read, once per file in a run.
void noteStream(const files::InputFile& file, int asked);

}  // namespace cli
