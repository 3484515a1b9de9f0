// What the files of the serial-port backend share: its state and the operations one file
// implements and another calls.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/serial_port.h"
#include "transport/link.h"

namespace korrin {

// Bytes taken from the serial port ahead of the reads that deliver them. Reading the port a byte
// at a time would cost a system call or two per byte and a wake-up for each; this way a line
// comes in a few pieces. Every receive flush, open and close empties it, as it would the
// driver's queue.
struct receive_buffer {
    std::array<uint8_t, 4096> bytes{};
    size_t first = 0;
    size_t end = 0;

    size_t held() const { return end - first; }
    size_t take(uint8_t* buf, size_t count) {
        const size_t taken = count < held() ? count : held();
        std::memcpy(buf, bytes.data() + first, taken);
        first += taken;
        return taken;
    }
};

// What the serial port keeps between calls, behind the link's state pointer.
struct serial_state {
    intptr_t cancel_event = invalid_handle;
    std::atomic<bool> cancel_signalled{false}; // set by cancel_receive before it signals
    serial_port_record port_record;            // what the open of the port changed or holds
    receive_buffer received;
    size_t still_expected = 0; // bytes known to be on their way that the port has not given yet
    bool flow_control = false;
    bool flow_stopped = false; // a DC3 came and its DC1 has not
    bool skip_close_reset = false;
};

// The serial port's state on link: the one behind link.state while the serial port is in place,
// and kept (made on first use) while another backend is.
serial_state& serial_state_of(transport_link& link);

// In serial_setup.cpp.
int serial_configure(transport_link& link, const link_setup& setup);
int serial_set_baud_rate(transport_link& link, int baud_rate, int hwconfig);

// In serial_io.cpp.
int serial_write_bytes(transport_link& link, const uint8_t* data, int count);
int serial_read_exact(transport_link& link, uint8_t* buf, int count, int stored, int quiet);
int serial_read_some(transport_link& link, uint8_t* buf, int count, int stored, int* got);
// Empties what was read ahead of the reads (receive flush, open, close).
void serial_received_clear(serial_state& port);
void serial_text_flow_control(transport_link& link, bool on);
// The next count bytes to be read are known to be on their way.
void serial_expect_bytes(transport_link& link, int count);
// The line now runs at baud_rate (0: unknown).
void serial_note_line_rate(transport_link& link, int baud_rate);

// In serial_transport.cpp.
int serial_flush(transport_link& link, int direction);

} // namespace korrin
