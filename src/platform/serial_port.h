// The operating system's serial port, as the serial-port transport needs it: open a port by name,
// set its line, move bytes under time-outs, drive DTR, RTS and break, purge, and end a waiting
// read from another thread. The transport calls only these functions; every system call lives in
// the platform's implementation of this header.
//
// Conventions for every function below:
// - A port is an intptr_t handle (a file descriptor here, a HANDLE on Windows);
//   invalid_serial_handle is never a valid port.
// - serial_error is 0 on success, otherwise the system's error number (errno on Linux,
//   GetLastError() on Windows); serial_error_text turns it into English text.
// - Nothing here allocates for the caller. A port is its handle and the record the caller keeps
//   beside it from open to close (serial_port_record). The only log line is the open's note that
//   a port refused low latency (Linux).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace korrin {

constexpr intptr_t invalid_serial_handle = -1;

using serial_error = uint32_t;

// The system's English text for error (as FormatMessage in English, or strerror in the C
// locale, whatever the host process chose as its locale), NUL-terminated and cut to fit text.
// An empty span is left untouched.
void serial_error_text(serial_error error, std::span<char> text);

// ---- Opening and closing --------------------------------------------------------------------

// What an open changed or holds for its port, kept by the caller until the close gives it back:
// on Linux the driver's low-latency flag and the adapter's latency timer as they were, on Windows
// the named object that keeps the port exclusive.
struct serial_port_record {
    bool low_latency_flag_set = false; // the open set ASYNC_LOW_LATENCY, which was off
    int serial_flags = 0;              // the driver's flags before
    std::array<char, 256> latency_timer_path{};
    int latency_timer_ms = -1; // the timer before; -1: left alone
    intptr_t exclusivity_guard = 0;
};

// Opens a serial port for reading and writing, for this caller alone.
// A name that starts with "/" is a device path; any other name is looked up under "/dev/"
// ("ttyUSB0" opens /dev/ttyUSB0, "pts/3" opens /dev/pts/3). On Windows the name is a COM name.
// The open does not wait for a carrier and does not make the port the process's controlling
// terminal. On Linux it asks the driver for low latency and sets a USB adapter's latency timer
// to 1 ms where sysfs offers it (KORRIN_NO_LOW_LATENCY=1 leaves both); a port that refuses opens
// all the same, with one debug line in the log. The close puts both back.
// The port is exclusive: while it is open, another open of the same device (by this library, in
// this process or another) fails with EBUSY, and so does any other program's unless it has the
// privilege to override terminal exclusivity.
// On success stores the handle in port and returns 0. On failure port is invalid_serial_handle:
// ENOENT for a missing device or an empty name, ENOTTY when the device is not a terminal
// (a regular file, /dev/null), EBUSY when it is in use, EINVAL for a null name, ENAMETOOLONG,
// or whatever else the system reports.
// On Windows the port is "\\.\" followed by the name, opened for overlapped I/O without
// sharing: ERROR_FILE_NOT_FOUND for a missing port or an empty name, ERROR_ACCESS_DENIED when it
// is in use (also under Wine, which would open it twice: the library holds a named object per
// open port), ERROR_INVALID_PARAMETER for a null name, and the error of GetCommProperties for a
// device that is no serial port (NUL).
serial_error serial_port_open(const char* port_name, intptr_t& port, serial_port_record& record);

// Gives the port back (exclusivity ends) and closes the handle. invalid_serial_handle is ignored.
void serial_port_close(intptr_t port, serial_port_record& record);

// ---- Line set-up ----------------------------------------------------------------------------

struct serial_setup_result {
    serial_error error;  // 0 = the port runs with the new settings
    bool failed_reading; // the failure came from reading the port's present settings, not from
                         // writing the new ones
};

// Sets the line to 8 data bits, no parity, one stop bit, at baud_rate (any positive rate: the
// standard ones and any other the driver can make), raw (every byte passes unchanged in both
// directions: no echo, no line editing, no character translation, no signals), with no flow
// control of either kind, modem status ignored and the receiver on.
// With control_lines_enabled the port then raises DTR and RTS, as a Windows port does when the
// control block enables them; a port without modem-control lines (a pseudo-terminal) is set up all
// the same. Without it the lines keep their levels; on Windows the driver clears both, as it does
// whenever the control block disables them.
// baud_rate <= 0 fails with EINVAL and changes nothing.
serial_setup_result serial_port_configure(intptr_t port, int32_t baud_rate,
                                          bool control_lines_enabled);

// Changes only the baud rate; every other setting and the lines stay as they are. dtr_on and
// rts_on are the levels the lines stand at now: a driver that sets the lines with the rate (a
// Windows port writes its control modes with every control block) is told to keep them there.
// baud_rate <= 0 fails with EINVAL and changes nothing.
serial_setup_result serial_port_set_baud_rate(intptr_t port, int32_t baud_rate, bool dtr_on,
                                              bool rts_on);

// The largest transmit and receive queues the driver can hold, 0 when it names no maximum (always
// so on Linux). Fails only when port is not an open serial port.
serial_error serial_port_queue_limits(intptr_t port, uint32_t& max_transmit, uint32_t& max_receive);

// Asks the driver for queues of these sizes. Linux has no such request: the sizes are accepted as
// they are and change nothing. Fails only when port is not an open serial port.
serial_error serial_port_set_buffer_sizes(intptr_t port, uint32_t receive_size,
                                          uint32_t transmit_size);

