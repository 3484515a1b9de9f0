// Pieces every transport shares: the last-error text, the push-back store, and the rules for the
// short and long timeouts. The store and the timeouts live in the library settings, so they
// survive a change of transport.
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

// The push-back store: 32 bytes, last stored, first delivered.
void pushback_clear();
int pushback_count();
int pushback_push(int byte); // 0 when full
// Moves up to count bytes into buf, most recently stored first; returns how many.
int pushback_take(uint8_t* buf, int count);

constexpr uint32_t min_short_timeout_ms = 4000;
constexpr uint32_t min_long_timeout_ms = 15000;
constexpr uint32_t default_short_timeout_ms = 4000;
constexpr uint32_t default_long_timeout_ms = 60000;
// Timeouts are later handed to set_timeouts as int.
constexpr uint32_t max_timeout_ms = INT32_MAX;

// Store the timeout within its bounds and log the value stored. Putting the short timeout in
// force on an open link is the transport's part.
void store_short_timeout(unsigned ms);
void store_long_timeout(unsigned ms);

// Puts read_ms/write_ms in force through set_timeouts and logs "timeouts set to <what>"; on
// failure logs and keeps "SetCommTimeouts failed (<what>)" in error.
int use_timeouts(int (*set_timeouts)(int, int), uint32_t read_ms, uint32_t write_ms,
                 const char* what, error_text& error);

// Sets the error text and writes the same text as one log line.
void fail_with_log(error_text& error, const char* text);

// The transports behind the table.
extern const transport_ops serial_transport_ops;
extern const transport_ops probe_transport_ops_a;
extern const transport_ops probe_transport_ops_b;

} // namespace korrin
