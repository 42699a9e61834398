// Resamples mono raw float samples from standard input to standard output:
// resample_raw NUM DEN fast|mastering [direct|two-stage], NUM / DEN output
// frames per input frame. The quality comparison with sox
// reads the library's output here, in float, without the rounding of a
// 24-bit file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tonebits/resampling/Aud__Resampler.h"

int main(int argc, char** argv) {
  namespace rs = Aud::Resampling;
  if (argc != 4 && argc != 5) return 2;
  const rs::Config c{
      .channels = 1,
      .ratio = {std::strtoull(argv[1], nullptr, 10), std::strtoull(argv[2], nullptr, 10)},
      .quality = std::strcmp(argv[3], "fast") == 0 ? rs::eFast : rs::eMastering,
      .engine = argc == 5 && std::strcmp(argv[4], "two-stage") == 0 ? rs::eTwoStage : rs::eDirect};
  rs::Resampler r;
  if (r.configure(c) != Aud::sSuccess) return 2;
  std::vector<float> in, block(1 << 14), out(1 << 16);
  float* outs[] = {out.data()};
  for (std::size_t n; (n = std::fread(block.data(), sizeof(float), block.size(), stdin)) > 0;)
    in.insert(in.end(), block.begin(), block.begin() + n);
  const float* ins[] = {in.data()};
  for (std::size_t at = 0;;) {
    const rs::Result got =
        at < in.size() ? r.process(ins, in.size() - at, outs, out.size()) : r.flush(outs, out.size());
    ins[0] += got.consumed;
    at += got.consumed;
    std::fwrite(out.data(), sizeof(float), got.produced, stdout);
    if (at == in.size() && got.consumed == 0 && got.produced < out.size()) break;
  }
  return 0;
}
