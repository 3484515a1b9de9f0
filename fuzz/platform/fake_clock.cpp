// The clock of the fuzz build: waits take no time, they only move a counted clock on. Every look
// at the clock moves it on by a millisecond too, so a loop that waits for a deadline without
// waiting in between still ends.
#include "platform/clock.h"

namespace korrin {

namespace {
sleep_observer observer = nullptr;
uint64_t now_ms = 0;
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
    return ++now_ms;
}

} // namespace korrin
