#include "shell/uart_line.h"

#include <cmath>
#include <cstdlib>

namespace sim {

namespace {

// The line level at time u, in the sender's bit times from the first start bit: idle high,
// then ten bits per byte.
int level(std::string_view bytes, double u) {
    if (u < 0)
        return 1;
    const auto bit = static_cast<size_t>(u);
    const size_t index = bit / 10;
    if (index >= bytes.size())
        return 1;
    const size_t position = bit % 10;
    if (position == 0)
        return 0;
    if (position == 9)
        return 1;
    return (static_cast<uint8_t>(bytes[index]) >> (position - 1)) & 1;
}

// The next falling edge after u: the waveform only changes on whole sender bit times.
bool next_falling_edge(std::string_view bytes, double u, double& edge) {
    const double end = static_cast<double>(bytes.size()) * 10;
    for (double b = std::floor(u) + 1; b < end; ++b) {
        if (level(bytes, b - 0.5) == 1 && level(bytes, b + 0.5) == 0) {
            edge = b;
            return true;
        }
    }
    return false;
}

} // namespace

bool rates_match(uint32_t sender_baud, uint32_t receiver_baud) {
    if (sender_baud == 0 || receiver_baud == 0)
        return sender_baud == receiver_baud;
    const double difference = std::abs(static_cast<double>(receiver_baud) - sender_baud);
    return difference <= rate_tolerance * sender_baud;
}

std::string garble(std::string_view bytes, uint32_t sender_baud, uint32_t receiver_baud) {
    if (rates_match(sender_baud, receiver_baud) || bytes.empty())
        return std::string(bytes);
    // One receiver bit time in sender bit times.
    const double ratio = static_cast<double>(sender_baud) / receiver_baud;
    std::string received;
    double search_from = -1;
    double edge = 0;
    while (next_falling_edge(bytes, search_from, edge)) {
        if (level(bytes, edge + 0.5 * ratio) != 0) {
            search_from = edge + 0.5 * ratio; // a glitch, not a start bit
            continue;
        }
        unsigned value = 0;
        for (int bit = 0; bit < 8; ++bit)
            value |= static_cast<unsigned>(level(bytes, edge + (bit + 1.5) * ratio)) << bit;
        received.push_back(static_cast<char>(value));
        search_from = edge + 9.5 * ratio;
    }
    // Just past the tolerance the sampling points have not yet crossed a bit boundary; the
    // receiver's drift still costs the last data bit, which is where a real one fails first.
    if (received == bytes) {
        for (char& c : received)
            c = static_cast<char>(c ^ 0x80);
    }
    return received;
}

} // namespace sim
