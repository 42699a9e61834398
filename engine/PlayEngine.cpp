#include "engine/PlayEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "tonebits/dsp/Aud__MixRender.h"
#include "tonebits/loudness/Aud__LoudnessLayout.h"

namespace tonebits::engine {

namespace {

std::vector<float*> planes(std::vector<float>& storage, unsigned count, unsigned stride) {
  std::vector<float*> p;
  for (unsigned c = 0; c < count; ++c) p.push_back(storage.data() + std::size_t(c) * stride);
  return p;
}

void atomicMax(std::atomic<float>& slot, float value) noexcept {
  float held = slot.load(std::memory_order_relaxed);
  while (value > held && !slot.compare_exchange_weak(held, value, std::memory_order_relaxed)) {
  }
}

// The calling thread's own CPU time: a callback preempted by the system, or
// by the host of a virtual machine, is not charged for the wait, which the
// server's xrun count reports instead.
double threadSeconds() noexcept {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void atomicMax(std::atomic<double>& slot, double value) noexcept {
  double held = slot.load(std::memory_order_relaxed);
  while (value > held && !slot.compare_exchange_weak(held, value, std::memory_order_relaxed)) {
  }
}

// The resamplers' bands of |speed|. Each is designed once for the lowest
// ratio it takes, so none aliases anywhere in its band, and the slow band
// (ratios above 1) keeps the whole spectrum.
struct BandDef {
  double top;  // |speed| up to this (the slow band: below it)
  Aud::Resampling::eQuality quality;
  double nominal;  // output frames per input frame, the band's middle
  double range;
};
// The ranges carry a hair of margin over the band's edges, which setRatio
// checks against the nominal ratio rounded to 2^-24.
const BandDef kBandDefs[] = {
    {1.0, Aud::Resampling::eMastering, 1.0, 1.0},                                 // exactly 1x: no resampler
    {1.0, Aud::Resampling::eMastering, 4.0, 4.0},                                 // 1/16 to 1
    {2.0, Aud::Resampling::eMastering, std::sqrt(0.5), std::sqrt(2.0) * 1.0001},  // 1 to 2
    {8.0, Aud::Resampling::eFast, 0.25, 2.0001},                                  // 2 to 8
    {16.0, Aud::Resampling::eFast, 1.0 / std::sqrt(128.0), std::sqrt(2.0) * 1.0001}};  // 8 to 16

int bandOf(double speed) noexcept {
  const double m = std::fabs(speed);
  if (m == 1.0) return 0;
  if (m < 1.0) return 1;
  if (m <= 2.0) return 2;
  if (m <= 8.0) return 3;
  return 4;
}

constexpr unsigned kPullFrames = 1024;

// The speed nearest to |speed| that band b plays.
double speedInBand(int b, double speed) noexcept {
  const double lowest = b == 1 ? 1.0 / PlayEngine::kMaxSpeed : kBandDefs[b - 1].top;
  return std::clamp(std::fabs(speed), lowest, kBandDefs[b].top);
}

// Starts band b's resampler again at |speed| (in the band), with no glide.
void restartAt(Aud::Resampling::Resampler& r, int b, double speed) noexcept {
  if (r.reset(1.0 / speedInBand(b, speed)) != Aud::sSuccess) r.reset();
}

}  // namespace

PlayEngine::PlayEngine(PlayFeeder& feeder, ProcessChain& chain, double sampleRate)
    : feeder_(feeder),
      chain_(chain),
      rate_(sampleRate),
      inputs_(std::size_t(chain.inputs()) * chain.maxFrames(), 0.0f),
      gains_(std::max(chain.maxFrames(), kPullFrames), 1.0f),
      outputs_(std::size_t(chain.outputs()) * chain.maxFrames(), 0.0f),
      fade_(inputs_.size(), 0.0f),
      inputPlanes_(planes(inputs_, chain.inputs(), chain.maxFrames())),
      outputPlanes_(planes(outputs_, chain.outputs(), chain.maxFrames())),
      fadePlanes_(planes(fade_, chain.inputs(), chain.maxFrames())),
      renderPlanes_(chain.inputs(), nullptr),
      stage_(std::size_t(chain.inputs()) * (kStageFrames + 4), 0.0f),
      stagePlanes_(chain.inputs(), nullptr),
      peaks_(std::make_unique<std::atomic<float>[]>(chain.outputs())) {
  for (unsigned o = 0; o < chain.outputs(); ++o) peaks_[o].store(0.0f);
  if (chain.outputs() <= Aud::Loudness::kMaxChannels)
    loudness_.configure(static_cast<uint32_t>(sampleRate), Aud::Loudness::defaultWeights(chain.outputs()));
}

void PlayEngine::prepareBands() {
  if (bandsReady_.load(std::memory_order_acquire)) return;
  for (unsigned b = 1; b < kBands; ++b) {
    Aud::Resampling::Config config;
    config.channels = chain_.inputs();
    config.quality = kBandDefs[b].quality;
    config.variRange = kBandDefs[b].range;
    if (Aud::Resampling::ratioFromReal(kBandDefs[b].nominal, config.ratio) == Aud::sSuccess)
      bands_[b].configure(config);  // left unconfigured (too many channels), its speeds are refused
  }
  bandsReady_.store(true, std::memory_order_release);
}

void PlayEngine::start() {
  const double speed = speed_.load(std::memory_order_acquire);
  const int band = bandOf(speed);
  // The callback is not running yet: the resampler is this thread's.
  if (band != 0) restartAt(bands_[band], band, speed);
  running_.store(true);
}

void PlayEngine::seek(uint64_t frame) {
  seeking_.store(true, std::memory_order_relaxed);
  feeder_.seek(frame, reverse_.load(std::memory_order_relaxed));
}

double PlayEngine::meanLoad() const {
  const uint64_t n = periods();
  return n ? totalLoad_.load(std::memory_order_relaxed) / static_cast<double>(n) : 0.0;
}

bool PlayEngine::validSpeed(double speed) noexcept {
  const double m = std::fabs(speed);
  return m >= 1.0 / kMaxSpeed && m <= kMaxSpeed;  // false for NaN
}

bool PlayEngine::setSpeed(double speed) {
  if (!validSpeed(speed)) return false;
  const int band = bandOf(speed);
  if (band != 0) prepareBands();
  if (band != 0 && !bands_[band].configured()) return false;
  speed_.store(speed, std::memory_order_release);
  scrubbing_.store(false, std::memory_order_relaxed);
  speedAsks_.fetch_add(1, std::memory_order_release);
  // Before play starts the first period takes the direction from here.
  if (!running_.load(std::memory_order_relaxed)) reverse_.store(speed < 0, std::memory_order_relaxed);
  return true;
}

void PlayEngine::scrub(uint64_t targetFrame, double tauSeconds) {
  prepareBands();
  scrubTarget_.store(std::min(targetFrame, feeder_.frames()), std::memory_order_relaxed);
  scrubTau_.store(tauSeconds > 0 ? tauSeconds : 0.0, std::memory_order_relaxed);
  scrubbing_.store(true, std::memory_order_release);
  speedAsks_.fetch_add(1, std::memory_order_release);
}

void PlayEngine::step(int64_t frames) noexcept {
  if (frames == 0) return;
  scrubbing_.store(false, std::memory_order_relaxed);
  speed_.store(frames < 0 ? -1.0 : 1.0, std::memory_order_relaxed);
  stepAsked_.store(frames, std::memory_order_release);
  paused_.store(false, std::memory_order_relaxed);
}

// A step starts at once at 1x where the sound is, whatever was playing, with
// a fade in: from a pause or a hold there is nothing to fade out.
void PlayEngine::startStep(int64_t frames) noexcept {
  const bool back = frames < 0;
  turnLeft_ = 0;
  if (back != goingBack_) {
    turn(back ? -1.0 : 1.0);
  } else {
    active_ = startPath(0, heardFrame(active_), 1.0);
    crossing_ = false;
    playing_ = back ? -1.0 : 1.0;
    held_ = false;
  }
  stepLeft_ = static_cast<uint64_t>(back ? -frames : frames);
  stepSerial_ = speedAsks_.load(std::memory_order_acquire);
  fadeInLeft_ = static_cast<unsigned>(std::min<uint64_t>(kTurnFrames, std::max<uint64_t>(1, stepLeft_ / 2)));
  fadeInFrames_ = fadeInLeft_;
}

void PlayEngine::clearStage() noexcept {
  stageStart_ = stageEnd_;
  genBase_ = stageEnd_;
  active_.cursor = old_.cursor = stageEnd_;
  active_.flushed = old_.flushed = false;
  crossing_ = false;
  ended_ = false;
}

void PlayEngine::newGeneration(const PlayChunk& chunk) noexcept {
  clearStage();
  generation_ = chunk.generation;
  genFirst_ = chunk.firstFrame;
  genReverse_ = chunk.reverse;
  goingBack_ = chunk.reverse;
  // The new frames go on at the speed heard (the one start() set, at the
  // first), not the band's middle, and glide on from there if a glide was
  // under way.
  if (active_.band != 0) {
    restartAt(bands_[active_.band], active_.band, heardSpeed(active_));
    bands_[active_.band].setRatio(1.0 / std::fabs(playing_));
  }
}

// Faster than 1x a new generation (a seek, a turn) starts once the ring
// holds four periods of it, or eight periods on: taken at its first chunk,
// the disk thread would be caught short at once.
bool PlayEngine::readyFor(uint64_t generation) noexcept {
  if (std::fabs(playing_) <= 1.0) return true;
  const uint64_t now = cycles_.load(std::memory_order_relaxed);
  if (waitingFor_ != generation) {
    waitingFor_ = generation;
    waitFrom_ = now;
  }
  const auto want =
      static_cast<std::size_t>(std::ceil(std::fabs(playing_) * lastFrames_ * 4 / PlayFeeder::kChunkFrames));
  return feeder_.ring().filled() >= std::min(want, feeder_.ring().capacity() - 1) || now - waitFrom_ >= 8;
}

const float* const* PlayEngine::stageAt(uint64_t frame) noexcept {
  for (unsigned c = 0; c < chain_.inputs(); ++c)
    stagePlanes_[c] = stage_.data() + std::size_t(c) * (kStageFrames + 4) + (frame - stageStart_);
  return stagePlanes_.data();
}

unsigned PlayEngine::pull(unsigned frames) noexcept {
  frames = std::min(frames, kPullFrames);
  if (stageEnd_ + frames - stageStart_ > kStageFrames) {
    // Keep what the paths may still read, and what warms the next band.
    uint64_t keep = crossing_ ? std::min(active_.cursor, old_.cursor) : active_.cursor;
    keep = std::clamp(keep > kKeepFrames ? keep - kKeepFrames : 0, stageStart_, stageEnd_);
    const std::size_t shift = keep - stageStart_, held = stageEnd_ - keep;
    if (shift)
      for (unsigned c = 0; c < chain_.inputs(); ++c) {
        float* plane = stage_.data() + std::size_t(c) * (kStageFrames + 4);
        std::memmove(plane, plane + shift, held * sizeof(float));
      }
    stageStart_ = keep;
    frames = static_cast<unsigned>(std::min<uint64_t>(frames, kStageFrames - held));
  }
  const uint64_t generation = feeder_.generation();
  const unsigned inputs = chain_.inputs();
  unsigned done = 0;
  while (done < frames) {
    PlayChunk* chunk = feeder_.ring().front();
    if (!chunk) break;
    if (chunk->generation != generation) {  // left over from before a seek
      feeder_.ring().pop();
      offset_ = 0;
      continue;
    }
    if (chunk->generation != generation_) {
      if (!readyFor(generation)) break;
      newGeneration(*chunk);
    }
    seeking_.store(false, std::memory_order_relaxed);
    if (chunk->end) {
      ended_ = true;
      break;
    }
    const unsigned n = std::min(frames - done, chunk->frames - offset_);
    const std::size_t at = stageEnd_ - stageStart_ + done;
    for (unsigned c = 0; c < inputs; ++c)
      std::memcpy(stage_.data() + std::size_t(c) * (kStageFrames + 4) + at,
                  chunk->samples.data() + std::size_t(c) * PlayFeeder::kChunkFrames + offset_,
                  n * sizeof(float));
    std::memcpy(gains_.data() + done, chunk->gains.data() + offset_, n * sizeof(float));
    done += n;
    offset_ += n;
    if (offset_ == chunk->frames) {
      feeder_.ring().pop();
      offset_ = 0;
    }
  }
  if (done) {
    // The planes' room past the stage's end takes the quad's tail.
    chain_.shape(const_cast<float* const*>(stageAt(stageEnd_)), gains_.data(), done);
    stageEnd_ += done;
  }
  return done;
}

unsigned PlayEngine::render(Path& path, float* const* to, unsigned frames) noexcept {
  path.cursor = std::clamp(path.cursor, stageStart_, stageEnd_);
  const unsigned inputs = chain_.inputs();
  unsigned done = 0;
  Aud::Resampling::Resampler* resampler = path.band ? &bands_[path.band] : nullptr;
  // Offering a resampler only about what it needs keeps what it has taken
  // close to where it is heard.
  const double need = std::max(kBandDefs[path.band].top, std::fabs(playing_));
  while (done < frames) {
    const uint64_t avail = stageEnd_ - path.cursor;
    if (avail == 0 && !path.flushed) {
      if (pull(resampler ? kPullFrames : frames - done) == 0) {
        // At the end of the frames played, the resampler's last half a
        // filter is still in it: flushed, the last frames are heard too.
        if (!ended_ || !resampler) break;
        path.flushed = true;
        continue;
      }
      // A new generation may have come in with the pull: its stage.
      path.cursor = std::clamp(path.cursor, stageStart_, stageEnd_);
      continue;
    }
    if (path.flushed) {
      for (unsigned c = 0; c < inputs; ++c) renderPlanes_[c] = to[c] + done;
      done += static_cast<unsigned>(resampler->flush(renderPlanes_.data(), frames - done).produced);
      break;
    }
    if (!resampler) {
      const unsigned n = static_cast<unsigned>(std::min<uint64_t>(frames - done, avail));
      const float* const* from = stageAt(path.cursor);
      for (unsigned c = 0; c < inputs; ++c) std::memcpy(to[c] + done, from[c], n * sizeof(float));
      path.cursor += n;
      done += n;
      continue;
    }
    const auto give = static_cast<std::size_t>(
        std::min<double>(static_cast<double>(avail), std::ceil((frames - done) * need) + 8));
    for (unsigned c = 0; c < inputs; ++c) renderPlanes_[c] = to[c] + done;
    const Aud::Resampling::Result r =
        resampler->process(stageAt(path.cursor), give, renderPlanes_.data(), frames - done);
    path.cursor += r.consumed;
    done += static_cast<unsigned>(r.produced);
    if (r.consumed == 0 && r.produced == 0) break;
  }
  return done;
}

double PlayEngine::heardSpeed(const Path& path) const noexcept {
  const double ratio = path.band == 0 ? 0.0 : bands_[path.band].ratio();
  return ratio > 0.0 ? 1.0 / ratio : 1.0;
}

uint64_t PlayEngine::heardFrame(const Path& path) const noexcept {
  if (path.band == 0) return path.cursor;
  const uint64_t lag = bands_[path.band].latency();
  return path.cursor > genBase_ + lag ? path.cursor - lag : genBase_;
}

uint64_t PlayEngine::fileFrame(uint64_t stageFrame) const noexcept {
  const uint64_t moved = stageFrame - std::min(stageFrame, genBase_);
  if (genReverse_) return genFirst_ - std::min(genFirst_, moved);
  return std::min(genFirst_ + moved, feeder_.frames());
}

PlayEngine::Path PlayEngine::startPath(int band, uint64_t at, double speed) noexcept {
  Path p{band, at};
  if (band == 0) return p;
  Aud::Resampling::Resampler& r = bands_[band];
  restartAt(r, band, speed);
  // An output needs half a filter of input either side of its time: fed
  // from half before `at` to half after, and the outputs that stand before
  // `at` dropped, the resampler goes on from `at` with its full history.
  const uint64_t half = r.latency();
  p.cursor = std::max({stageStart_, genBase_, at > half ? at - half : 0});
  const uint64_t until = at + half;
  const uint64_t generation = generation_;
  while (stageEnd_ < until && pull(kPullFrames)) {
  }
  // A seek that came in with the pulls: the path starts cold at its frames.
  if (generation_ != generation) {
    restartAt(r, band, speed);
    p.cursor = stageStart_;
    return p;
  }
  while (p.cursor < std::min(until, stageEnd_)) {
    const Aud::Resampling::Result got = r.process(stageAt(p.cursor), std::min(until, stageEnd_) - p.cursor,
                                                  fadePlanes_.data(), chain_.maxFrames());
    p.cursor += got.consumed;
    if (got.consumed == 0 && got.produced == 0) break;
  }
  return p;
}

void PlayEngine::turn(double want) noexcept {
  const uint64_t from = fileFrame(heardFrame(active_));
  const double was = held_ ? want : heardSpeed(active_);
  goingBack_ = want < 0;
  reverse_.store(goingBack_, std::memory_order_relaxed);
  seeking_.store(true, std::memory_order_relaxed);
  feeder_.seek(from, goingBack_);
  clearStage();
  playing_ = want;
  active_.band = bandOf(want);
  active_.flushed = false;
  if (active_.band != 0) {
    // From the speed heard before the turn, as far as the band goes.
    restartAt(bands_[active_.band], active_.band, was);
    bands_[active_.band].setRatio(1.0 / std::fabs(want));
  }
  held_ = false;
  fadeInLeft_ = fadeInFrames_ = kTurnFrames;
}

// One change a period at most, and none while a fade plays: a fade ends in
// a few periods, and a change asked for meanwhile is taken after it.
void PlayEngine::steer(double want) noexcept {
  if (turnLeft_ || crossing_) return;
  if (want == 0.0) {
    if (!held_) {
      turnLeft_ = kTurnFrames;
      turnTo_ = 0.0;
    }
    return;
  }
  const bool back = want < 0;
  if (back != goingBack_) {
    if (held_) {
      turn(want);  // silent already: no fade out
    } else {
      turnLeft_ = kTurnFrames;
      turnTo_ = want;
    }
    return;
  }
  if (want == playing_ && !held_) return;
  const int band = bandOf(want);
  if (held_) {
    // From silence: at the speed asked for at once.
    active_ = startPath(band, heardFrame(active_), want);
    held_ = false;
    fadeInLeft_ = fadeInFrames_ = kTurnFrames;
  } else if (band != active_.band) {
    // The new band starts at the speed heard, or as near as it goes, and
    // glides from there.
    old_ = active_;
    active_ = startPath(band, heardFrame(old_), heardSpeed(old_));
    crossing_ = true;
    crossDone_ = 0;
  }
  if (band != 0) bands_[band].setRatio(1.0 / std::fabs(want));
  playing_ = want;
}

double PlayEngine::scrubSpeed() const noexcept {
  const double target = static_cast<double>(scrubTarget_.load(std::memory_order_relaxed));
  const double at = static_cast<double>(fileFrame(heardFrame(active_)));
  const double tau = scrubTau_.load(std::memory_order_relaxed) * rate_;
  // With tau under a period the sound gets there within the period.
  const double v = (target - at) / std::max(tau, static_cast<double>(chain_.maxFrames()));
  if (std::fabs(v) < 1.0 / kMaxSpeed) return 0.0;
  return std::clamp(v, -kMaxSpeed, kMaxSpeed);
}

void PlayEngine::meter(unsigned frames) noexcept {
  const unsigned quads = (frames + 3) / 4;
  for (unsigned o = 0; o < chain_.outputs(); ++o) {
    float peak = 0.0f;
    Aud::MixRender::PeakScan(outputPlanes_[o], quads, &peak);
    atomicMax(peaks_[o], peak);
  }
  if (loudness_.configured()) loudness_.addFrames(outputPlanes_.data(), frames);
}

void PlayEngine::account(double seconds, unsigned frames) noexcept {
  const double load = seconds * rate_ / frames;
  lastLoad_.store(load, std::memory_order_relaxed);
  atomicMax(maxLoad_, load);
  totalLoad_.store(totalLoad_.load(std::memory_order_relaxed) + load, std::memory_order_relaxed);
  periods_.fetch_add(1, std::memory_order_relaxed);
}

void PlayEngine::process(float* const* outputs, unsigned frames) noexcept {
  const double began = threadSeconds();
  cycles_.fetch_add(1, std::memory_order_relaxed);
  const unsigned outs = chain_.outputs();
  const unsigned inputs = chain_.inputs();
  frames = std::min(frames, chain_.maxFrames());
  // Acquire: start() primes the bands on the control thread before it sets running_.
  if (!running_.load(std::memory_order_acquire) || paused_.load(std::memory_order_relaxed) ||
      finished_.load(std::memory_order_relaxed)) {
    for (unsigned o = 0; o < outs; ++o) std::memset(outputs[o], 0, frames * sizeof(float));
    return;
  }
  if (!begun_) {
    // The direction and speed asked for before start, which the feeder was
    // started in.
    begun_ = true;
    goingBack_ = reverse_.load(std::memory_order_relaxed);
    playing_ = speed_.load(std::memory_order_acquire);
    active_.band = bandOf(playing_);
    if (active_.band) bands_[active_.band].setRatio(1.0 / std::fabs(playing_));
  }
  lastFrames_ = frames;
  if (const int64_t asked = stepAsked_.exchange(0, std::memory_order_acquire)) startStep(asked);
  // A speed asked for during a step takes over from it.
  if (stepLeft_ && speedAsks_.load(std::memory_order_acquire) != stepSerial_) stepLeft_ = 0;
  steer(scrubbing_.load(std::memory_order_acquire) ? scrubSpeed() : speed_.load(std::memory_order_acquire));
  unsigned got = held_ ? 0 : render(active_, inputPlanes_.data(), frames);
  for (unsigned c = 0; c < inputs; ++c) std::fill(inputPlanes_[c] + got, inputPlanes_[c] + frames, 0.0f);
  if (crossing_) {
    const unsigned old = render(old_, fadePlanes_.data(), frames);
    for (unsigned c = 0; c < inputs; ++c) std::fill(fadePlanes_[c] + old, fadePlanes_[c] + frames, 0.0f);
    const unsigned n = std::min(frames, kCrossFrames - crossDone_);
    for (unsigned c = 0; c < inputs; ++c) {
      float* in = inputPlanes_[c];
      const float* from = fadePlanes_[c];
      for (unsigned i = 0; i < n; ++i) {
        const float g = static_cast<float>(crossDone_ + i) / kCrossFrames;
        in[i] = from[i] + g * (in[i] - from[i]);
      }
    }
    crossDone_ += n;
    crossing_ = crossDone_ < kCrossFrames;
    got = std::max(got, old);
  }
  if (turnLeft_) {
    const unsigned n = std::min(frames, turnLeft_);
    for (unsigned c = 0; c < inputs; ++c) {
      float* in = inputPlanes_[c];
      for (unsigned i = 0; i < n; ++i) in[i] *= static_cast<float>(turnLeft_ - i) / kTurnFrames;
      std::fill(in + n, in + frames, 0.0f);
    }
    turnLeft_ -= n;
    if (turnLeft_ == 0) {
      if (turnTo_ == 0.0)
        held_ = true;
      else
        turn(turnTo_);
    }
  } else if (fadeInLeft_ && got) {
    const unsigned n = std::min(got, fadeInLeft_);
    for (unsigned c = 0; c < inputs; ++c)
      for (unsigned i = 0; i < n; ++i)
        inputPlanes_[c][i] *= static_cast<float>(fadeInFrames_ - fadeInLeft_ + i) / fadeInFrames_;
    fadeInLeft_ -= n;
  }
  bool stepEnds = false;  // the silence past a step is no underrun
  if (stepLeft_ && got) {
    // The step's last frames fade out as its first faded in; then silence.
    const unsigned n = static_cast<unsigned>(std::min<uint64_t>(got, stepLeft_));
    for (unsigned c = 0; c < inputs; ++c) {
      float* in = inputPlanes_[c];
      for (unsigned i = 0; i < n; ++i) {
        const uint64_t left = stepLeft_ - i;
        if (left <= fadeInFrames_) in[i] *= static_cast<float>(left - 1) / fadeInFrames_;
      }
      std::fill(in + n, in + frames, 0.0f);
    }
    stepLeft_ -= n;
    active_.cursor -= got - n;  // a step plays at 1x: the frames past it are heard next
    got = n;
    stepEnds = stepLeft_ == 0;
    if (stepEnds) paused_.store(true, std::memory_order_relaxed);
  }
  if (got < frames && ended_) {
    // What a resampler holds of the end is not played: the end is reached.
    position_.store(fileFrame(stageEnd_), std::memory_order_relaxed);
    finished_.store(true, std::memory_order_release);
  }
  if (got < frames && !ended_ && !held_ && !stepEnds && !seeking_.load(std::memory_order_relaxed))
    underruns_.fetch_add(1, std::memory_order_relaxed);
  if (got && !ended_) position_.store(fileFrame(heardFrame(active_)), std::memory_order_relaxed);
  heard_.store(held_ ? 0.0 : playing_, std::memory_order_relaxed);
  chain_.route(inputPlanes_.data(), outputPlanes_.data(), frames);
  meter(frames);
  for (unsigned o = 0; o < outs; ++o) std::memcpy(outputs[o], outputPlanes_[o], frames * sizeof(float));
  account(threadSeconds() - began, frames);
}

}  // namespace tonebits::engine
