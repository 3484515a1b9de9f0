// The link: what the transport core keeps for a connection (the backend in place and its state,
// the handle, the push-back store, the time-outs, the line levels and the text of the last
// failure). The backends' operations take it as their first argument; the library's one link
// belongs to its entry layer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "transport/transport.h"
#include "transport/transport_common.h"

namespace korrin {

constexpr int pushback_capacity = 32;
constexpr intptr_t invalid_handle = -1;

// The push-back store: 32 bytes, last stored, first delivered.
struct pushback_store {
    std::array<uint8_t, pushback_capacity> bytes{};
    int top = 0;                  // number of stored bytes
    int room = pushback_capacity; // a test lowers it to see what a full store does

    void clear() { top = 0; }
    int count() const { return top; }
    // 0 when full.
    int push(int byte) {
        if (top < 0 || top >= room || top >= pushback_capacity)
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

// How the adapter's modem lines reach the target's RST and ISP pins, and how long each step of
// the entry sequence waits.
struct pin_wiring {
    int32_t hwconfig = 0;
    int32_t t1_ms = 0;
    int32_t t2_ms = 0;
};

// The core's record of a connection. Every backend's own data is behind `state`; what is here
// is the same for every backend. The member functions are the core's operations (transport.cpp):
// each but the queries starts afresh, serves the push-back store and the time-outs, and hands
// the rest to the backend in place.
struct transport_link {
    // No destructor: the library's link is a constant-initialised global that its unload hook
    // still uses after static destruction, so its states go through free_backend_states.
    transport_link() = default;
    transport_link(const transport_link&) = delete;
    transport_link& operator=(const transport_link&) = delete;

    // The backend in place, its state, and the transport type it was selected for (-1: none).
    const transport_backend* backend = &serial_backend;
    void* state = nullptr;
    int type = -1;

    // Handle of the open link, reported to the host; set by the backend's open.
    intptr_t port_handle = invalid_handle;
    error_text error; // the reason for the last failure
    pushback_store pushback;
    // The levels the line helpers last drove: 0 = asserted, 1 = released.
    int32_t isp_line_level = 1;
    int32_t rst_line_level = 1;
    pin_wiring wiring;
    // One byte of 10 bits on the line at its present rate; 0 unknown. The backend that knows the
    // rate keeps it here, for the waits that allow for the wire.
    uint32_t byte_time_ns = 0;

    // Time-outs: the two the host sets and the pair in force.
    uint32_t short_timeout_ms = default_short_timeout_ms;
    uint32_t long_timeout_ms = default_long_timeout_ms;
    int32_t read_timeout_ms = 0;
    int32_t write_timeout_ms = 0;

    // The states made for the backends selected by type, kept for the link's life so that a
    // port left open across a new selection still has what its close restores.
    struct kept_entry {
        const transport_backend* backend = nullptr;
        void* state = nullptr;
    };
    std::array<kept_entry, 2> kept{};

    // Text of the last failure (at most 255 characters), empty when none. Callers use it as the
    // detail text of report_error.
    const char* last_error_text();
    int init();
    int deinit();
    int prepare_open();
    // Opens the link: port_name for the serial port, probe_serial for the probe.
    int open(const char* port_name, const char* probe_serial);
    void close();
    // device and osc_mhz are the target's, for a link that needs them (the probe).
    int configure(int baud_rate, int enter_isp, const device_record& device, double osc_mhz);
    int write_bytes(const uint8_t* data, int count);
    // Exactly count bytes, push-back store first.
    int read_exact(uint8_t* buf, int count, int quiet);
    // Up to count bytes that arrive within the read time-out, push-back store first.
    int read_some(uint8_t* buf, int count, int* got);
    int is_open();
    int flush(int direction);
    int set_line(int line, int level);
    void send_break();
    int set_baud_rate(int baud_rate);
    int cancel_receive();
    void skip_close_reset();
    int set_debug_mode(int mode);
    int has_baud_rate();
    int binary_link();
    void forced_linefeeds(uint8_t* forced, uint8_t* rx_linefeed, uint8_t* tx_linefeed);
    void expect_bytes(int count);
    // Highest baud rate the link supports; 0 = not applicable.
    int max_baud_rate();
    int32_t native_handle();

    // Pushes one byte back so that the next read delivers it first: 1 = stored, 0 = store full.
    int unread_byte(int byte);
    // Read and write time-outs = short_timeout_ms.
    int use_short_timeouts();
    // Stores short_timeout_ms (at least 4000) and logs it; on an open link also
    // puts it in force as use_short_timeouts does.
    void set_short_timeout(unsigned ms);
    // Stores long_timeout_ms (at least 15000) and logs it; never puts it in force
    // by itself.
    void set_long_timeout(unsigned ms);
    // set_short_timeout(4000), then set_long_timeout(60000).
    void set_default_timeouts();
    // The time-outs now in force (as last set through set_timeouts).
    void get_timeouts(int* read_ms, int* write_ms);
    // Puts these time-outs in force: 1 = done; only then are they recorded.
    int set_timeouts(int read_ms, int write_ms);
};

// Back to the state of a library just loaded: no handle, nothing stored, default time-outs. An
// open port stays open, and the backends' states stay as they are.
void reset_link(transport_link& link);

// The state the link keeps for a backend selected by type, made on first use.
void* kept_state(transport_link& link, const transport_backend& backend);

// Frees the states the link keeps, after release_transport; the next use makes them anew.
void free_backend_states(transport_link& link);

} // namespace korrin
