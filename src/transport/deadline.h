// Waits with a bound, in two shapes. A deadline is a point on the monotonic clock that a loop
// runs up to; a timeout_scope puts other time-outs in force on the link for as long as it lives
// and gives back the ones in force before, on every way out of the scope.
#pragma once

#include <cstdint>

#include "platform/clock.h"
#include "transport/link.h"

namespace korrin {

class deadline {
public:
    explicit deadline(uint64_t ms) : start_(monotonic_ms()), ms_(ms) {}

    // True once more than the given milliseconds have gone by since it was made.
    bool passed() const { return monotonic_ms() - start_ > ms_; }

private:
    uint64_t start_;
    uint64_t ms_;
};

class timeout_scope {
public:
    // The read time-out becomes read_ms; the write time-out stays.
    timeout_scope(transport_link& link, int read_ms) : timeout_scope(link, read_ms, -1, true) {}
    timeout_scope(transport_link& link, int read_ms, int write_ms)
        : timeout_scope(link, read_ms, write_ms, false) {}
    ~timeout_scope() { link_.set_timeouts(read_before_, write_before_); }
    timeout_scope(const timeout_scope&) = delete;
    timeout_scope& operator=(const timeout_scope&) = delete;

    // The read time-out in force when the scope began.
    int read_before() const { return read_before_; }

private:
    timeout_scope(transport_link& link, int read_ms, int write_ms, bool keep_write) : link_(link) {
        link_.get_timeouts(&read_before_, &write_before_);
        link_.set_timeouts(read_ms, keep_write ? write_before_ : write_ms);
    }

    transport_link& link_;
    int read_before_ = 0;
    int write_before_ = 0;
};

} // namespace korrin
