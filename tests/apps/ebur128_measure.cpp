// The loudness of a sound file as libebur128 measures it, for the tool's
// end-to-end tests: an independent implementation read through libsndfile.
//
//   ebur128_measure FILE [--dual-mono]
//
// prints {"integrated_lufs": I, "true_peak_dbtp": T, "sample_peak_dbfs": S}
// (null for -inf). --dual-mono measures a mono file as two identical
// channels.
#include <ebur128.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct Closer {
  void operator()(SNDFILE* f) const { sf_close(f); }
  void operator()(ebur128_state* s) const { ebur128_destroy(&s); }
};

void number(const char* key, double v, const char* after) {
  if (std::isfinite(v))
    std::printf("\"%s\": %.4f%s", key, v, after);
  else
    std::printf("\"%s\": null%s", key, after);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (argc == 3 && std::strcmp(argv[2], "--dual-mono") != 0) || argc > 3) {
    std::fprintf(stderr, "usage: ebur128_measure FILE [--dual-mono]\n");
    return 1;
  }
  SF_INFO info{};
  std::unique_ptr<SNDFILE, Closer> file(sf_open(argv[1], SFM_READ, &info));
  if (!file) {
    std::fprintf(stderr, "ebur128_measure: %s\n", sf_strerror(nullptr));
    return 2;
  }
  const unsigned channels = static_cast<unsigned>(info.channels);
  std::unique_ptr<ebur128_state, Closer> state(
      ebur128_init(channels, static_cast<unsigned long>(info.samplerate),
                   EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK));
  if (!state) return 2;
  if (argc == 3 && channels == 1) ebur128_set_channel(state.get(), 0, EBUR128_DUAL_MONO);
  std::vector<float> block(4096 * channels);
  for (sf_count_t n; (n = sf_readf_float(file.get(), block.data(), 4096)) > 0;)
    ebur128_add_frames_float(state.get(), block.data(), static_cast<std::size_t>(n));
  double integrated = 0.0, truePeak = 0.0, samplePeak = 0.0;
  ebur128_loudness_global(state.get(), &integrated);
  for (unsigned c = 0; c < channels; ++c) {
    double t = 0.0, s = 0.0;
    ebur128_true_peak(state.get(), c, &t);
    ebur128_sample_peak(state.get(), c, &s);
    truePeak = std::fmax(truePeak, t);
    samplePeak = std::fmax(samplePeak, s);
  }
  std::printf("{");
  number("integrated_lufs", integrated, ", ");
  number("true_peak_dbtp", 20.0 * std::log10(truePeak), ", ");
  number("sample_peak_dbfs", 20.0 * std::log10(samplePeak), "}\n");
  return 0;
}
