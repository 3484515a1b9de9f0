// XON/XOFF flow control of the UUencoded bootloaders: "to prevent data loss due to buffer
// overrun" the ISP handler sends DC3 to stop the host and DC1 to let it go on (UM10360
// §32.3.2.4, UM10398 §26.4.4, UM10503 §46.4.5.4). The simulator sends them only when asked, after
// some received data lines, and loses what a host sends meanwhile beyond the receive FIFO, as an
// overrun would.
#include "chip_state.h"

#include <algorithm>

namespace sim {
namespace {

constexpr char dc1 = 0x11;
constexpr char dc3 = 0x13;

// One draw of the seeded generator against the share, the same on every platform.
bool draw(chip& c) {
    const double share = c.options.flow_control;
    if (share <= 0)
        return false;
    return static_cast<double>(c.flow_random()) < share * 4294967296.0;
}

uint32_t stall_us(const chip& c) {
    const uint64_t bytes_us = c.baud == 0 ? 0 : 2ull * flow_fifo_bytes * 10'000'000 / c.baud;
    return static_cast<uint32_t>(std::max<uint64_t>(flow_stall_min_us, bytes_us));
}

} // namespace

// Between lines, never inside one: the line's echo, its line end included, has gone out.
void maybe_pause_after_data_line(chip& c) {
    if (c.stalled || binary_data(c) || !draw(c))
        return;
    send(c, std::string_view(&dc3, 1));
    c.stalled = true;
    c.fifo.clear();
    c.overrun = 0;
    const uint32_t busy_us = stall_us(c);
    emit(c, "flow", {text_field("state", "xoff"), number_field("stall_us", busy_us)});
    c.io->busy(busy_us);
}

bool stall_receive(chip& c, uint8_t byte) {
    if (!c.stalled)
        return false;
    if (c.fifo.size() < flow_fifo_bytes)
        c.fifo += static_cast<char>(byte);
    else
        ++c.overrun;
    return true;
}

void forget_stall(chip& c) {
    c.stalled = false;
    c.fifo.clear();
    c.overrun = 0;
}

// Code started by "G" that a flash operation holds is stalled the same way: bytes that arrive
// meanwhile fill its UART's receive buffer.
bool chip_stalled(const chip& c) {
    return c.stalled || ram_code_held(c);
}

void chip_resume(chip& c) {
    if (ram_code_held(c))
        return ram_code_run(c);
    if (!c.stalled)
        return;
    const std::string held = std::move(c.fifo);
    emit(c, "flow", {text_field("state", "xon"), number_field("lost", c.overrun)});
    forget_stall(c);
    send(c, std::string_view(&dc1, 1));
    // The FIFO's bytes are worked through now; one of them may end a line that stalls again,
    // and the rest then wait in the FIFO once more.
    for (char ch : held)
        chip_receive(c, static_cast<uint8_t>(ch), c.baud);
}

} // namespace sim
