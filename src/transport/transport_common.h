// Pieces every backend shares: the last-error text and the bounds of the short and long
// time-outs. The time-outs live in the link, so they survive a change of backend.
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

// Sets the error text and writes the same text as one log line.
void fail_with_log(error_text& error, const char* text);

} // namespace korrin
