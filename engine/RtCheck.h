// Counts what a real-time thread must never do, through the host's
// observers: allocations (the host allocator's and the tool's own operator
// new) and lock acquisitions made inside the audio callback after its first
// period, and the periods that ended with denormals kept, where a decaying
// filter tail would run many times slower. For tests: `tonebits play
// --rt-check` reports the counts at exit.
#pragma once

#include <cstdint>

namespace tonebits::engine::rtcheck {

// Installs the observers; before any audio thread starts.
void install();
// Bracket one run of the callback, on its thread.
void enterCallback() noexcept;
void leaveCallback() noexcept;

uint64_t allocations();
uint64_t locks();
uint64_t denormalPeriods();

}  // namespace tonebits::engine::rtcheck
