// The clock of the fuzz build: waits take no time, they only move a counted clock on. Looking at
// the clock moves it on too, a millisecond every few looks, so that a loop that waits for a
// deadline without waiting in between still ends, and one with no time at all still runs once.
#include "platform/clock.h"

namespace korrin {

namespace {
sleep_observer observer = nullptr;
uint64_t now_ms = 0;
unsigned looks = 0;
constexpr unsigned looks_per_ms = 8;
} // namespace

void set_sleep_observer(sleep_observer new_observer) {
    observer = new_observer;
}

void sleep_ms(uint32_t ms) {
    if (observer)
        observer(ms);
    now_ms += ms;
}

uint64_t monotonic_ms() {
    if (++looks % looks_per_ms == 0)
        ++now_ms;
    return now_ms;
}

} // namespace korrin
