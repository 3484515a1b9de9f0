// What a UART receives when the sender's rate and its own differ: the bytes are sent as a
// waveform (start bit, eight data bits LSB first, stop bit) and sampled again at the receiver's
// rate, as real hardware does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sim {

// Two rates further apart than this (relative to the sender's) garble every transfer.
constexpr double rate_tolerance = 0.03;

bool rates_match(uint32_t sender_baud, uint32_t receiver_baud);

// The bytes a receiver at receiver_baud decodes from bytes sent back to back at sender_baud,
// followed by an idle line. Rates that match return the bytes unchanged.
std::string garble(std::string_view bytes, uint32_t sender_baud, uint32_t receiver_baud);

} // namespace sim
