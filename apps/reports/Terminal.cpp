/*
 * Drives the play screen in the terminal. The constructor puts standard input into non-canonical,
 * non-echoing mode and hides the cursor; close restores both. poll turns waiting bytes into one
 * Key per call, and draw rewrites the meter screen on standard error over its previous frame. lufs
 * and formatClock format values both for that screen and for the summaries printed to standard
 * output.
 */
#include "reports/Terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "engine/RtCheck.h"

namespace cli {

namespace {

constexpr int kBarWidth = 50;
constexpr double kFloorDb = -60.0;

// The position on a bar of kBarWidth cells of a linear level, on a decibel
// scale from kFloorDb to 0 dB.
int cellOf(float linear) {
  // Zero, negatives and NaN all fail this test and give an empty bar.
  if (!(linear > 0.0f)) return 0;
  const double db = 20.0 * std::log10(linear);
  // A level of 0.1 is -20 dB, giving (40 / 60) * 50 = 33.3, which rounds to 33 cells. Levels above
  // 1 clamp at 50 cells, and levels below -60 dB clamp at 0.
  return std::clamp(static_cast<int>(std::lround((db - kFloorDb) / -kFloorDb * kBarWidth)), 0, kBarWidth);
}

std::string bar(float peak, float hold) {
  std::string s(kBarWidth, ' ');
  std::fill(s.begin(), s.begin() + cellOf(peak), '#');
  const int h = cellOf(hold);
  if (h > 0) s[h - 1] = '|';
  return s;
}

}  // namespace

std::string lufs(double value) {
  // The negated test also catches NaN, -inf and anything at or below -1000, all printed as -inf.
  if (!(value > -1000.0)) return "  -inf";
  char text[16];
  std::snprintf(text, sizeof text, "%6.1f", value);
  return text;
}

std::string formatClock(double seconds) {
  // Rounded to tenths first, so 83.46 s gives 835 tenths and "1:23.5". Negatives show as 0:00.0,
  // and the minutes keep counting past an hour.
  const long tenths = std::lround(std::max(0.0, seconds) * 10);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld.%ld", tenths / 600, tenths / 10 % 60, tenths % 10);
  return text;
}

Terminal::Terminal(bool draw) {
  interactive_ = draw && isatty(STDIN_FILENO) && isatty(STDERR_FILENO);
  if (!interactive_) return;
  termios mode{};
  if (tcgetattr(STDIN_FILENO, &mode) != 0) {
    interactive_ = false;
    return;
  }
  // The mode is kept as raw bytes so that close can copy it back exactly.
  saved_.assign(reinterpret_cast<unsigned char*>(&mode),
                reinterpret_cast<unsigned char*>(&mode) + sizeof mode);
  mode.c_lflag &= ~(ICANON | ECHO);
  // With VMIN and VTIME at zero, read returns at once with whatever bytes are waiting, so the read
  // after ::poll does not block.
  mode.c_cc[VMIN] = 0;
  mode.c_cc[VTIME] = 0;
  // If the mode cannot be set, raw_ stays false: the screen is still drawn, but poll only sleeps.
  raw_ = tcsetattr(STDIN_FILENO, TCSANOW, &mode) == 0;
  std::fputs("\x1b[?25l", stderr);  // hide the cursor
}

Terminal::~Terminal() { close(); }

void Terminal::close() {
  if (!interactive_) return;
  if (raw_) {
    termios mode{};
    std::memcpy(&mode, saved_.data(), sizeof mode);
    tcsetattr(STDIN_FILENO, TCSANOW, &mode);
    raw_ = false;
  }
  std::fputs("\x1b[?25h", stderr);
  std::fflush(stderr);
  interactive_ = false;
}

// Keys that arrive together (a key repeat, or typed ahead) are read at once
// and handed out one a call.
Key Terminal::poll(int timeoutMs) {
  if (!raw_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return Key::None;
  }
  if (pending_.empty()) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (::poll(&in, 1, timeoutMs) <= 0) return Key::None;
    char keys[64];
    const ssize_t n = read(STDIN_FILENO, keys, sizeof keys);
    if (n <= 0) return Key::None;
    pending_.assign(keys, static_cast<std::size_t>(n));
  }
  // Arrow keys arrive as ESC [ C (right) and ESC [ D (left).
  if (pending_[0] == 0x1b) {
    const bool arrow = pending_.size() >= 3 && pending_[1] == '[';
    const char which = arrow ? pending_[2] : 0;
    // Other escape sequences, such as the up arrow, are dropped three bytes at a time. A lone ESC,
    // or one with too few bytes after it, costs one byte.
    pending_.erase(0, arrow ? 3 : 1);
    if (which == 'C') return Key::Forward;
    if (which == 'D') return Key::Back;
    return Key::None;
  }
  const char key = pending_[0];
  pending_.erase(0, 1);
  switch (key) {
    case ' ': return Key::Pause;
    case 'q':
    case 'Q': return Key::Quit;
    case 'j':
    case 'J': return Key::J;
    case 'k':
    case 'K': return Key::K;
    case 'l':
    case 'L': return Key::L;
    case ',': return Key::FrameBack;
    case '.': return Key::FrameForward;
    default: return Key::None;
  }
}

