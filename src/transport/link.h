// The link: everything a connection's backend keeps between calls (the port or probe handle, the
// cancel event, the push-back store, what was read ahead, the flow-control state, the time-outs,
// the text of the last failure and the probe's own data). The backends' operations take it as
// their first argument; the library's one link belongs to its entry layer.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/serial_port.h"
#include "transport/probe_driver.h"
#include "transport/probe_reports.h"
#include "transport/transport.h"
#include "transport/transport_common.h"

namespace korrin {

constexpr int pushback_capacity = 32;
constexpr intptr_t invalid_handle = -1;

// The push-back store: 32 bytes, last stored, first delivered.
struct pushback_store {
    std::array<uint8_t, pushback_capacity> bytes{};
    int top = 0; // number of stored bytes

    void clear() { top = 0; }
    int count() const { return top; }
    // 0 when full.
    int push(int byte) {
        if (top < 0 || top >= pushback_capacity)
            return 0;
        bytes[static_cast<size_t>(top++)] = static_cast<uint8_t>(byte);
        return 1;
    }
    // Moves up to count bytes into buf, most recently stored first; returns how many.
    int take(uint8_t* buf, int count) {
        int taken = 0;
        while (taken < count && top > 0)
            buf[taken++] = bytes[static_cast<size_t>(--top)];
        return taken;
    }
};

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

// What a probe report brought beyond the bytes a read asked for, in arrival order. The next
// reads take it after the push-back store and before asking the driver again, so no byte is lost
// however full the store is (a report carries up to 62 bytes, the store holds 32).
struct report_rest {
    std::array<uint8_t, report_payload_max> bytes{};
    int first = 0;
    int end = 0;

    int count() const { return end - first; }
    void clear() { first = end = 0; }
};

// The probe's data: which instance (types 7 and 8) and its driver.
struct probe_instance {
    const char* tag = ""; // names the instance in the log lines of the probe's own messages
    error_text error;
    int probe_open = 0;
    probe_driver driver;
    report_rest rest;
};

// How the adapter's modem lines reach the target's RST and ISP pins, and how long each step of
// the entry sequence waits.
struct pin_wiring {
    int32_t hwconfig = 0;
    int32_t t1_ms = 0;
    int32_t t2_ms = 0;
};

struct transport_link {
    // The operations in use: the core's, or a scripted target's in tests; empty until a transport
    // is selected.
    transport_ops ops{};
    intptr_t port_handle = invalid_handle;
    intptr_t cancel_event = invalid_handle;
    std::atomic<bool> cancel_signalled{false}; // set by cancel_receive before it signals
    pushback_store pushback;
    int32_t skip_close_reset_flag = 0;
    // The levels the line helpers last drove: 0 = asserted, 1 = released.
    int32_t isp_line_level = 1;
    int32_t rst_line_level = 1;
    pin_wiring wiring;

    // The backend in use and the transport type it was selected for (-1: none).
    const backend_ops* backend = nullptr;
    int type = -1;

    // Time-outs: the two the host sets and the pair in force.
    uint32_t short_timeout_ms = default_short_timeout_ms;
    uint32_t long_timeout_ms = default_long_timeout_ms;
    int32_t read_timeout_ms = 0;
    int32_t write_timeout_ms = 0;

    // The serial port's side.
    serial_port_record port_record; // what the open of port_handle changed or holds
    error_text serial_error;
    receive_buffer received;
    size_t still_expected = 0; // bytes known to be on their way that the port has not given yet
    uint32_t byte_time_ns = 0; // one byte of 10 bits on the line at its present rate; 0 unknown
    bool flow_control = false;
    bool flow_stopped = false; // a DC3 came and its DC1 has not

    // The probe's side.
    probe_instance probe;

    // The text of the backend in use; set with the backend.
    error_text* error = &serial_error;

    // The operations, called on this link.
    const char* last_error_text() { return ops.last_error_text(*this); }
    int init() { return ops.init(*this); }
    int deinit() { return ops.deinit(*this); }
    int prepare_open() { return ops.prepare_open(*this); }
    int open(const char* port_name, const char* probe_serial) {
        return ops.open(*this, port_name, probe_serial);
    }
    void close() { return ops.close(*this); }
    int configure(int baud_rate, int enter_isp, const device_record& device, double osc_mhz) {
        return ops.configure(*this, baud_rate, enter_isp, device, osc_mhz);
    }
    int write_bytes(const uint8_t* data, int count) { return ops.write_bytes(*this, data, count); }
    int read_exact(uint8_t* buf, int count, int quiet) {
        return ops.read_exact(*this, buf, count, quiet);
    }
    int is_open() { return ops.is_open(*this); }
    int use_short_timeouts() { return ops.use_short_timeouts(*this); }
    int max_baud_rate() { return ops.max_baud_rate(*this); }
    int flush(int direction) { return ops.flush(*this, direction); }
    int set_line(int line, int level) { return ops.set_line(*this, line, level); }
    void send_break() { return ops.send_break(*this); }
    int set_baud_rate(int baud_rate) { return ops.set_baud_rate(*this, baud_rate); }
    int cancel_receive() { return ops.cancel_receive(*this); }
    void set_short_timeout(unsigned ms) { return ops.set_short_timeout(*this, ms); }
    void set_long_timeout(unsigned ms) { return ops.set_long_timeout(*this, ms); }
    void set_default_timeouts() { return ops.set_default_timeouts(*this); }
    int read_some(uint8_t* buf, int count, int* got) {
        return ops.read_some(*this, buf, count, got);
    }
    int unread_byte(int byte) { return ops.unread_byte(*this, byte); }
    void get_timeouts(int* read_ms, int* write_ms) {
        return ops.get_timeouts(*this, read_ms, write_ms);
    }
    int set_timeouts(int read_ms, int write_ms) {
        return ops.set_timeouts(*this, read_ms, write_ms);
    }
    void skip_close_reset() { return ops.skip_close_reset(*this); }
    int32_t native_handle() { return ops.native_handle(*this); }
    int set_debug_mode(int mode) { return ops.set_debug_mode(*this, mode); }
    int has_baud_rate() { return ops.has_baud_rate(*this); }
    int binary_link() { return ops.binary_link(*this); }
    void forced_linefeeds(uint8_t* forced, uint8_t* rx_linefeed, uint8_t* tx_linefeed) {
        return ops.forced_linefeeds(*this, forced, rx_linefeed, tx_linefeed);
    }
    void expect_bytes(int count) { return ops.expect_bytes(*this, count); }
};

// Back to the state of a library just loaded: no handle, nothing stored, default time-outs. An
// open port stays open, and what was read ahead and the probe's data stay as they are.
void reset_link(transport_link& link);

} // namespace korrin
