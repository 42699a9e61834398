// Gated statistics of block loudness in fixed memory. Internal to the
// library: the meter keeps one for its 400 ms blocks (integrated loudness)
// and one for its 3 s blocks (loudness range).
//
// Blocks louder than the absolute gate (-70 LUFS) fall in bins 0.01 LU wide
// from -70 to +30 LUFS (louder ones in the last bin). Each bin keeps its
// count and the sum of its blocks' energies, so a mean over whole bins is
// exact; only the bin the relative gate falls in is taken or left whole, by
// whether its own mean energy passes the gate. Two Fenwick trees over the
// bins answer "sum below bin b" and "first bin holding the k-th block" in
// about 14 steps, so the meter can publish fresh results every 100 ms of an
// arbitrarily long programme.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/OS.h"

namespace Aud::Loudness::detail {

class GatedHistogram {
 public:
  static constexpr std::size_t kBins = 10000;
  static constexpr double kLowest = -70.0;   // LUFS, the absolute gate
  static constexpr double kBinWidth = 0.01;  // LU

  GatedHistogram();
  void clear() noexcept;
  // Adds a block of this mean energy (weighted mean square); ignored at or
  // below the absolute gate.
  void add(double energy) noexcept;
  // The mean energy of the blocks within relativeGateLU of the mean of all
  // blocks above the absolute gate; 0.0 with no such block.
  double gatedMeanEnergy(double relativeGateLU) const noexcept;
  // The loudness range: the loudness at the 95th minus that at the 10th
  // percentile of the blocks passing the relative gate; 0.0 with none.
  double percentileRange(double relativeGateLU, double low, double high) const noexcept;

 private:
  template <class T>
  using Vec = std::vector<T, StdAllocator<T>>;
  // The first bin that passes a gate of threshold energy.
  std::size_t firstPassing(double threshold) const noexcept;
  double energyBelow(std::size_t bin) const noexcept;
  uint64_t countBelow(std::size_t bin) const noexcept;
  // The bin holding the block of this rank (0-based, in loudness order).
  std::size_t binOfRank(uint64_t rank) const noexcept;

  Vec<uint64_t> count_, countTree_;
  Vec<double> energy_, energyTree_;
  uint64_t total_ = 0;
  double totalEnergy_ = 0.0;
};

// Loudness in LUFS of a weighted mean square; minus infinity for 0.
double loudnessOf(double energy) noexcept;
double energyOf(double loudness) noexcept;

}  // namespace Aud::Loudness::detail
