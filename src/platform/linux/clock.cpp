#include "platform/clock.h"

#include <cerrno>
#include <ctime>

namespace korrin {

namespace {
sleep_observer observer = nullptr;
}

void set_sleep_observer(sleep_observer new_observer) { observer = new_observer; }

void sleep_ms(uint32_t ms) {
    if (observer)
        observer(ms);
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

uint64_t monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

} // namespace korrin
