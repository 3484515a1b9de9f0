// How lines pass between host and bootloader on this connection, settled at connect, and how
// hard the synchronisation tries.
#pragma once

#include <cstdint>

namespace korrin {

struct line_rules {
    int32_t half_duplex = 0;   // the line carries our own bytes back: each sent byte is read again
    int32_t cr_pending = 0;    // a CR ended the last line read and its LF may still follow
    int32_t auto_linefeed = 0; // the device's own convention decides both of the next two
    int32_t tx_linefeed = 0;   // sent commands end with CR LF, not CR alone
    int32_t rx_linefeed = 0;   // received lines end with CR LF
    int32_t trust_cr = 0;      // without rx_linefeed, a reply ends at its CR (KorrinLines.h)
};

// The line-feed conventions a connect asks for. linefeed_flags: bit 2 automatic (the device's own
// convention), else bit 0 drops the line feed after sent commands and bit 1 stops expecting one
// after received lines.
struct linefeed_choice {
    int32_t auto_linefeed;
    int32_t tx_linefeed;
    int32_t rx_linefeed;
};
constexpr linefeed_choice linefeeds_from_flags(int32_t linefeed_flags) {
    if (linefeed_flags & 4)
        return {1, 0, 0};
    return {0, (linefeed_flags & 1) ? 0 : 1, (linefeed_flags & 2) ? 0 : 1};
}

struct autobaud_policy {
    int32_t read_timeout_ms = 400;
    int32_t write_timeout_ms = 150;
    int32_t attempts = 20;
};

} // namespace korrin
