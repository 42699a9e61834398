/*
 * Adds --stream to a command's options and checks its value. When a file has several audio streams
 * and none was asked for, it says on standard error which one is read, once per file name in the
 * process.
 */
#include "cli/StreamOption.h"

#include <cstdio>
#include <mutex>
#include <set>

namespace cli {

const char* const kStreamHelp =
    "  --stream N            the audio stream N of a file with several (their numbers\n"
    "                        as 'tonebits info' lists them); by default the first\n";

std::vector<std::string> withStreamOption(std::vector<std::string> valueOptions) {
  valueOptions.push_back("stream");
  return valueOptions;
}

int parseStreamOption(const Args& args) {
  if (!args.has("stream")) return -1;
  const std::string text = args.value("stream");
  // At most five digits, checked before stoi so it cannot overflow. "70000" passes the digit test
  // and fails the bound, while "-1" or "+2" fail the digit test.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(text) > 65535)
    throw UsageError(
        "--stream takes a stream number from 0 to 65535 ('tonebits info FILE' lists them), not '" + text +
        "'");
  return std::stoi(text);
}

void noteStream(const files::InputFile& file, int asked) {
  if (asked >= 0 || file.streams().size() < 2) return;
  // Commands open a file more than once (a measuring pass, then the work).
  static std::mutex lock;
  static std::set<std::string> noted;
  const std::scoped_lock held(lock);
  // insert returns false for a name already noted, so reopening a file stays quiet. The mutex
  // guards the shared set.
  if (!noted.insert(file.name()).second) return;
  std::fprintf(stderr, "note: %s has %zu audio streams; reading stream %d (--stream N for another)\n",
               quoted(file.name()).c_str(), file.streams().size(), file.stream());
}

}  // namespace cli
