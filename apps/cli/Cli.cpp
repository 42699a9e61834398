#include "cli/Cli.h"

#include "cli/SetupGuard.h"
#include "engine/ServerWatch.h"
#include "files/AudioIO.h"
#include "files/NumberText.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace cli {

Args::Args(int argc, char** argv, int first, const std::vector<std::string>& valueOptions,
           const std::vector<std::string>& flags) {
  auto contains = [](const std::vector<std::string>& v, const std::string& s) {
    for (const auto& x : v)
      if (x == s) return true;
    return false;
  };
  bool onlyPositional = false;
  for (int i = first; i < argc; ++i) {
    std::string word = argv[i];
    if (onlyPositional || word.size() < 2 || word.compare(0, 2, "--") != 0) {
      positional_.push_back(word);
      continue;
    }
    if (word == "--") {
      onlyPositional = true;
      continue;
    }
    std::string name = word.substr(2), value;
    const auto eq = name.find('=');
    const bool inlineValue = eq != std::string::npos;
    if (inlineValue) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    if (contains(valueOptions, name)) {
      if (!inlineValue) {
        if (i + 1 >= argc) throw UsageError("option --" + name + " needs a value");
        value = argv[++i];
      }
      // No option means anything by nothing: "--format ''" is a mistake,
      // not the default.
      if (value.empty()) throw UsageError("option --" + name + " needs a value, not an empty one");
      options_.emplace_back(name, value);
    } else if (contains(flags, name)) {
      if (inlineValue) throw UsageError("option --" + name + " takes no value");
      options_.emplace_back(name, "");
    } else {
      throw UsageError("unknown option --" + name);
    }
  }
}

bool Args::has(const std::string& name) const {
  for (const auto& [n, v] : options_)
    if (n == name) return true;
  return false;
}

std::string Args::value(const std::string& name, const std::string& fallback) const {
  std::string found = fallback;
  for (const auto& [n, v] : options_)
    if (n == name) found = v;  // the last one wins
  return found;
}

std::vector<std::string> Args::values(const std::string& name) const {
  std::vector<std::string> found;
  for (const auto& [n, v] : options_)
    if (n == name) found.push_back(v);
  return found;
}

double parseNumber(const std::string& text, const std::string& what) {
  const double huge = std::numeric_limits<double>::max();
  return parseNumber(text, what, -huge, huge);
}

double parseNumber(const std::string& text, const std::string& what, double lo, double hi) {
  double v = 0;
  const std::string problem = files::readNumber(text, what, lo, hi, v);
  if (!problem.empty()) throw UsageError(problem);
  return v;
}

double nowSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string silentServerNote(const engine::ServerWatch& watch) {
  if (!watch.silent()) return {};
  char note[80];
  std::snprintf(
      note, sizeof note,
      watch.silentAtClose() ? " (it did not let the client go for %g s)" : " (it stopped calling for %g s)",
      engine::ServerWatch::kSilentSeconds);
  return note;
}

std::string unansweredServerLine(const std::string& command, const std::string& after) {
  char line[128];
  std::snprintf(line, sizeof line,
                "tonebits %s: the JACK server went away (it did not answer for %g s as the client started)",
                command.c_str(), SetupGuard::kSeconds);
  return line + after;
}

void leaveAbandoned(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

void stopHereForTests(const char* point) {
  const char* at = std::getenv("TONEBITS_TEST_STOP_AT");
  if (at && std::strcmp(at, point) == 0) ::raise(SIGSTOP);
}

std::string formatDb(double linear) {
  if (!(linear > 0.0)) return "-inf";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", 20.0 * std::log10(linear));
  return text;
}

Progress::Progress(std::string label, uint64_t total, bool quiet)
    : label_(std::move(label)), total_(total), enabled_(!quiet && isatty(2)), start_(nowSeconds()) {
  if (const char* after = std::getenv("TONEBITS_PROGRESS_AFTER_MS"))
    after_ = std::clamp(std::strtod(after, nullptr), 0.0, 1e6) / 1000.0;
}

Progress::~Progress() { finish(); }

void Progress::update(uint64_t done) {
  if (!enabled_ || total_ == 0) return;
  if (!shown_ && nowSeconds() - start_ < after_) return;
  const int percent = static_cast<int>(100.0 * double(std::min(done, total_)) / double(total_));
  if (percent == lastPercent_) return;
  lastPercent_ = percent;
  shown_ = true;
  const int width = 30, filled = percent * width / 100;
  std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%", label_.c_str(), filled,
               "==============================", width - filled, "", percent);
  std::fflush(stderr);
}

void Progress::clear() {
  if (!shown_) return;
  std::fputs("\r\033[K", stderr);
  lastPercent_ = -1;
}

void Progress::finish() {
  if (shown_) std::fputs("\n", stderr);
  shown_ = false;
  enabled_ = false;
}

int printPlan(const std::string& path, const files::OutputOptions& options, int sampleType,
              unsigned channels) {
  const uint64_t frames = options.frames.value_or(0);
  std::printf("would write %s: %s, %u channel%s of %s, %llu frames, %llu bytes of data\n", path.c_str(),
              files::containerName(files::plannedContainer(options, sampleType, channels)), channels,
              channels == 1 ? "" : "s", files::sampleTypeName(sampleType).c_str(),
              static_cast<unsigned long long>(frames),
              static_cast<unsigned long long>(files::dataBytes(sampleType, frames, channels)));
  return kOk;
}

int exitCodeOf(const files::Error& error) noexcept {
  switch (error.kind()) {
    case files::Error::Kind::Io: return kIo;
    case files::Error::Kind::NotAudio: return kNotAudio;
    case files::Error::Kind::Unsupported: return kUnsupported;
    case files::Error::Kind::Truncated: return kTruncated;
    case files::Error::Kind::Invalid: return kUsage;
  }
  return kIo;
}

std::string messageOf(const std::exception& error) {
  std::string message = error.what();
  if (const auto* e = dynamic_cast<const files::Error*>(&error)) {
    switch (e->salvage()) {
      case files::Error::Salvage::WhatIsThere:
        message += "; --allow-truncated processes what is there";
        break;
      case files::Error::Salvage::SilenceForDamaged:
        message += "; --allow-truncated decodes what can be, silence in their place";
        break;
      case files::Error::Salvage::None: break;
    }
  }
  return message;
}

std::string messageOf(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return messageOf(e);
  } catch (...) {
    return "an unknown failure";
  }
  return {};
}

int exitCodeOf(const engine::Error& error) noexcept {
  switch (error.kind()) {
    case engine::Error::Kind::Invalid: return kUsage;
    case engine::Error::Kind::NoServer:
    case engine::Error::Kind::Unavailable: return kNoServer;
    case engine::Error::Kind::Backend: return kIo;
    case engine::Error::Kind::ServerGone: return kServerGone;
  }
  return kIo;
}

}  // namespace cli
