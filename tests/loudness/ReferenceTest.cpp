// Agreement with libebur128 on varied material: every 100 ms the momentary
// and short-term values of both, then integrated, range and peaks.
#include <ebur128.h>
#include <gtest/gtest.h>

#include <memory>
#include <tuple>

#include "support/LoudnessSignals.h"

namespace {

struct Ebur128Deleter {
  void operator()(ebur128_state* st) const { ebur128_destroy(&st); }
};

double dB(double linear) { return 20.0 * std::log10(linear); }

TEST(Reference, AgreesWithLibebur128) {
  // Programme material of channels at a rate, seconds long, its level
  // wandering over rangeDb (0 is steady noise); eight channels bring an
  // unused one and weighted surrounds.
  const std::tuple<unsigned, unsigned, double, double> cases[] = {
      {1, 44100, 20, 20}, {2, 96000, 20, 0}, {8, 48000, 20, 40}};
  for (const auto& [channels, rate, seconds, rangeDb] : cases) {
    SCOPED_TRACE(testing::Message() << channels << " channels, " << rate << " Hz, range " << rangeDb);
    const tbtest::Planes planes = tbtest::programme(channels, rate, seconds, channels + rate, rangeDb);
    const Aud::Loudness::ChannelWeights w = Aud::Loudness::defaultWeights(channels);
    Aud::Loudness::Meter meter;
    ASSERT_EQ(meter.configure(rate, w), Aud::sSuccess);
    // The range mode brings the short-term one, the true peak the sample peak, each the momentary.
    std::unique_ptr<ebur128_state, Ebur128Deleter> ref(
        ebur128_init(channels, rate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK));
    for (unsigned c = 0; c < channels; ++c)
      ebur128_set_channel(ref.get(), c,
                          w.weight[c] == 0.0  ? EBUR128_UNUSED
                          : w.weight[c] > 1.0 ? EBUR128_LEFT_SURROUND
                                              : EBUR128_LEFT);
    const std::size_t frames = planes.front().size(), quarter = (rate + 5) / 10;
    std::vector<float> interleaved(quarter * channels);
    double worstM = 0, worstS = 0;
    for (std::size_t at = 0, q = 1; at + quarter <= frames; at += quarter, ++q) {
      for (std::size_t i = 0; i < quarter; ++i)
        for (unsigned ch = 0; ch < channels; ++ch) interleaved[i * channels + ch] = planes[ch][at + i];
      ebur128_add_frames_float(ref.get(), interleaved.data(), quarter);
      meter.addFrames(tbtest::pointers(planes, at).data(), quarter);
      const auto r = meter.reading();
      double m, s;
      ebur128_loudness_momentary(ref.get(), &m), ebur128_loudness_shortterm(ref.get(), &s);
      if (q >= 4 && std::isfinite(m)) worstM = std::max(worstM, std::fabs(r.momentary - m));
      if (q >= 30 && std::isfinite(s)) worstS = std::max(worstS, std::fabs(r.shortTerm - s));
    }
    const auto r = meter.reading();
    double integrated, range, truePeak = 0, samplePeak = 0;
    ebur128_loudness_global(ref.get(), &integrated), ebur128_loudness_range(ref.get(), &range);
    for (unsigned ch = 0; ch < channels; ++ch) {
      double tp, sp;
      ebur128_true_peak(ref.get(), ch, &tp), ebur128_sample_peak(ref.get(), ch, &sp);
      truePeak = std::max(truePeak, tp), samplePeak = std::max(samplePeak, sp);
    }
    EXPECT_LE(worstM, 0.01);
    EXPECT_LE(worstS, 0.01);
    EXPECT_NEAR(r.integrated, integrated, 0.01);
    EXPECT_NEAR(r.loudnessRange, range, 0.1);
    EXPECT_NEAR(r.truePeak, dB(truePeak), 0.2);
    EXPECT_NEAR(r.samplePeak, dB(samplePeak), 1e-6);
  }
}

}  // namespace
