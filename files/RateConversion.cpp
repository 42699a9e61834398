#include "files/RateConversion.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string_view>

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
  if (rs::ratioOf(inRate, outputRate(inRate), r) != Aud::sSuccess)
    throw Error(Error::Kind::Invalid, "a sample rate of 0 Hz");
  return rs::combine(r, change);
}

// The time reference counts samples since midnight at the file's rate, so
// a file written at another rate must count the same instant in its own
// samples: kept as a count, a 48 kHz take at 10:00:00:00 written at 44.1 kHz
// would start 53 minutes later on the timeline and lose sync with its
// picture. Only the rate written moves it. A speed change, a pull or a
// factor leaves the start where it was: the start is the instant of the
// first sample, and a speed change is anchored there; a pull is the same
// film-to-video transfer the picture goes through, whose start timecode
// stays, so the sound's start must stay with it. The rescaled count is the
// nearest sample, which moves the start by at most half a sample of the new
// rate, with halves up so that it is one exact integer rule anyone can
// repeat; the product is formed in 128 bits, where no count and rate can
// overflow it.
uint64_t rescaleSamples(uint64_t samples, uint32_t inRate, uint32_t outRate) {
  if (inRate == outRate || inRate == 0) return samples;
  const Wide scaled = (Wide(samples) * outRate + inRate / 2) / inRate;
  return scaled > Wide(UINT64_MAX) ? UINT64_MAX : static_cast<uint64_t>(scaled);
}

