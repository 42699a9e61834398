// The fuzzers' view of their input: values taken from the front, zeros once
// the bytes run out, so that every input is a whole case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tbfuzz {

struct Bytes {
  const uint8_t* p;
  size_t n;
  template <class T>
  T take() {
    T v{};
    const size_t k = n < sizeof(T) ? n : sizeof(T);
    std::memcpy(&v, p, k);
    p += k;
    n -= k;
    return v;
  }
};

}  // namespace tbfuzz
