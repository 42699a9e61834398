#include "engine/PlayFeeder.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>

namespace tonebits::engine {

namespace {

std::vector<PlayChunk> makeSlots(unsigned channels) {
  std::vector<PlayChunk> slots(PlayFeeder::kChunks);
  for (PlayChunk& s : slots) {
    s.samples.assign(std::size_t(channels) * PlayFeeder::kChunkFrames, 0.0f);
    s.gains.assign(PlayFeeder::kChunkFrames, 1.0f);
  }
  return slots;
}

unsigned channelsOf(const std::vector<std::unique_ptr<files::RateSource>>& sources) {
  unsigned n = 0;
  for (const auto& r : sources) n += r->channels();
  return n;
}

// The feeder polls: the callback may not wake anyone, and a ring a quarter
// of a second deep needs no faster refill than this.
void nap() { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }

}  // namespace

PlayFeeder::PlayFeeder(std::vector<std::unique_ptr<files::RateSource>> sources,
                       const Aud::DynamicLevelControl::Store* automation, bool loop,
                       std::chrono::milliseconds readDelay)
    : sources_(std::move(sources)),
      automation_(automation),
      loop_(loop),
      readDelay_(readDelay),
      channels_(channelsOf(sources_)),
      ring_(makeSlots(channelsOf(sources_))) {
  rate_ = sources_.front()->sampleRate();
  for (const auto& r : sources_) {
    frames_ = std::max(frames_, r->frames());
    blocks_.push_back(std::make_unique<files::PlanarBlock>(r->channels(), kChunkFrames));
  }
}

PlayFeeder::~PlayFeeder() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

void PlayFeeder::start(uint64_t firstFrame) {
  restart(std::min(firstFrame, frames_));
  thread_ = std::thread([this] { loop(); });
  while (ring_.filled() < ring_.capacity() && !ended_.load()) nap();
}

void PlayFeeder::seek(uint64_t frame) {
  seekFrame_.store(std::min(frame, frames_), std::memory_order_relaxed);
  requested_.fetch_add(1, std::memory_order_acq_rel);
}

std::string PlayFeeder::error() const {
  std::lock_guard<std::mutex> hold(errorLock_);
  return error_;
}

// Forwards from frame, as `process` configures at its start.
void PlayFeeder::restart(uint64_t frame) {
  position_ = frame;
  for (const auto& s : sources_) s->seek(frame);
  ended_.store(false);
  if (automation_) levels_.configureForwards(automation_, rate_, static_cast<double>(frame) / rate_);
}

void PlayFeeder::fill(PlayChunk& chunk, uint64_t generation) {
  if (position_ >= frames_ && loop_ && frames_ > 0) restart(0);  // a seek past the end
  chunk.generation = generation;
  chunk.firstFrame = position_;
  chunk.end = position_ >= frames_;
  chunk.frames =
      static_cast<unsigned>(std::min<uint64_t>(kChunkFrames, frames_ - std::min(position_, frames_)));
  if (chunk.end) return;
  if (readDelay_.count()) std::this_thread::sleep_for(readDelay_);
  unsigned channel = 0;
  for (std::size_t k = 0; k < sources_.size(); ++k) {
    files::PlanarBlock& block = *blocks_[k];
    const std::size_t got =
        position_ < sources_[k]->frames() ? sources_[k]->readAt(position_, block, chunk.frames) : 0;
    for (unsigned c = 0; c < block.channels(); ++c, ++channel) {
      float* to = chunk.samples.data() + std::size_t(channel) * kChunkFrames;
      std::memcpy(to, block.channel(c), got * sizeof(float));
      std::fill(to + got, to + chunk.frames, 0.0f);
    }
  }
  if (automation_) {
    std::fill(chunk.gains.begin(), chunk.gains.begin() + chunk.frames, 1.0f);
    levels_.apply(chunk.gains.data(), chunk.frames);  // 1 x level is the level itself
  }
  position_ += chunk.frames;
  if (position_ >= frames_ && loop_) restart(0);
}

void PlayFeeder::loop() {
  uint64_t generation = requested_.load(std::memory_order_acquire);
  while (!stop_.load(std::memory_order_relaxed)) {
    const uint64_t wanted = requested_.load(std::memory_order_acquire);
    if (wanted != generation) {
      generation = wanted;
      restart(seekFrame_.load(std::memory_order_relaxed));
    }
    PlayChunk* chunk = ended_.load() ? nullptr : ring_.acquire();
    if (!chunk) {
      nap();
      continue;
    }
    try {
      fill(*chunk, generation);
    } catch (const std::exception& e) {
      std::lock_guard<std::mutex> hold(errorLock_);
      error_ = e.what();
      chunk->frames = 0;
      chunk->end = true;
    }
    ended_.store(chunk->end);
    ring_.publish();
  }
}

}  // namespace tonebits::engine
