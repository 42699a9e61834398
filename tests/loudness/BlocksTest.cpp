// How the meter is fed: any split of a programme into calls reads as one
// call, and a reset reads as the empty meter at once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "support/LoudnessSignals.h"

namespace {

using Aud::Loudness::Meter;
using Aud::Loudness::Reading;

// Stereo: wandering programme on the left; on the right a 1 kHz tone at 0.5,
// silence, then a pulse band-limited to 0.4 of the rate whose crest, 0.66,
// falls midway between two samples of 0.5. The interpolator sees
// that crest only in outputs computed once the pulse has decayed, when the
// newest samples are near zero: a skip that judges the window by too few of
// them misses it.
tbtest::Planes programmeWithPulse() {
  tbtest::Planes planes = tbtest::programme(2, 48000, 8.0, 17, 40.0);
  for (float& v : planes[0]) v *= 0.1f;
  std::vector<float>& right = planes[1];
  std::fill(right.begin(), right.end(), 0.0f);
  const auto tone = tbtest::sine(48000, 1000.0, 0.5, 1.0);
  std::copy(tone.begin(), tone.end(), right.begin() + 48000);
  for (int k = -40; k <= 40; ++k) {
    const double u = 0.8 * std::numbers::pi * (k - 0.5);
    right[5 * 48000 + k] = static_cast<float>(0.5 / 0.757 * std::sin(u) / u);
  }
  return planes;
}

// The readings after each second, fed in blocks of blockFrames.
std::vector<Reading> secondBySecond(const tbtest::Planes& planes, std::size_t blockFrames) {
  Meter meter;
  meter.configure(48000, Aud::Loudness::defaultWeights(2));
  std::vector<Reading> readings;
  for (std::size_t at = 0; at < planes[0].size(); at += 48000) {
    for (std::size_t n = 0; n < 48000; n += blockFrames)
      meter.addFrames(tbtest::pointers(planes, at + n).data(), std::min(blockFrames, 48000 - n));
    readings.push_back(meter.reading());
  }
  return readings;
}

// Every reading, the peaks, levels and range alike, is the same bits however
// the programme is cut into calls.
TEST(Blocks, AnySplitReadsAsOneCall) {
  const tbtest::Planes planes = programmeWithPulse();
  const std::vector<Reading> whole = secondBySecond(planes, 48000);
  EXPECT_GT(whole.back().loudnessRange, 3.0);
  EXPECT_GT(whole.back().truePeak, whole.back().samplePeak + 2.0) << "the pulse's crest";
  for (std::size_t blockFrames : {1, 3, 8}) {
    const std::vector<Reading> split = secondBySecond(planes, blockFrames);
    for (std::size_t s = 0; s < whole.size(); ++s)
      EXPECT_EQ(std::memcmp(&split[s], &whole[s], sizeof(Reading)), 0)
          << blockFrames << "-frame blocks, second " << s << ": true peak " << split[s].truePeak << " for "
          << whole[s].truePeak;
  }
}

// A reset reads as a meter just configured, before any new frame, and the
// frames after it are measured as if nothing had come before.
TEST(Blocks, ResetReadsAsTheEmptyMeter) {
  const tbtest::Planes loud = {tbtest::sine(48000, 1000.0, 0.5, 5.0)};
  const tbtest::Planes quiet = {tbtest::sine(48000, 440.0, 0.01, 1.0)};
  Meter meter, fresh;
  for (Meter* m : {&meter, &fresh}) m->configure(48000, Aud::Loudness::defaultWeights(1));
  tbtest::feed(meter, loud, 4800);
  meter.reset();
  Reading got = meter.reading(), want = fresh.reading();
  EXPECT_EQ(std::memcmp(&got, &want, sizeof(Reading)), 0) << got.integrated << " LUFS after reset";
  tbtest::feed(meter, quiet, 4800);
  tbtest::feed(fresh, quiet, 4800);
  got = meter.reading(), want = fresh.reading();
  EXPECT_EQ(std::memcmp(&got, &want, sizeof(Reading)), 0)
      << got.integrated << " LUFS, not " << want.integrated;
}

}  // namespace
