// The meter's vector paths against its scalar reference: every reading,
// bit for bit, after every block, at every instruction-set level, on every
// channel count that fills the lanes differently, with blocks of awkward
// lengths and samples salted with specials.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "support/LoudnessSignals.h"
#include "support/SampleData.h"
#include "support/SimdLevels.h"

namespace {

using Aud::Loudness::Reading;

tbtest::Planes salted(unsigned channels, uint32_t rate, uint32_t seed) {
  tbtest::Planes planes = tbtest::programme(channels, rate, 4.0, seed, 50.0);
  std::mt19937 gen(seed);
  const std::vector<float> specials = tbtest::specialFloats();
  std::uniform_int_distribution<std::size_t> at(0, planes.front().size() - 1);
  for (auto& plane : planes)
    for (float s : specials) plane[at(gen)] = s;
  // A quiet stretch of denormals and negative zeros.
  for (auto& plane : planes)
    for (std::size_t i = 1000; i < 3000; ++i) plane[i] = (i % 2) ? -0.0f : 1e-40f;
  return planes;
}

std::vector<Reading> trace(const tbtest::Planes& planes, uint32_t rate, bool truePeak) {
  Aud::Loudness::Meter meter;
  meter.configure(rate, Aud::Loudness::defaultWeights(static_cast<unsigned>(planes.size())), {truePeak});
  std::vector<Reading> readings;
  // Runs shorter than, as long as and just longer than the interpolator's
  // history among them.
  const std::size_t lengths[] = {1, 3, 4097, 7, 22, 480, 23, 2048, 24, 2049, 13, 9999};
  for (std::size_t k = 0, at = 0, n; at < planes.front().size(); ++k, at += n) {
    n = std::min(lengths[k % std::size(lengths)], planes.front().size() - at);
    meter.addFrames(tbtest::pointers(planes, at).data(), n);
    readings.push_back(meter.reading());
  }
  return readings;
}

TEST(Differential, EveryLevelGivesTheScalarBits) {
  // Channels, rate.
  const std::pair<unsigned, uint32_t> cases[] = {{1, 48000}, {2, 44100},  {3, 96000}, {5, 48000},
                                                 {6, 48000}, {8, 192000}, {11, 8000}, {24, 48000}};
  for (const auto& [channels, rate] : cases) {
    const tbtest::Planes planes = salted(channels, rate, channels * 31 + rate);
    for (bool truePeak : {true, false}) {
      std::vector<Reading> reference;
      tbtest::EveryLevel().run([&, channels = channels, rate = rate](Aud::Simd::eLevel level) {
        const std::vector<Reading> got = trace(planes, rate, truePeak);
        if (level == Aud::Simd::eScalar) {
          reference = got;
          EXPECT_GT(got.back().nonFiniteSamples, 0u);
          return;
        }
        ASSERT_EQ(got.size(), reference.size());
        for (std::size_t i = 0; i < got.size(); ++i)
          ASSERT_EQ(std::memcmp(&got[i], &reference[i], sizeof(Reading)), 0)
              << Aud::Simd::levelName(level) << ", " << channels << " channels at " << rate
              << " Hz, true peak " << truePeak << ", reading " << i;
      });
    }
  }
}

}  // namespace
