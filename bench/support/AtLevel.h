// A benchmark case at its own instruction-set level: the level active
// before it (the one --simd chose) comes back when the case ends.
#pragma once

#include "tonebits/foundation/Aud__Simd.h"

namespace bench_support {

class AtLevel {
 public:
  // Asks for level; a CPU without it runs at the best it has.
  explicit AtLevel(Aud::Simd::eLevel asked)
      : before_(Aud::Simd::activeLevel()), level_(Aud::Simd::setActiveLevel(asked)), asked_(asked) {}
  ~AtLevel() { Aud::Simd::setActiveLevel(before_); }
  AtLevel(const AtLevel&) = delete;
  AtLevel& operator=(const AtLevel&) = delete;

  bool ok() const { return level_ == asked_; }  // false: the CPU lacks the level asked for
  Aud::Simd::eLevel level() const { return level_; }

 private:
  Aud::Simd::eLevel before_, level_, asked_;
};

}  // namespace bench_support
