#include <algorithm>
#include <cmath>

#include "tonebits/loudness/Aud__LoudnessHistogram_internal.h"

namespace Aud::Loudness::detail {

double loudnessOf(double energy) noexcept {
  return energy > 0.0 ? -0.691 + 10.0 * std::log10(energy) : -HUGE_VAL;
}

double energyOf(double loudness) noexcept { return std::pow(10.0, (loudness + 0.691) / 10.0); }

namespace {

const double kGateEnergy = energyOf(GatedHistogram::kLowest);

std::size_t binOf(double energy) noexcept {
  const double bin = std::floor((loudnessOf(energy) - GatedHistogram::kLowest) / GatedHistogram::kBinWidth);
  return static_cast<std::size_t>(std::clamp(bin, 0.0, GatedHistogram::kBins - 1.0));
}

}  // namespace

GatedHistogram::GatedHistogram()
    : count_(kBins), countTree_(kBins + 1), energy_(kBins), energyTree_(kBins + 1) {}

void GatedHistogram::clear() noexcept {
  std::fill(count_.begin(), count_.end(), 0);
  std::fill(countTree_.begin(), countTree_.end(), 0);
  std::fill(energy_.begin(), energy_.end(), 0.0);
  std::fill(energyTree_.begin(), energyTree_.end(), 0.0);
  total_ = 0;
  totalEnergy_ = 0.0;
}

void GatedHistogram::add(double energy) noexcept {
  if (!(energy > kGateEnergy)) return;
  const std::size_t bin = binOf(energy);
  ++count_[bin];
  energy_[bin] += energy;
  ++total_;
  totalEnergy_ += energy;
  for (std::size_t i = bin + 1; i <= kBins; i += i & (~i + 1)) {
    ++countTree_[i];
    energyTree_[i] += energy;
  }
}

double GatedHistogram::energyBelow(std::size_t bin) const noexcept {
  double sum = 0.0;
  for (std::size_t i = bin; i > 0; i -= i & (~i + 1)) sum += energyTree_[i];
  return sum;
}

uint64_t GatedHistogram::countBelow(std::size_t bin) const noexcept {
  uint64_t sum = 0;
  for (std::size_t i = bin; i > 0; i -= i & (~i + 1)) sum += countTree_[i];
  return sum;
}

std::size_t GatedHistogram::binOfRank(uint64_t rank) const noexcept {
  std::size_t at = 0;
  std::size_t step = 1;
  while (step * 2 <= kBins) step *= 2;
  for (; step > 0; step /= 2) {
    if (at + step <= kBins && countTree_[at + step] <= rank) {
      at += step;
      rank -= countTree_[at];
    }
  }
  return std::min(at, kBins - 1);
}

std::size_t GatedHistogram::firstPassing(double threshold) const noexcept {
  if (!(threshold > kGateEnergy)) return 0;
  const std::size_t bin = binOf(threshold);
  const bool taken = count_[bin] > 0 && energy_[bin] / static_cast<double>(count_[bin]) >= threshold;
  return taken ? bin : bin + 1;
}

double GatedHistogram::gatedMeanEnergy(double relativeGateLU) const noexcept {
  if (total_ == 0) return 0.0;
  const double threshold = totalEnergy_ / static_cast<double>(total_) * std::pow(10.0, relativeGateLU / 10.0);
  const std::size_t first = firstPassing(threshold);
  const uint64_t n = total_ - countBelow(first);
  if (n == 0) return 0.0;
  return (totalEnergy_ - energyBelow(first)) / static_cast<double>(n);
}

double GatedHistogram::percentileRange(double relativeGateLU, double low, double high) const noexcept {
  if (total_ == 0) return 0.0;
  const double threshold = totalEnergy_ / static_cast<double>(total_) * std::pow(10.0, relativeGateLU / 10.0);
  const std::size_t first = firstPassing(threshold);
  const uint64_t below = countBelow(first);
  const uint64_t n = total_ - below;
  if (n == 0) return 0.0;
  const auto rankAt = [&](double p) {
    return below + static_cast<uint64_t>(static_cast<double>(n - 1) * p + 0.5);
  };
  return static_cast<double>(binOfRank(rankAt(high))) * kBinWidth -
         static_cast<double>(binOfRank(rankAt(low))) * kBinWidth;
}

}  // namespace Aud::Loudness::detail
