// A resampler configured from arbitrary bytes and fed arbitrary samples
// (NaN and infinities included) in arbitrary blocks, with room for arbitrary
// amounts of output: configure either works or says why; no call takes more
// than it was offered or writes more than its room; a fixed ratio's stream
// ends at exactly outputFrames() of its input once flushed, with the bits of
// the same stream fed at once, at every SIMD level the CPU has; either
// engine.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzBytes.h"
#include "tonebits/foundation/Aud__Simd.h"
#include "tonebits/resampling/Aud__Resampler.h"

namespace {

namespace rs = Aud::Resampling;

using tbfuzz::Bytes;

void check(bool ok) {
  if (!ok) std::abort();
}

using Planar = std::vector<std::vector<float>>;

struct Step {
  size_t in, room;
  double ratio;  // 0: leave the ratio
};

// Feeds in by the steps (cycled), then flushes; what came out, channel by
// channel.
Planar run(rs::Resampler& r, const Planar& in, const std::vector<Step>& steps) {
  const size_t channels = in.size(), frames = in[0].size();
  Planar out(channels);
  std::vector<float> block(channels * 4096);
  std::vector<const float*> ins(channels);
  std::vector<float*> outs(channels);
  size_t at = 0;
  for (size_t turn = 0;; ++turn) {
    const Step& s = steps[turn % steps.size()];
    if (s.ratio != 0.0) r.setRatio(s.ratio);
    const size_t offer = std::min(s.in, frames - at);
    for (size_t c = 0; c < channels; ++c) {
      ins[c] = in[c].data() + at;
      outs[c] = block.data() + c * 4096;
    }
    const bool ending = at == frames;
    const rs::Result got =
        ending ? r.flush(outs.data(), s.room) : r.process(ins.data(), offer, outs.data(), s.room);
    check(got.consumed <= offer && got.produced <= s.room);
    check(!ending || got.consumed == 0);
    at += got.consumed;
    for (size_t c = 0; c < channels; ++c) out[c].insert(out[c].end(), outs[c], outs[c] + got.produced);
    if (ending && got.produced < s.room) return out;
    // A stream that neither takes nor gives with room on both sides is stuck.
    check(got.consumed > 0 || got.produced > 0 || offer == 0 || s.room == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes b{data, size};
  rs::Config config;
  config.channels = b.take<uint8_t>() % 4;  // 0 is refused
  const uint64_t num = b.take<uint8_t>() % 72, den = 1 + b.take<uint8_t>() % 72;
  const uint8_t form = b.take<uint8_t>();
  config.quality = static_cast<rs::eQuality>(form % 3);  // 2 is refused
  // num / den itself; a ratio near it with terms wide enough for
  // interpolated rows, as the pull-downs of 44.1 kHz need; or one near 1
  // with terms near 2^64.
  switch (form / 3 % 3) {
    case 0: config.ratio = {num, den}; break;
    case 1: config.ratio = {num * 4099 + den % 7, den * 4099 + num % 5}; break;
    default: config.ratio = {UINT64_MAX - num, UINT64_MAX - den}; break;
  }
  config.engine = static_cast<rs::eEngine>(form / 9 % 3);  // 2 is refused
  const uint8_t vari = b.take<uint8_t>();
  config.variRange = vari < 128 ? 1.0 : 1.0 + (vari - 128) / 32.0;  // past 4 is refused
  rs::Resampler whole;
  if (whole.configure(config) != Aud::sSuccess) {
    check(!whole.configured());
    return 0;
  }
  const bool varying = config.variRange > 1.0;

  std::vector<Step> steps(1 + b.take<uint8_t>() % 8);
  for (Step& s : steps) {
    s.in = 1 + b.take<uint16_t>() % 1500;
    s.room = 1 + b.take<uint16_t>() % 1500;
    const uint8_t pick = b.take<uint8_t>();
    // Any ratio asked for: in range it glides, out of range it is refused.
    s.ratio = varying && pick % 4 == 0 ? double(b.take<float>()) : 0.0;
  }
  const size_t frames = std::min<size_t>(b.n / (4 * config.channels), 3000);
  Planar in(config.channels, std::vector<float>(frames));
  for (size_t f = 0; f < frames; ++f)
    for (auto& channel : in) channel[f] = b.take<float>();

  const Planar split = run(whole, in, steps);
  if (varying) return 0;  // where the ratio changes depends on the split
  check(split[0].size() == rs::outputFrames(frames, config.ratio));
  const Aud::Simd::eLevel best = Aud::Simd::supportedLevel();
  for (int level = Aud::Simd::eScalar; level <= best; ++level) {
    Aud::Simd::setActiveLevel(Aud::Simd::eLevel(level));
    whole.reset();
    const Planar once = run(whole, in, {{frames + 1, 4096, 0.0}});
    for (size_t c = 0; c < in.size(); ++c) {
      check(once[c].size() == split[c].size());
      // Only which NaN survives where two meet may differ.
      for (size_t i = 0; i < once[c].size(); ++i)
        check(std::memcmp(&once[c][i], &split[c][i], 4) == 0 ||
              (once[c][i] != once[c][i] && split[c][i] != split[c][i]));
    }
  }
  Aud::Simd::setActiveLevel(best);
  return 0;
}
