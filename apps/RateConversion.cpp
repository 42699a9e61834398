#include "RateConversion.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "FrameRates.h"
#include "tonebits/foundation/Aud__PlaybackFactor.h"

namespace cli {

namespace {

namespace rs = Aud::Resampling;

constexpr std::size_t kBlock = 1 << 13;
// A seek reads up to this many input frames more to land exactly.
constexpr uint64_t kAlignedSeek = 1 << 14;
__extension__ using Wide = unsigned __int128;

// Each factor by its flag name and by the text the library displays.
struct FactorName {
  const char* flag;
  const char* text;
  Aud::eFactor factor;
};
constexpr FactorName kFactors[] = {
    {"fx24_25", "24/25", Aud::fx24_25},
    {"fx25_24", "25/24", Aud::fx25_24},
    {"fx1001", "1.001", Aud::fx1001},
    {"fx1_1001", "1/1.001", Aud::fx1_1001},
    {"fx30_24", "30/24", Aud::fx30_24},
    {"fx24_30", "24/30", Aud::fx24_30},
    {"fx2", "2", Aud::fx2},
    {"fx1_2", "1/2", Aud::fx1_2},
};

Aud::eFactor parseFactor(const std::string& text) {
  uint32_t flags = 0;
  std::istringstream words(text);
  for (std::string word; std::getline(words, word, '+');) {
    bool known = false;
    for (const FactorName& f : kFactors) {
      if (word != f.flag && word != f.text) continue;
      flags |= f.factor;
      known = true;
    }
    if (!known)
      throw UsageError("unknown factor '" + word +
                       "' (24/25 25/24 1.001 1/1.001 30/24 24/30 2 1/2, or fx24_25 and so on, joined by +)");
  }
  return static_cast<Aud::eFactor>(flags);
}

// The factor under which material at one frame rate plays naturally at
// another: shot on film, the transfer as the configuration says.
Aud::eFactor factorForFrameRates(const std::string& text) {
  std::istringstream words(text);
  std::string from, to, extra;
  if (!(words >> from >> to) || (words >> extra)) throw UsageError("--frame-rates takes FROM and TO");
  const Kv::FrameRate a = parseFrameRate(from).rate, b = parseFrameRate(to).rate;
  Aud::eFactor factor = Aud::fNone;
  if (Aud::Util::determineNaturalPlaybackResamplingFactor(factor, a, b, rmFilm, ttUnknown, a) !=
      Aud::sSuccess)
    throw UsageError("no playback factor for frame rate " + from + " at " + to);
  return factor;
}

}  // namespace

const char* const kRateHelp =
    "\n"
    "Sample-rate conversion (each optional; none leaves the samples as they are):\n"
    "  --rate HZ             write at HZ (1000 to 384000)\n"
    "  --quality Q           mastering (default: flat to 0.91 of the lower\n"
    "                        Nyquist frequency, 150 dB rejection) or fast\n"
    "  --factor NAME         a speed-change factor: 24/25 25/24 1.001 1/1.001\n"
    "                        30/24 24/30 2 1/2 (or fx24_25 ...), several joined\n"
    "                        by +; the output lasts the input's length x factor\n"
    "  --pull down|up        the video pull: down plays slower (the factor 1.001),\n"
    "                        up faster (1/1.001)\n"
    "  --frame-rates FROM TO the factor that plays material shot on film at FROM\n"
    "                        frames per second naturally at TO (23.976 24 25\n"
    "                        29.97 30 47.952 50 59.94 60)\n"
    "  --speed FACTOR        play FACTOR times as fast (0.25 to 4), pitch with it\n";

rs::Ratio RateOptions::ratioFrom(uint32_t inRate) const {
  rs::Ratio r;
  if (rs::ratioOf(inRate, outputRate(inRate), r) != Aud::sSuccess) throw UsageError("a sample rate of 0 Hz");
  return rs::combine(r, change);
}

std::vector<std::string> withRateOptions(std::vector<std::string> valueOptions) {
  for (const char* name : {"rate", "quality", "factor", "pull", "frame-rates", "speed"})
    valueOptions.push_back(name);
  return valueOptions;
}

RateOptions parseRateOptions(const Args& args) {
  RateOptions o;
  if (args.has("rate")) o.rate = static_cast<uint32_t>(parseNumber(args.value("rate"), "rate", 1000, 384000));
  if (args.has("rate") && o.rate != parseNumber(args.value("rate"), "rate"))
    throw UsageError("--rate takes whole hertz");
  const std::string quality = args.value("quality", "mastering");
  if (quality != "mastering" && quality != "fast") throw UsageError("--quality is fast or mastering");
  o.quality = quality == "fast" ? rs::eFast : rs::eMastering;
  if (args.has("factor")) o.change = rs::combine(o.change, rs::ratioOf(parseFactor(args.value("factor"))));
  if (args.has("pull")) {
    const std::string pull = args.value("pull");
    if (pull != "down" && pull != "up") throw UsageError("--pull is down or up");
    o.change = rs::combine(o.change, rs::ratioOf(pull == "down" ? Aud::fx1001 : Aud::fx1_1001));
  }
  if (args.has("frame-rates"))
    o.change = rs::combine(o.change, rs::ratioOf(factorForFrameRates(args.value("frame-rates"))));
  if (args.has("speed")) {
    rs::Ratio slower;
    rs::ratioFromReal(1.0 / parseNumber(args.value("speed"), "speed", 0.25, 4.0), slower);
    o.change = rs::combine(o.change, slower);
  }
  return o;
}

RateArgv::RateArgv(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    words_.emplace_back(argv[i]);
    if (words_.back() == "--frame-rates" && i + 2 < argc) {
      words_.back() += std::string("=") + argv[i + 1] + " " + argv[i + 2];
      i += 2;
    }
  }
  for (std::string& w : words_) pointers_.push_back(w.data());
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
    throw UsageError("cannot resample this: at most 64 channels and ratios up to 64:1");
  return r;
}

}  // namespace

RateSource::RateSource(const std::string& path, bool allowTruncated)
    : reader_(path, allowTruncated), rate_(reader_.sampleRate()), in_(reader_.channels(), kBlock) {}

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

}  // namespace cli
