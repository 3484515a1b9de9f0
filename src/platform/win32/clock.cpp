#include "platform/clock.h"

#include <windows.h>

namespace korrin {

namespace {
sleep_observer observer = nullptr;
}

void set_sleep_observer(sleep_observer new_observer) {
    observer = new_observer;
}

void sleep_ms(uint32_t ms) {
    if (observer)
        observer(ms);
    Sleep(ms);
}

// GetTickCount64 does not wrap after 49 days as the 32-bit tick count does.
uint64_t monotonic_ms() {
    return GetTickCount64();
}

} // namespace korrin
