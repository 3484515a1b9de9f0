// Pieces every backend shares: the last-error text and the rules for the short and long
// timeouts. The timeouts live in the link, so they survive a change of backend.
#pragma once

#include <array>
#include <cstdint>

#include "transport/transport.h"

namespace korrin {

// The reason for a transport's last failure: at most 255 characters and a NUL.
struct error_text {
    std::array<char, 256> text{};

    void clear() { text[0] = '\0'; }
    const char* c_str() const { return text.data(); }
};

// Replaces the text, cut to fit.
void set_error_text(error_text& error, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

constexpr uint32_t min_short_timeout_ms = 4000;
constexpr uint32_t min_long_timeout_ms = 15000;
constexpr uint32_t default_short_timeout_ms = 4000;
constexpr uint32_t default_long_timeout_ms = 60000;
// Timeouts are later handed to set_timeouts as int.
constexpr uint32_t max_timeout_ms = INT32_MAX;

// Store the timeout within its bounds and log the value stored. Putting the short timeout in
// force on an open link is the transport's part.
void store_short_timeout(transport_link& link, unsigned ms);
void store_long_timeout(transport_link& link, unsigned ms);

// Puts read_ms/write_ms in force through set_timeouts and logs "timeouts set to <what>"; on
// failure logs and keeps "SetCommTimeouts failed (<what>)" in error.
int use_timeouts(transport_link& link, int (*set_timeouts)(transport_link&, int, int),
                 uint32_t read_ms, uint32_t write_ms, const char* what, error_text& error);

// Sets the error text and writes the same text as one log line.
void fail_with_log(error_text& error, const char* text);

// The backends.
extern const backend_ops serial_backend;
extern const backend_ops probe_backend;

} // namespace korrin
