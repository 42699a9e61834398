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

void PlayFeeder::start(uint64_t firstFrame, bool reverse) {
  restart(std::min(firstFrame, frames_), reverse);
  thread_ = std::thread([this] { loop(); });
  while (ring_.filled() < ring_.capacity() && !ended_.load()) nap();
}

void PlayFeeder::seek(uint64_t frame, bool reverse) noexcept {
  seekTarget_.store(std::min(frame, frames_) * 2 + (reverse ? 1 : 0), std::memory_order_relaxed);
  requested_.fetch_add(1, std::memory_order_acq_rel);
}

std::string PlayFeeder::error() const {
  std::lock_guard<std::mutex> hold(errorLock_);
  return error_;
}

std::exception_ptr PlayFeeder::failure() const {
  std::lock_guard<std::mutex> hold(errorLock_);
  return failure_;
}

// From frame in the direction asked, as `process` configures at its start
// (in reverse, `process` starts at the end of the file).
void PlayFeeder::restart(uint64_t frame, bool reverse) {
  position_ = frame;
  reverse_ = reverse;
  if (!reverse)
    for (const auto& s : sources_) s->seek(frame);
  ended_.store(false);
  if (!automation_) return;
  if (reverse)
    levels_.configureReverse(automation_, rate_, static_cast<double>(frame) / rate_);
  else
    levels_.configureForwards(automation_, rate_, static_cast<double>(frame) / rate_);
}

void PlayFeeder::fill(PlayChunk& chunk, uint64_t generation) {
  // A seek to the end of a loop, or to the start of one played backwards.
  if (loop_ && frames_ > 0 && (reverse_ ? position_ == 0 : position_ >= frames_))
    restart(reverse_ ? frames_ : 0, reverse_);
  chunk.generation = generation;
  chunk.firstFrame = position_;
  chunk.reverse = reverse_;
  const uint64_t left = reverse_ ? position_ : frames_ - std::min(position_, frames_);
  chunk.end = left == 0;
  chunk.frames = static_cast<unsigned>(std::min<uint64_t>(kChunkFrames, left));
  if (chunk.end) return;
  if (readDelay_.count()) std::this_thread::sleep_for(readDelay_);
  reverse_ ? readReverse(chunk) : readForwards(chunk);
  if (automation_) {
    std::fill(chunk.gains.begin(), chunk.gains.begin() + chunk.frames, 1.0f);
    levels_.apply(chunk.gains.data(), chunk.frames);  // 1 x level is the level itself
  }
  if (reverse_) {
    position_ -= chunk.frames;
    if (position_ == 0 && loop_) restart(frames_, true);
  } else {
    position_ += chunk.frames;
    if (position_ >= frames_ && loop_) restart(0, false);
  }
}

void PlayFeeder::readForwards(PlayChunk& chunk) {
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
}

// The frames [position - frames, position) read forwards, each source from a
// seek (a read must follow the last one), and turned round; a source shorter
// than position is silent past its end.
void PlayFeeder::readReverse(PlayChunk& chunk) {
  const uint64_t from = position_ - chunk.frames;
  unsigned channel = 0;
  for (std::size_t k = 0; k < sources_.size(); ++k) {
    files::PlanarBlock& block = *blocks_[k];
    files::RateSource& source = *sources_[k];
    const uint64_t until = std::min(position_, source.frames());
    std::size_t got = 0;
    if (until > from) {
      source.seek(from);
      got = source.readAt(from, block, static_cast<std::size_t>(until - from));
    }
    for (unsigned c = 0; c < block.channels(); ++c, ++channel) {
      float* to = chunk.samples.data() + std::size_t(channel) * kChunkFrames;
      // Frames from got on stand past the source's end: silence, heard first.
      const std::size_t silent = chunk.frames - got;
      std::fill(to, to + silent, 0.0f);
      std::reverse_copy(block.channel(c), block.channel(c) + got, to + silent);
    }
  }
}

void PlayFeeder::loop() {
  uint64_t generation = requested_.load(std::memory_order_acquire);
  while (!stop_.load(std::memory_order_relaxed)) {
    const uint64_t wanted = requested_.load(std::memory_order_acquire);
    if (wanted != generation) {
      generation = wanted;
      const uint64_t target = seekTarget_.load(std::memory_order_relaxed);
      restart(target / 2, (target & 1) != 0);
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
      failure_ = std::current_exception();
      chunk->frames = 0;
      chunk->end = true;
    }
    ended_.store(chunk->end);
    ring_.publish();
  }
}

}  // namespace tonebits::engine
