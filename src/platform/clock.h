// The one clock and the one wait of the library. Every delay the library makes goes through
// sleep_ms, so tests can see the waits and benchmarks can account for them.
#pragma once

#include <cstdint>

namespace korrin {

void sleep_ms(uint32_t ms);

// Milliseconds from an arbitrary fixed point; never goes backwards.
uint64_t monotonic_ms();

// Tests may watch the waits: the observer is called with every wait before it happens.
using sleep_observer = void (*)(uint32_t ms);
void set_sleep_observer(sleep_observer observer);

} // namespace korrin
