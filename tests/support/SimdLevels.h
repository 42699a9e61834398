// Runs a test body once at every instruction-set level this CPU supports,
// scalar reference first, and restores the level the test found.
#pragma once

#include "tonebits/foundation/Aud__Simd.h"

namespace tbtest {

class EveryLevel {
 public:
  EveryLevel() = default;
  EveryLevel(const EveryLevel&) = delete;
  EveryLevel& operator=(const EveryLevel&) = delete;
  ~EveryLevel() { Aud::Simd::setActiveLevel(saved_); }

  // body(Aud::Simd::eLevel) runs with that level active.
  template <class F>
  void run(F&& body) {
    for (int l = Aud::Simd::eScalar; l <= Aud::Simd::supportedLevel(); ++l) {
      const auto level = static_cast<Aud::Simd::eLevel>(l);
      Aud::Simd::setActiveLevel(level);
      body(level);
    }
  }

 private:
  Aud::Simd::eLevel saved_ = Aud::Simd::activeLevel();
};

}  // namespace tbtest
