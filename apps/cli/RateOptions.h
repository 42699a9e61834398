// The rate options of the tool's commands: --rate, --quality, --factor,
// --pull, --frame-rates and --speed, read into the file layer's RateOptions.
#pragma once

#include <string>
#include <vector>

#include "cli/Cli.h"
#include "files/RateConversion.h"

namespace cli {

// The help lines of the options below.
extern const char* const kRateHelp;

// valueOptions plus the rate options, for Args.
std::vector<std::string> withRateOptions(std::vector<std::string> valueOptions);
// speed false: --speed is the caller's own (play's shuttle speed).
files::RateOptions parseRateOptions(const Args& args, bool speed = true);

// The command line with "--frame-rates FROM TO" joined into one word, so
// that Args reads it as one value.
class RateArgv {
 public:
  RateArgv(int argc, char** argv);
  int argc() const { return static_cast<int>(pointers_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

}  // namespace cli
