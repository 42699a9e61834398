// Symbol export for the tonebits library: the default visibility is hidden,
// and only what is marked TONEBITS_API is part of the library's interface.
#pragma once

#define TONEBITS_API __attribute__((visibility("default")))

// For explicit instantiation definitions of types declared TONEBITS_API by
// their `extern template`: clang takes the visibility from the definition,
// GCC from the declaration only (and rejects it on the definition).
#if defined(__clang__)
#define TONEBITS_API_INSTANTIATION TONEBITS_API
#else
#define TONEBITS_API_INSTANTIATION
#endif