namespace {

constexpr std::size_t kBextTimeReference = 256 + 32 + 32 + 10 + 8;

// The text between <name> and </name> in an iXML document.
struct Field {
  std::size_t at = 0, size = 0;  // of the content
};

std::optional<Field> findField(std::string_view xml, std::string_view name) {
  const std::string open = "<" + std::string(name) + ">", close = "</" + std::string(name) + ">";
  const std::size_t start = xml.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t at = start + open.size(), end = xml.find(close, at);
  if (end == std::string_view::npos) return std::nullopt;
  return Field{at, end - at};
}

// The whole number a field holds, blanks around it allowed.
std::optional<uint64_t> numberIn(std::string_view xml, const std::optional<Field>& f) {
  if (!f) return std::nullopt;
  std::string_view text = xml.substr(f->at, f->size);
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
  uint64_t v = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// The iXML text with the named fields' contents replaced; edits are made
// from the last field to the first so that earlier offsets hold.
void replaceFields(std::string& xml, std::vector<std::pair<Field, uint64_t>> edits) {
  std::sort(edits.begin(), edits.end(), [](const auto& a, const auto& b) { return a.first.at > b.first.at; });
  for (const auto& [field, value] : edits) xml.replace(field.at, field.size, std::to_string(value));
}

// A count split into two 32-bit fields, high and low, rescaled together.
void retimePair(std::string_view xml, const char* high, const char* low, uint32_t rate, uint32_t outRate,
                std::vector<std::pair<Field, uint64_t>>& edits) {
  const auto h = findField(xml, high), l = findField(xml, low);
  const auto hv = numberIn(xml, h), lv = numberIn(xml, l);
  if (!hv || !lv || *hv > UINT32_MAX || *lv > UINT32_MAX) return;
  const uint64_t t = rescaleSamples((*hv << 32) | *lv, rate, outRate);
  edits.push_back({*h, t >> 32});
  edits.push_back({*l, t & UINT32_MAX});
}

std::vector<unsigned char> retimedIxml(const std::vector<unsigned char>& bytes, uint32_t inRate,
                                       uint32_t outRate) {
  std::string xml(bytes.begin(), bytes.end());
  std::vector<std::pair<Field, uint64_t>> edits;
  retimePair(xml, "BWF_TIME_REFERENCE_HIGH", "BWF_TIME_REFERENCE_LOW", inRate, outRate, edits);
  const auto stampRate = findField(xml, "TIMESTAMP_SAMPLE_RATE");
  const auto stampRateValue = numberIn(xml, stampRate);
  const bool stampRateUsable = stampRateValue && *stampRateValue > 0 && *stampRateValue <= UINT32_MAX;
  if (stampRate && !stampRateUsable) return bytes;  // a count at a rate unknown
  retimePair(xml, "TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI", "TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO",
             stampRateUsable ? static_cast<uint32_t>(*stampRateValue) : inRate, outRate, edits);
  if (stampRateUsable) edits.push_back({*stampRate, outRate});
  const auto fileRate = findField(xml, "FILE_SAMPLE_RATE");
  if (numberIn(xml, fileRate)) edits.push_back({*fileRate, outRate});
  replaceFields(xml, std::move(edits));
  return {xml.begin(), xml.end()};
}

}  // namespace

CarriedChunks retimedChunks(CarriedChunks chunks, uint32_t inRate, uint32_t outRate) {
  if (inRate == outRate || inRate == 0) return chunks;
  std::vector<unsigned char>& bext = chunks.bext;
  if (bext.size() >= kBextTimeReference + 8) {
    uint64_t t = 0;
    for (unsigned i = 0; i < 8; ++i) t |= uint64_t(bext[kBextTimeReference + i]) << (8 * i);
    t = rescaleSamples(t, inRate, outRate);
    for (unsigned i = 0; i < 8; ++i) bext[kBextTimeReference + i] = static_cast<unsigned char>(t >> (8 * i));
  }
  if (!chunks.ixml.empty()) chunks.ixml = retimedIxml(chunks.ixml, inRate, outRate);
  return chunks;
}

namespace {

OutputOptions retimed(OutputOptions options, uint32_t inRate, uint32_t outRate) {
  options.carried = retimedChunks(std::move(options.carried), inRate, outRate);
  return options;
}

// A resampler for ratio, or null when the ratio is one.
std::unique_ptr<rs::Resampler> resamplerFor(unsigned channels, rs::Ratio ratio, rs::eQuality quality,
                                            rs::eEngine engine) {
  if (ratio.num == ratio.den) return nullptr;
  auto r = std::make_unique<rs::Resampler>();
  rs::Config c;
  c.channels = channels;
  c.ratio = ratio;
  c.quality = quality;
  c.engine = engine;
  if (r->configure(c) != Aud::sSuccess)
    throw Error(Error::Kind::Unsupported,
                "cannot resample this: at most 1024 channels and ratios up to 64:1");
  return r;
}

}  // namespace

RateSource::RateSource(const std::string& path, bool allowTruncated, int stream)
    : reader_(path, allowTruncated, stream), rate_(reader_.sampleRate()), in_(reader_.channels(), kBlock) {}

void RateSource::convert(const RateOptions& options) {
  ratio_ = options.ratioFrom(reader_.sampleRate());
  rate_ = options.outputRate(reader_.sampleRate());
  resampler_ = resamplerFor(reader_.channels(), ratio_, options.quality, rs::eDirect);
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
  position_ = first + made;  // past an exhausted input's end, first ran ahead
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

RateStage::RateStage(unsigned channels, uint32_t inRate, const RateOptions& options)
    : outRate_(options.outputRate(inRate)),
      // At eFast the direct engine's short float filter is the cheaper;
      // at eMastering the two-stage engine takes half its time.
      resampler_(resamplerFor(channels, options.ratioFrom(inRate), options.quality,
                              options.quality == rs::eMastering ? rs::eTwoStage : rs::eDirect)),
      out_(channels, resampler_ ? kBlock : 0) {}

void RateStage::push(PlanarBlock& block, std::size_t frames, const Sink& sink) {
  if (!resampler_) return sink(block, frames);
  std::vector<float*> outs = out_.pointers();
  for (std::size_t taken = 0;;) {
    std::vector<const float*> ins;
    for (unsigned c = 0; c < block.channels(); ++c) ins.push_back(block.channel(c) + taken);
    const rs::Result r = resampler_->process(ins.data(), frames - taken, outs.data(), out_.capacity());
    taken += r.consumed;
    if (r.produced > 0) sink(out_, r.produced);
    if (taken == frames && r.produced < out_.capacity()) break;
  }
}

void RateStage::flush(const Sink& sink) {
  if (!resampler_) return;
  std::vector<float*> outs = out_.pointers();
  for (std::size_t n = out_.capacity(); n == out_.capacity();) {
    n = resampler_->flush(outs.data(), out_.capacity()).produced;
    if (n > 0) sink(out_, n);
  }
}

RateWriter::RateWriter(const std::string& path, unsigned channels, uint32_t inRate, int sampleType,
                       const RateOptions& options, const OutputOptions& output)
    : writer_(path, channels, options.outputRate(inRate), sampleType,
              retimed(output, inRate, options.outputRate(inRate))),
      stage_(channels, inRate, options) {}

void RateWriter::take(PlanarBlock& block, std::size_t frames) {
  if (gain_ != 1.0f)
    for (unsigned c = 0; c < block.channels(); ++c) {
      float* p = block.channel(c);
      for (std::size_t i = 0; i < frames; ++i) p[i] = p[i] * gain_;
    }
  writer_.write(block, frames);
}

void RateWriter::write(PlanarBlock& block, std::size_t frames) {
  stage_.push(block, frames, [this](PlanarBlock& b, std::size_t n) { take(b, n); });
}

void RateWriter::commit() {
  stage_.flush([this](PlanarBlock& b, std::size_t n) { take(b, n); });
  writer_.commit();
}

}  // namespace tonebits::files
