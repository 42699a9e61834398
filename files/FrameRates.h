// Video frame rates by the names users give them, and timecode.
#pragma once

#include <cstdint>
#include <string>

#include "host/MediaTypes.h"
#include "tonebits/foundation/Aud__SampleRate.h"

namespace tonebits::files {

struct FrameRateName {
  const char* name;
  Kv::FrameRate rate;
  double fps;
  unsigned nominal = 0;  // the frames a timecode second counts
  bool drop = false;     // drop-frame labels (29.97 and 59.94 "df")
};

const FrameRateName& parseFrameRate(const std::string& text);

// Whole video frames that have begun by sample position samples, counted
// over the library's cadence of samples per frame for the rate.
uint64_t framesAt(uint64_t samples, const Aud::SampleRate& rate, const FrameRateName& frameRate);

// HH:MM:SS:FF (HH:MM:SS;FF drop-frame) of a frame count, hours modulo 24.
std::string timecodeLabel(uint64_t frames, const FrameRateName& frameRate);

}  // namespace tonebits::files