namespace {

// The direction and the speed heard: ">  1x", "<< 4x", "> 1/4x", "held".
std::string speedText(const tonebits::engine::MeterView& v) {
  // A speed of -4 gives "<< 4x" and 0.25 gives "> 1/4x". The text is padded to at least 7
  // characters to keep the status line's width.
  if (v.speed == 0) return "held  ";
  const double m = std::fabs(v.speed);
  char text[32];
  if (m >= 1)
    std::snprintf(text, sizeof text, "%s%gx", v.speed < 0 ? (m > 1 ? "<<" : "< ") : (m > 1 ? ">>" : "> "), m);
  else
    std::snprintf(text, sizeof text, "%s1/%gx", v.speed < 0 ? "< " : "> ", 1 / m);
  std::string s = text;
  s.resize(std::max<std::size_t>(s.size(), 7), ' ');
  return s;
}

}  // namespace

void Terminal::draw(const tonebits::engine::MeterView& v) {
  if (!interactive_) return;
  std::string screen;
  // ESC [ n F moves to the start of the line n lines up, so each frame overwrites the last. Each
  // line ends with ESC [ K, which erases whatever a longer earlier line left behind.
  if (drawnLines_) screen += "\x1b[" + std::to_string(drawnLines_) + "F";  // back to the first line
  char line[256];
  std::snprintf(line, sizeof line,
                "%s %s %s / %s   underruns %llu  xruns %llu  callback %4.1f%% (max %4.1f%%)\x1b[K\n",
                v.paused ? "paused " : "playing", speedText(v).c_str(), formatClock(v.position).c_str(),
                formatClock(v.duration).c_str(), v.underruns, v.xruns, v.load * 100, v.maxLoad * 100);
  screen += line;
  for (std::size_t o = 0; o < v.peaks.size(); ++o) {
    const double db = v.peaks[o] > 0 ? 20.0 * std::log10(v.peaks[o]) : -99.9;
    std::snprintf(line, sizeof line, "%3zu [%s] %6.1f dB%s\x1b[K\n", o + 1,
                  bar(v.peaks[o], v.holds[o]).c_str(), std::max(db, -99.9), v.clipped[o] ? " CLIP" : "");
    screen += line;
  }
  std::snprintf(line, sizeof line, "loudness  M %s  S %s  I %s LUFS\x1b[K\n", lufs(v.momentary).c_str(),
                lufs(v.shortTerm).c_str(), lufs(v.integrated).c_str());
  screen += line;
  screen += "space pause  j/k/l shuttle  ,/. frame  left/right 5 s  q quit\x1b[K\n";
  std::fputs(screen.c_str(), stderr);
  std::fflush(stderr);
  // The status line, one line per output, the loudness line and the key help make peaks plus 3
  // lines to climb back over next time.
  drawnLines_ = static_cast<unsigned>(v.peaks.size()) + 3;
}

}  // namespace cli

namespace cli {

void printLoudnessSummary(double integrated, double shortTermMax, double truePeak) {
  std::printf("loudness: integrated %s LUFS, short-term max %s LUFS, true peak %s dBTP\n",
              lufs(integrated).c_str(), lufs(shortTermMax).c_str(), lufs(truePeak).c_str());
}

void printRtCheck(uint64_t periods) {
  namespace rtcheck = tonebits::engine::rtcheck;
  std::printf(
      "rt-check: %llu allocations, %llu locks, %llu periods keeping denormals in the callback after its "
      "first "
      "period (%llu periods)\n",
      static_cast<unsigned long long>(rtcheck::allocations()),
      static_cast<unsigned long long>(rtcheck::locks()),
      static_cast<unsigned long long>(rtcheck::denormalPeriods()), static_cast<unsigned long long>(periods));
}

}  // namespace cli
