// The terminal face of `tonebits play`: keys in raw mode and a meter screen
// redrawn in place. Without a terminal on both standard input and standard
// error it reads no keys and draws nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/PlayMeters.h"

namespace cli {

// j, k, l: the shuttle keys (a k held arrives as the terminal's repeats of
// it); , and . step a frame.
enum class Key { None, Pause, Back, Forward, Quit, J, K, L, FrameBack, FrameForward };

class Terminal {
 public:
  explicit Terminal(bool draw);
  ~Terminal();  // restores the terminal's mode
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool interactive() const { return interactive_; }
  // Waits up to timeoutMs for a key (sleeps that long without a terminal).
  Key poll(int timeoutMs);
  void draw(const tonebits::engine::MeterView& view);
  // Leaves the cursor below the meter screen.
  void close();

 private:
  bool interactive_ = false;
  bool raw_ = false;
  unsigned drawnLines_ = 0;
  std::vector<unsigned char> saved_;  // the terminal's mode before raw
  std::string pending_;               // keys read and not yet handed out
};

std::string formatClock(double seconds);
// A loudness for the meter screen, "-inf" for silence.
std::string lufs(double value);
// The closing lines play and record print: the loudness of what went
// through, and with --rt-check what the callback did after its first period.
void printLoudnessSummary(double integrated, double shortTermMax, double truePeak);
void printRtCheck(uint64_t periods);

}  // namespace cli