// 0 when port is an open serial port, else the error any call on it gives (EBADF, ENOTTY).
// Settings that this system applies per transfer rather than keeping in the driver (the
// time-outs of serial_port_read and serial_port_write) ask it before they are recorded.
serial_error serial_port_check(intptr_t port);

// Clears the port's error state so that transfers go on after a line error. Linux keeps no such
// state (nothing to do).
void serial_port_clear_errors(intptr_t port);

// ---- Moving bytes ---------------------------------------------------------------------------

enum class serial_status : uint8_t {
    done,      // every requested byte moved
    timed_out, // the time-out ended the transfer early; count says how far it got
    cancelled, // the cancel event ended a read early
    failed,    // a system call failed (error); also a port that has gone (device unplugged,
               // other end of a pseudo-terminal closed: EIO)
};

struct serial_transfer {
    serial_status status;
    size_t count;       // bytes moved, also when the transfer ended early
    serial_error error; // set when status is failed, else 0
};

// Sends all of data. Ends when every byte is in the driver's hands or timeout_ms milliseconds
// have passed since the call began, whichever comes first; timeout_ms 0 = no limit.
// That is the Windows write time-out {multiplier 0, constant timeout_ms}. Not cancellable.
serial_transfer serial_port_write(intptr_t port, std::span<const uint8_t> data,
                                  uint32_t timeout_ms);

// Reads into all of buf. Ends when buf is full (done), when timeout_ms milliseconds have passed
// since the call began (timed_out, with what came), or when cancel is signalled (cancelled);
// timeout_ms 0 = no limit: the read waits until buf is full or cancel.
// The first byte does not end the wait: a read ends early only by its time-out. That is what a
// Windows port does with the time-outs {ReadIntervalTimeout 0, ReadTotalTimeoutMultiplier 0,
// ReadTotalTimeoutConstant timeout_ms}, and both of the transport's reads (the one that needs every
// byte and the one that takes what comes) run under exactly those; they differ only in what they
// make of an early end, so both use this function.
// Bytes already waiting in the port count as having come at once: a request they fill is done
// even when cancel is signalled. Otherwise a signalled cancel ends the read (count = bytes
// delivered before it); the bytes not yet taken stay in the port for the next read.
// cancel may be invalid_serial_handle: the read cannot be cancelled. An empty buf is done at once.
// Nothing is written into buf after the return.
serial_transfer serial_port_read(intptr_t port, intptr_t cancel, std::span<uint8_t> buf,
                                 uint32_t timeout_ms);

// serial_port_read that may take more than it must. It ends as soon as `wanted` bytes (at most
// buf.size()) have come, and takes every byte that has come by then, up to buf.size(); count
// says how many are in buf. The time-out, the cancel event and the statuses are those of
// serial_port_read, measured against `wanted`.
// `expected` (from wanted to buf.size()) is how many bytes the caller knows to be on their way,
// one after the other, at byte_time_ns each on the line. Once some of them have come, the read
// lets the rest arrive for the time they need on the line (less a byte or two, and at most 512
// bytes' worth at a time) before it looks again, instead of waking for every byte; a cancel
// still ends that wait at once. With byte_time_ns 0 it never waits so. A system that gives
// nothing of this kind reads exactly `wanted` bytes.
serial_transfer serial_port_read_ahead(intptr_t port, intptr_t cancel, std::span<uint8_t> buf,
                                       size_t wanted, size_t expected, uint32_t byte_time_ns,
                                       uint32_t timeout_ms);

enum class serial_queue : uint8_t { receive, transmit };

// Discards what the port holds in one direction: received bytes not yet read, or bytes written
// and not yet sent.
serial_error serial_port_purge(intptr_t port, serial_queue queue);

// ---- Cancel event ---------------------------------------------------------------------------
// A manual-reset event another thread can signal to end a waiting serial_port_read. Once
// signalled it stays signalled (ending every read that starts) until reset; signalling it
// twice is the same as once. The handle fits wherever a port handle does.

serial_error cancel_event_create(intptr_t& event);
serial_error cancel_event_signal(intptr_t event); // callable from any thread
serial_error cancel_event_reset(intptr_t event);
void cancel_event_close(intptr_t event); // invalid_serial_handle is ignored

// ---- Modem-control lines and break ----------------------------------------------------------
// "on" sets the line (DTR or RTS active, or the break condition held); "off" clears it.
// A port without modem-control lines (a pseudo-terminal) fails DTR and RTS with ENOTTY; break on
// such a port succeeds and does nothing.

serial_error serial_port_set_dtr(intptr_t port, bool on);
serial_error serial_port_set_rts(intptr_t port, bool on);
serial_error serial_port_set_break(intptr_t port, bool on);

// Every line write of the three functions above and of serial_port_configure goes through one
// writer, so that a test can see the exact sequence (a pseudo-terminal has no lines to watch).
enum class serial_line_action : uint8_t { dtr_on, dtr_off, rts_on, rts_off, break_on, break_off };
using serial_line_writer = serial_error (*)(intptr_t port, serial_line_action action);

// Installs writer (nullptr: the system's own) and returns the one it replaces, which a test may
// call on to reach the port. Not for use while another thread writes lines.
serial_line_writer set_serial_line_writer(serial_line_writer writer);

} // namespace korrin
