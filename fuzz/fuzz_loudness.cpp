// A loudness meter configured from arbitrary bytes and fed arbitrary
// samples in arbitrary blocks: configure either works or says why; no
// reading is ever NaN, and minus infinity is the only infinity a loudness
// reads; finite programmes read the same bits however they are split.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzBytes.h"
#include "tonebits/loudness/Aud__LoudnessMeter.h"

namespace {

namespace ld = Aud::Loudness;

using tbfuzz::Bytes;

void check(bool ok) {
  if (!ok) std::abort();
}

void checkReading(const ld::Reading& r) {
  for (double v :
       {r.momentary, r.shortTerm, r.integrated, r.momentaryMax, r.shortTermMax, r.samplePeak, r.truePeak})
    check(!std::isnan(v) && v != HUGE_VAL);
  check(std::isfinite(r.loudnessRange) && r.loudnessRange >= 0.0);
}

bool sameBits(const ld::Reading& a, const ld::Reading& b) {
  const double x[] = {a.momentary,    a.shortTerm,    a.integrated, a.loudnessRange,
                      a.momentaryMax, a.shortTermMax, a.samplePeak, a.truePeak};
  const double y[] = {b.momentary,    b.shortTerm,    b.integrated, b.loudnessRange,
                      b.momentaryMax, b.shortTermMax, b.samplePeak, b.truePeak};
  return std::memcmp(x, y, sizeof x) == 0 && a.frames == b.frames && a.nonFiniteSamples == b.nonFiniteSamples;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes b{data, size};
  constexpr uint32_t kRates[] = {7999, 8000, 22050, 44100, 48000, 96000, 192000, 384000, 384001, 0};
  const uint32_t rate = kRates[b.take<uint8_t>() % 10];
  const unsigned channels = b.take<uint8_t>() % 27;  // 0 and past 24 are refused
  ld::ChannelWeights weights = ld::weightsFromChannelMask(channels, b.take<uint32_t>());
  if (b.take<uint8_t>() % 4 == 0) weights.weight[0] = double(b.take<float>());  // any weight, NaN too
  const ld::MeterOptions options{b.take<uint8_t>() % 2 == 0};
  ld::Meter once, split;
  const Aud::eStatus status = once.configure(rate, weights, options);
  check(split.configure(rate, weights, options) == status);
  check(once.configured() == (status == Aud::sSuccess));
  checkReading(once.reading());
  if (status != Aud::sSuccess) return 0;

  std::vector<size_t> blocks(1 + b.take<uint8_t>() % 8);
  for (size_t& n : blocks) n = 1 + b.take<uint16_t>() % 6000;
  const size_t frames = std::min<size_t>(b.n / (4 * channels), 1 << 16);
  std::vector<std::vector<float>> planes(channels, std::vector<float>(frames));
  bool finite = true;
  for (size_t f = 0; f < frames; ++f)
    for (auto& plane : planes) {
      plane[f] = b.take<float>();
      finite = finite && std::isfinite(plane[f]);
    }

  std::vector<const float*> at(channels);
  for (unsigned c = 0; c < channels; ++c) at[c] = planes[c].data();
  check(once.addFrames(at.data(), frames) != ld::eRefused);
  for (size_t done = 0, turn = 0; done < frames; ++turn) {
    const size_t n = std::min(blocks[turn % blocks.size()], frames - done);
    for (unsigned c = 0; c < channels; ++c) at[c] = planes[c].data() + done;
    check(split.addFrames(at.data(), n) != ld::eRefused);
    checkReading(split.reading());
    done += n;
  }
  checkReading(once.reading());
  check(once.reading().frames == frames && split.reading().frames == frames);
  if (finite) check(sameBits(once.reading(), split.reading()));
  once.reset();
  checkReading(once.reading());
  return 0;
}
