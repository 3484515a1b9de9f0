// What the files of the serial-port transport share: its last-error text and the slots one file
// implements and another calls.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/serial_port.h"
#include "transport/transport_common.h"

namespace korrin {

extern error_text serial_last_error;

// Slots in serial_setup.cpp.
int serial_configure(int baud_rate, int enter_isp);
int serial_set_baud_rate(int baud_rate);

// Slots in serial_io.cpp.
int serial_write_bytes(const uint8_t* data, int count);
int serial_read_exact(uint8_t* buf, int count, int quiet);
int serial_read_some(uint8_t* buf, int count, int* got);
// Empties what was read ahead of the reads (receive flush, open, close).
void serial_received_clear();
// The next count bytes to be read are known to be on their way.
void serial_expect_bytes(int count);
// The line now runs at baud_rate (0: unknown).
void serial_note_line_rate(int baud_rate);

// Set by cancel_receive before it signals the cancel event.
extern std::atomic<bool> serial_cancel_signalled;

// Slots in serial_transport.cpp.
int serial_set_timeouts(int read_ms, int write_ms);
int serial_flush(int direction);

} // namespace korrin
