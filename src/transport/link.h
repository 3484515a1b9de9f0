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
};

// Back to the state of a library just loaded: no handle, nothing stored, default time-outs. An
// open port stays open, and what was read ahead and the probe's data stay as they are.
void reset_link(transport_link& link);

} // namespace korrin
