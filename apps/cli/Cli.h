// Shared pieces of the tonebits command-line tool: argument parsing, the
// exit codes the layers' errors map to, and the progress bar.
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/Error.h"
#include "files/Error.h"

namespace tonebits::files {
struct OutputOptions;
}  // namespace tonebits::files
namespace tonebits::engine {
class ServerWatch;
}  // namespace tonebits::engine

namespace cli {

// The libraries the commands are built on.
namespace files = tonebits::files;
namespace engine = tonebits::engine;
using files::quoted;

// Exit codes: 0 success, 1 bad usage or option value, 2 input/output error,
// 3 not a supported audio file, 4 unsupported coding, 5 truncated data,
// 6 no audio server, 7 the audio server went away.
enum ExitCode {
  kOk = 0,
  kUsage = 1,
  kIo = 2,
  kNotAudio = 3,
  kUnsupported = 4,
  kTruncated = 5,
  kNoServer = 6,
  kServerGone = 7
};

// The layers' failures as the tool's exit codes.
int exitCodeOf(const files::Error& error) noexcept;
int exitCodeOf(const engine::Error& error) noexcept;

// A failure as the tool says it: the layer's message, and for data cut
// short or damaged what --allow-truncated would do instead.
std::string messageOf(const std::exception& error);
std::string messageOf(const std::exception_ptr& error);

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A parsed command line: positional words and --name[=value] options.
class Args {
 public:
  // valueOptions lists the options that take a value (given as --name VALUE
  // or --name=VALUE, never empty); every other --name is a flag. Unknown
  // options throw.
  Args(int argc, char** argv, int first, const std::vector<std::string>& valueOptions,
       const std::vector<std::string>& flags);

  bool has(const std::string& name) const;
  std::string value(const std::string& name, const std::string& fallback = {}) const;
  std::vector<std::string> values(const std::string& name) const;  // every occurrence
  const std::vector<std::string>& positional() const { return positional_; }

 private:
  std::vector<std::pair<std::string, std::string>> options_;
  std::vector<std::string> positional_;
};

double parseNumber(const std::string& text, const std::string& what);
double parseNumber(const std::string& text, const std::string& what, double lo, double hi);

// A progress bar on standard error, shown only when standard error is a
// terminal, the work has lasted about a second (TONEBITS_PROGRESS_AFTER_MS
// changes that, for tests), and quiet is off. Done past the total shows
// 100%. clear() wipes a shown bar so that a line can be printed; the next
// update draws it again.
class Progress {
 public:
  Progress(std::string label, uint64_t total, bool quiet);
  ~Progress();
  void update(uint64_t done);
  void clear();
  void finish();

 private:
  std::string label_;
  uint64_t total_;
  bool enabled_;
  bool shown_ = false;
  double start_;
  double after_ = 1.0;
  int lastPercent_ = -1;
};

double nowSeconds();

// What a report adds when the server went without a word (the watch found
// it silent): how it was told gone; nothing otherwise.
std::string silentServerNote(const engine::ServerWatch& watch);
// The line of a run ended by a server that stopped answering as its client
// was set up: "tonebits COMMAND: the JACK server went away (...)" and then
// what the command says of what it leaves.
std::string unansweredServerLine(const std::string& command, const std::string& after);
// Ends the process with code, its output flushed, running no destructor: a
// silent server's thread may still wake and call into what they would take
// down.
[[noreturn]] void leaveAbandoned(int code);
// For tests: with TONEBITS_TEST_STOP_AT=point the process stops itself
// (SIGSTOP) there, so that a test can change the world under it (stop the
// server) at a moment of its choosing and let it go on (SIGCONT).
void stopHereForTests(const char* point);

// Prints what would be written to path, for --dry-run; returns kOk.
int printPlan(const std::string& path, const files::OutputOptions& options, int sampleType,
              unsigned channels);

std::string formatDb(double linear);

}  // namespace cli
