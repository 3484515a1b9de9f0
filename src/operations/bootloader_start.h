// Asking a running application to start the ISP bootloader: the host's command text, with its
// escapes, goes to the application at the application's baud rate, and the application answers
// "." before it jumps.
//
// Command text, read left to right: ordinary characters collect in a pending store and go out
// when an escape or the end of the text flushes them. Escapes, each followed by two hex digits XX:
//   $XX  flush, then wait XX x 100 ms
//   %XX  the byte XX joins the pending bytes
//   &00  flush, then discard what has been received
//   &01  flush, then check echoes (the initial state): every byte sent must come back
//   &02  flush, then stop checking echoes
//   &03  flush, then send a break
//   &XX  (other) flush only
// An escape character with fewer than two characters after it ends the text there; "$" and "&"
// still flush, "%" adds nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace korrin {

struct session;

// The store holds 100 bytes; a longer run between two flushes is sent in pieces of 100.
constexpr size_t start_pending_capacity = 100;

// A failure's status code and detail text; code 1 when all went well.
struct start_outcome {
    int code;
    const char* detail;
};

// Interprets and sends text (null counts as empty). per_char: every byte is written on its own
// and, while echoes are checked, its echo read before the next.
start_outcome send_start_command(session& s, const char* text, int per_char);

// Reads the application's one-byte confirmation, which must be ".".
start_outcome read_start_confirmation(session& s);

} // namespace korrin

namespace korrin {} // namespace korrin
