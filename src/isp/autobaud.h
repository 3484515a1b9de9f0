// Bringing the bootloader into command mode: the autobaud handshake, synchronisation, the
// oscillator frequency exchange and the switch to a higher baud rate. kr_connect, kr_disconnect
// and kr_cancelautobaud are built from these.
#pragma once

#include <array>

namespace korrin {

struct session;

// What autobaud found at the other end of the line.
enum autobaud_outcome : int {
    autobaud_silent = 0,          // no usable answer
    autobaud_answering = 1,       // the bootloader began to send "Synchronized"
    autobaud_in_command_mode = 2, // already synchronised (or answered at the high rate)
    autobaud_initial_rate = 3,    // command mode at the initial rate after a failed high-rate probe
    autobaud_external_flash = 4,  // an external flash bootloader identified itself
};

// The rates a high-speed switch may choose, ascending.
constexpr std::array<int, 7> baud_list = {9600, 19200, 38400, 57600, 115200, 230400, 460800};
constexpr double max_baud_error = 3.0;

int autobaud(session& s, double osc_mhz, int highspeed, int baud_rate, int* achieved_baud,
             int baud_rate_limit, int read_timeout_ms, int write_timeout_ms, int attempts);

// Completes "Synchronized" after autobaud consumed its "S", then the frequency exchange.
// 1, -2 (could not send), -3 (wrong or missing answer), or -18 from the frequency exchange.
int synchronise(session& s, double osc_mhz);

// Sends the frequency in kHz and checks its echo and "OK". 1, -2 or -18.
int send_osc_frequency(session& s, int mhz);

// The rate a switch goes to: the link's (or the host's lower) limit when it is in baud_list and
// above current_baud; 0 for none.
int pick_high_baud(session& s, double osc_mhz, int current_baud, int baud_rate_limit);

// The crystal is assumed to divide to every listed rate: the estimate is always 0.
float baud_error_estimate(double osc_mhz, int baud, unsigned* divisor);

// "B <rate> 1" and the port reconfigured to it. 1 (switched, or nothing to switch to), -2, -18.
int switch_baud(session& s, double osc_mhz, int current_baud, int* achieved_baud,
                int baud_rate_limit);

// Clears a half-received command out of the bootloader's parser with dummy "J" commands, on the
// parts that need it.
void resync_parser(session& s);

} // namespace korrin
