// Reading and decoding a 60 s 48 kHz stereo 24-bit WAVE file through the
// tool's file layer (libsndfile's raw reads, the interleaver, the
// conversions to float), against the baseline of the hand-written reader it
// replaced: fread of whole frames after the header, the same interleaver and
// conversions. Both read the same file in the same run, warm in the cache;
// run with --benchmark_enable_random_interleaving=true --benchmark_repetitions=8
// so that neither always runs second on a shared machine.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "files/AudioIO.h"
#include "tonebits/foundation/Aud__SampleConversion.h"

namespace {

constexpr unsigned kRate = 48000, kChannels = 2, kSeconds = 60;
constexpr std::size_t kFrames = std::size_t(kRate) * kSeconds;
constexpr long kHeaderBytes = 44;

struct FileCloser {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

void put(std::FILE* f, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) std::fputc(int((v >> (8 * i)) & 0xFF), f);
}

const std::string& testFile() {
  static const std::string path = [] {
    std::string p = "/tmp/tonebits-bench-files-" + std::to_string(::getpid()) + ".wav";
    FilePtr f(std::fopen(p.c_str(), "wb"));
    const uint32_t data = uint32_t(kFrames * kChannels * 3);
    std::fputs("RIFF", f.get());
    put(f.get(), 36 + data, 4);
    std::fputs("WAVEfmt ", f.get());
    put(f.get(), 16, 4);
    put(f.get(), 1, 2);
    put(f.get(), kChannels, 2);
    put(f.get(), kRate, 4);
    put(f.get(), kRate * kChannels * 3, 4);
    put(f.get(), kChannels * 3, 2);
    put(f.get(), 24, 2);
    std::fputs("data", f.get());
    put(f.get(), data, 4);
    std::mt19937 random(7);
    std::vector<unsigned char> bytes(data);
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    std::fwrite(bytes.data(), 1, bytes.size(), f.get());
    return p;
  }();
  return path;
}

void BM_HandWrittenReaderBaseline(benchmark::State& state) {
  const std::string& path = testFile();
  const Aud::Metadata format(1, kChannels, kRate, Aud::kSampleTypeInt24);
  AudioInterleaver interleaver;
  interleaver.setAudioFormat(format);
  Kv::Ptr<iMemHolder> bytes(new ByteBufferImpl(tonebits::files::kBlockFrames * kChannels * 3));
  Aud::StreamBufferList list;
  tonebits::files::PlanarBlock block(kChannels, tonebits::files::kBlockFrames);
  for (auto _ : state) {
    FilePtr f(std::fopen(path.c_str(), "rb"));
    std::fseek(f.get(), kHeaderBytes, SEEK_SET);
    for (std::size_t got;
         (got = std::fread(bytes->getBuffer(), kChannels * 3, tonebits::files::kBlockFrames, f.get())) > 0;) {
      bytes->setUsed(got * kChannels * 3);
      interleaver.deinterleaveAudio(bytes, list);
      for (unsigned c = 0; c < kChannels; ++c)
        Aud::convertToFloat(list.sampleType, list.buffers[c].getBuffer(), block.channel(c), got);
    }
    benchmark::DoNotOptimize(block.channel(0)[0]);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kFrames));
}

void BM_FileLayer(benchmark::State& state) {
  const std::string& path = testFile();
  tonebits::files::PlanarBlock block(kChannels, tonebits::files::kBlockFrames);
  for (auto _ : state) {
    tonebits::files::PlanarReader reader(path, false);
    while (reader.read(block) > 0) {
    }
    benchmark::DoNotOptimize(block.channel(0)[0]);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kFrames));
}

BENCHMARK(BM_HandWrittenReaderBaseline)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FileLayer)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::remove(testFile().c_str());
  return 0;
}
