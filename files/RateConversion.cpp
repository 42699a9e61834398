#include "files/RateConversion.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "tonebits/foundation/Aud__PlaybackFactor.h"

namespace tonebits::files {

namespace {

namespace rs = Aud::Resampling;

constexpr std::size_t kBlock = 1 << 13;
// A seek reads up to this many input frames more to land exactly.
constexpr uint64_t kAlignedSeek = 1 << 14;
__extension__ using Wide = unsigned __int128;

}  // namespace

rs::Ratio RateOptions::ratioFrom(uint32_t inRate) const {
  rs::Ratio r;
  if (rs::ratioOf(inRate, outputRate(inRate), r) != Aud::sSuccess) throw Error(Error::Kind::Invalid, "a sample rate of 0 Hz");
  return rs::combine(r, change);
}

namespace {

// A resampler for ratio, or null when the ratio is one.
std::unique_ptr<rs::Resampler> resamplerFor(unsigned channels, rs::Ratio ratio, rs::eQuality quality) {
  if (ratio.num == ratio.den) return nullptr;
  auto r = std::make_unique<rs::Resampler>();
  rs::Config c;
  c.channels = channels;
  c.ratio = ratio;
  c.quality = quality;
  if (r->configure(c) != Aud::sSuccess)
    throw Error(Error::Kind::Unsupported, "cannot resample this: at most 64 channels and ratios up to 64:1");
  return r;
}

}  // namespace

RateSource::RateSource(const std::string& path, bool allowTruncated, int stream)
    : reader_(path, allowTruncated, stream), rate_(reader_.sampleRate()), in_(reader_.channels(), kBlock) {}

void RateSource::convert(const RateOptions& options) {
  ratio_ = options.ratioFrom(reader_.sampleRate());
  rate_ = options.outputRate(reader_.sampleRate());
  resampler_ = resamplerFor(reader_.channels(), ratio_, options.quality);
}

uint64_t RateOptions::outputFrames(uint32_t inRate, uint64_t frames) const {
  const Aud::Resampling::Ratio r = ratioFrom(inRate);
  return r.num == r.den ? frames : rs::outputFrames(frames, r);
}

uint64_t RateSource::frames() const {
  return resampler_ ? rs::outputFrames(reader_.frames(), ratio_) : reader_.frames();
}

std::size_t RateSource::readAt(uint64_t first, PlanarBlock& block, std::size_t count) {
  // A mix reads every input at the same positions, also past the end of the
  // shorter ones.
  if (first != position_ && !(exhausted_ && first > position_))
    throw std::logic_error("RateSource reads in order");
  std::size_t made = 0;
  if (!resampler_) {
    made = reader_.readAt(first, block, count);
  } else {
    while (drop_ > 0) {
      const std::size_t n =
          convertInto(block, static_cast<std::size_t>(std::min<uint64_t>(drop_, block.capacity())));
      drop_ = n ? drop_ - n : 0;
    }
    made = convertInto(block, count);
  }
  position_ += made;
  exhausted_ = made < count;
  return made;
}

void RateSource::seek(uint64_t frame) {
  position_ = frame;
  exhausted_ = false;
  if (!resampler_) return;
  resampler_->reset();
  const uint64_t at = static_cast<uint64_t>(Wide(frame) * ratio_.den / ratio_.num);
  uint64_t from = at - std::min<uint64_t>(at, resampler_->latency());
  if (ratio_.den <= kAlignedSeek) from -= from % ratio_.den;
  drop_ = frame - static_cast<uint64_t>(Wide(from) * ratio_.num / ratio_.den);
  pending_ = reader_.readAt(from, in_, in_.capacity());
  pendingAt_ = 0;
  inputDone_ = pending_ == 0;
}

std::size_t RateSource::convertInto(PlanarBlock& block, std::size_t count) {
  std::size_t made = 0;
  while (made < count) {
    std::vector<float*> outs = block.pointers();
    for (float*& p : outs) p += made;
    if (!inputDone_ && pending_ == 0) {
      pending_ = reader_.read(in_);
      pendingAt_ = 0;
      inputDone_ = pending_ == 0;
    }
    if (inputDone_) {
      const std::size_t n = resampler_->flush(outs.data(), count - made).produced;
      made += n;
      if (n == 0) break;
      continue;
    }
    std::vector<const float*> ins;
    for (unsigned c = 0; c < in_.channels(); ++c) ins.push_back(in_.channel(c) + pendingAt_);
    const rs::Result r = resampler_->process(ins.data(), pending_, outs.data(), count - made);
    pending_ -= r.consumed;
    pendingAt_ += r.consumed;
    made += r.produced;
  }
  return made;
}

RateWriter::RateWriter(const std::string& path, unsigned channels, uint32_t inRate, int sampleType,
                       const RateOptions& options, const OutputOptions& output)
    : writer_(path, channels, options.outputRate(inRate), sampleType, output),
      resampler_(resamplerFor(channels, options.ratioFrom(inRate), options.quality)),
      out_(channels, kBlock) {}

void RateWriter::write(const PlanarBlock& block, std::size_t frames) {
  if (!resampler_) return writer_.write(block, frames);
  std::vector<float*> outs = out_.pointers();
  for (std::size_t taken = 0;;) {
    std::vector<const float*> ins;
    for (unsigned c = 0; c < block.channels(); ++c) ins.push_back(block.channel(c) + taken);
    const rs::Result r = resampler_->process(ins.data(), frames - taken, outs.data(), out_.capacity());
    taken += r.consumed;
    writer_.write(out_, r.produced);
    if (taken == frames && r.produced < out_.capacity()) break;
  }
}

void RateWriter::commit() {
  if (resampler_) {
    std::vector<float*> outs = out_.pointers();
    for (std::size_t n = out_.capacity(); n == out_.capacity();) {
      n = resampler_->flush(outs.data(), out_.capacity()).produced;
      writer_.write(out_, n);
    }
  }
  writer_.commit();
}

}  // namespace tonebits::files
