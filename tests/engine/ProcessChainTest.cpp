// The player's chain: cut into periods of any length it gives the samples
// of the offline arithmetic, and a new mixer takes over through a crossfade
// with no step, then alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engine/Equaliser.h"
#include "engine/MixEngine.h"
#include "engine/ProcessChain.h"
#include "tonebits/dsp/Aud__MixRender.h"

namespace {

using tonebits::engine::ProcessChain;

constexpr unsigned kInputs = 2;
constexpr float kRate = 48000.0f;

std::vector<tonebits::engine::BandSpec> threeBands() {
  return {tonebits::engine::parseBand("peak:1000:1q:-6"), tonebits::engine::parseBand("lowshelf:100:1s:3"),
          tonebits::engine::parseBand("highshelf:8000:1s:-3")};
}

// As `process` does it over one long block: equaliser, gain, then the gains.
std::vector<std::vector<float>> offline(std::vector<std::vector<float>> x, const std::vector<float>& gains,
                                        float gain) {
  const unsigned n = static_cast<unsigned>(gains.size());
  std::vector<float*> planes;
  for (auto& c : x) c.resize((n + 3) / 4 * 4, 0.0f), planes.push_back(c.data());
  tonebits::engine::Equaliser(threeBands(), kRate, kInputs).process(planes.data(), n);
  for (float* p : planes) Aud::MixRender::MultiplyConstant(p, p, (n + 3) / 4, gain);
  for (float* p : planes)
    for (unsigned i = 0; i < n; ++i) p[i] *= gains[i];
  for (auto& c : x) c.resize(n);
  return x;
}

TEST(ProcessChain, AnyCutIntoPeriodsGivesTheOfflineSamples) {
  const unsigned n = 6000;
  std::mt19937 random(7);
  std::uniform_real_distribution<float> sample(-0.9f, 0.9f), level(0.0f, 1.5f);
  std::vector<std::vector<float>> x(kInputs, std::vector<float>(n));
  std::vector<float> gains(n);
  for (auto& c : x) std::generate(c.begin(), c.end(), [&] { return sample(random); });
  std::generate(gains.begin(), gains.end(), [&] { return level(random); });
  const float gain = 0.7f;
  const auto want = offline(x, gains, gain);

  const std::vector<unsigned> cuts[] = {{256}, {64, 1024}, {7, 100, 3, 256}, {1}};
  for (const auto& cut : cuts) {
    ProcessChain chain(kInputs, 1024, threeBands(), kRate, gain, true, nullptr);
    std::vector<std::vector<float>> in(kInputs, std::vector<float>(1024)), got(kInputs);
    std::vector<float*> planes{in[0].data(), in[1].data()};
    for (unsigned at = 0, k = 0, frames; at < n; at += frames, ++k) {
      frames = std::min(cut[k % cut.size()], n - at);
      for (unsigned c = 0; c < kInputs; ++c) std::copy_n(x[c].begin() + at, frames, in[c].begin());
      chain.run(planes.data(), gains.data() + at, planes.data(), frames);
      for (unsigned c = 0; c < kInputs; ++c)
        got[c].insert(got[c].end(), in[c].begin(), in[c].begin() + frames);
    }
    for (unsigned c = 0; c < kInputs; ++c)
      EXPECT_EQ(std::memcmp(got[c].data(), want[c].data(), n * sizeof(float)), 0)
          << "periods of " << cut.front() << "...: channel " << c;
  }
}

std::unique_ptr<tonebits::engine::MixEngine> mixerAt(float fader) {
  Aud::SimpleMixState state(1, 0, 2);
  state.setInputLevel(0, fader);
  return std::make_unique<tonebits::engine::MixEngine>(state, 1, 1, 2);
}

TEST(ProcessChain, ANewMixerFadesInWithoutAStep) {
  ProcessChain chain(1, 64, {}, kRate, 1.0f, false, mixerAt(1.0f));
  std::vector<float> in(64), left(64), right(64);
  float* inPlane = in.data();
  float* outPlanes[] = {left.data(), right.data()};
  std::vector<float> heard;
  auto period = [&] {
    std::fill(in.begin(), in.end(), 0.5f);
    chain.run(&inPlane, nullptr, outPlanes, 64);
    heard.insert(heard.end(), left.begin(), left.end());
  };
  period();
  const float before = heard.back();
  auto next = mixerAt(0.5f);
  ProcessChain::prepare(*next, 64);
  ASSERT_TRUE(chain.offerMixer(std::move(next)));
  EXPECT_FALSE(chain.offerMixer(mixerAt(0.2f))) << "a second offer while the first waits";
  for (int k = 0; k < 12; ++k) period();
  const float after = heard.back();
  ASSERT_LT(after, before);

  const std::size_t start = 64;  // the fade starts with the next period
  // The documented crossfade: 480 samples, the automation glide at 48 kHz.
  constexpr std::size_t kFade = 480;
  const float bound = (before - after) / kFade * 1.001f;
  for (std::size_t i = 1; i < heard.size(); ++i)
    EXPECT_LE(std::fabs(heard[i] - heard[i - 1]), bound) << "sample " << i;
  EXPECT_EQ(heard[start - 1], before);
  EXPECT_NE(heard[start + kFade - 1], after) << "the fade is 480 samples long";
  for (std::size_t i = start + kFade; i < heard.size(); ++i)
    ASSERT_EQ(heard[i], after) << "the new mixer alone from sample " << i;
  chain.collectRetired();
  EXPECT_TRUE(chain.offerMixer(mixerAt(0.2f))) << "offers are taken again after the fade";
}

}  // namespace
