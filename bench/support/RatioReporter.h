// A console reporter that keeps each run's "ns/sample" counter and prints
// the ratios a benchmark program asks for after all runs, so that every
// ratio compares two runs of the same process on the same machine state.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tonebits/foundation/Aud__Simd.h"

namespace tbbench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred && r.counters.count("ns/sample"))
        nsPerSample_[r.benchmark_name()] = r.counters.at("ns/sample");
    ConsoleReporter::ReportRuns(runs);
  }
  void heading() const { std::printf("\nRatios (time per sample, first / second; below 1 is faster):\n"); }
  // Prints a's time per sample over b's; nothing when either did not run.
  void ratio(const std::string& what, const std::string& a, const std::string& b) const {
    const auto ia = nsPerSample_.find(a), ib = nsPerSample_.find(b);
    if (ia == nsPerSample_.end() || ib == nsPerSample_.end()) return;
    std::printf("  %-62s %7.3f ns / %7.3f ns = %6.2fx\n", what.c_str(), ia->second, ib->second,
                ia->second / ib->second);
  }

 private:
  std::map<std::string, double> nsPerSample_;
};

// Runs every benchmark through a RatioReporter, then printRatios(reporter).
// --simd=scalar|sse2|avx2|avx512 runs every kernel at that level (at most
// the CPU's best), so that one machine can measure what a lesser CPU's
// dispatch would choose.
template <class PrintRatios>
int runWithRatios(int argc, char** argv, PrintRatios printRatios) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--simd=", 7) != 0) {
      argv[kept++] = argv[i];
      continue;
    }
    int asked = -1;
    for (int level = Aud::Simd::eScalar; level <= Aud::Simd::eAVX512; ++level)
      if (std::strcmp(argv[i] + 7, Aud::Simd::levelName(Aud::Simd::eLevel(level))) == 0) asked = level;
    if (asked < 0) {
      std::fprintf(stderr, "%s: --simd takes scalar, sse2, avx2 or avx512\n", argv[0]);
      return 2;
    }
    std::printf("kernels at %s\n", Aud::Simd::levelName(Aud::Simd::setActiveLevel(Aud::Simd::eLevel(asked))));
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.heading();
  printRatios(reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace tbbench
