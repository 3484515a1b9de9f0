// The one way to the target: the backend table. A backend (the serial port, the USB probe, and in
// tests and fuzzing an in-memory target) is one file that fills a transport_backend; the core
// (transport.cpp, reached through the link's member functions, link.read_exact(...)) calls it.
// What is the same for every backend is the core's alone: the last-error text, the push-back
// store, the time-outs and the selection. A backend keeps what it needs between calls in its own
// state behind the link's state pointer and never touches the push-back store.
//
// The core empties the last-error text before every operation except last_error_text,
// set_debug_mode, cancel_receive, has_baud_rate, binary_link, forced_linefeeds and expect_bytes,
// so after a failure the text describes that failure only; a backend writes the reason for a
// failure into link.error. Results are 1 for success and 0 for failure unless a slot says
// otherwise. A slot marked optional may be left empty; the core's answer for an empty slot is
// written beside it.
#pragma once

#include <cstdint>

namespace korrin {

struct transport_link;
struct device_record;

// What opening a link needs to know: the port or the probe, the hardware configuration (for the
// reset when a port still open is closed first) and the diagnostic mode (which the probe is told).
struct open_request {
    const char* port_name;
    const char* probe_serial;
    int hwconfig;
    int debug_mode;
};

// What configuring a link needs to know: the line and, for the probe, the part behind it.
struct link_setup {
    int baud_rate;
    int enter_isp;
    int hwconfig;
    const device_record* device;
    double osc_mhz;
};

struct transport_backend {
    // --- What the backend is. ---

    // The link reports a baud rate (the probe's line has none worth reporting).
    bool has_baud_rate;
    // The link imposes its line-feed conventions: one LF on what is sent and received.
    bool forced_linefeeds;
    // Highest baud rate the link supports; 0 = not applicable.
    int max_baud_rate;

    // --- Its state. ---

    // Optional, for a backend selected by type: makes the state the link keeps for it (behind
    // link.state) for the link's life, and frees it. A backend put in place with its own state
    // (use_backend) leaves both empty.
    void* (*make_state)();
    void (*free_state)(void* state);

    // --- Its life. ---

    // Optional; empty: 1. Prepares the backend when it is selected: 1 = usable. A failure leaves
    // the backend in place; is_open then answers 0.
    int (*init)(transport_link&);
    // Optional; empty: 1. Undoes init; runs before another backend is selected or the library
    // lets the link go.
    int (*deinit)(transport_link&);
    // Optional; empty: 1. Per-connection preparation before open: 1 = ready.
    int (*prepare_open)(transport_link&);

    // Opens the link, closing a previous one first: 1 = open, and the handle reported to the host
    // is in link.port_handle. The serial port uses port_name and ignores probe_serial; the probe
    // does the opposite (empty serial: first probe found). The core empties the push-back store
    // after a successful open.
    int (*open)(transport_link&, const open_request& request);
    // Closes the link; harmless when closed. The serial port may reset the target first (by
    // hwconfig), unless skip_close_reset was called since the last close.
    void (*close)(transport_link&, int hwconfig);
    // 1 while the link is open.
    int (*is_open)(transport_link&);

    // --- The line. ---

    // Sets the line parameters for setup.baud_rate and puts the short time-out in force; with
    // enter_isp non-zero also drives the target into its bootloader. Ends with both directions
    // flushed. After a failure the caller closes the link.
    int (*configure)(transport_link&, const link_setup& setup);
    // Optional; empty: 1, nothing done. Changes only the baud rate, and flushes both directions.
    int (*set_baud_rate)(transport_link&, int baud_rate, int hwconfig);
    // Optional; empty: 1, nothing done. line 0 = RST (DTR), 1 = ISP (RTS); level 0 = asserted
    // (TTL low), 1 = released (TTL high). The core's line helpers record the levels.
    int (*set_line)(transport_link&, int line, int level, int hwconfig);
    // Optional; empty: nothing done. Holds a break condition on the line for a moment.
    void (*send_break)(transport_link&);
    // Optional; empty: nothing done. The next close leaves the target running.
    void (*skip_close_reset)(transport_link&);
    // Optional; empty: 1. Passes the diagnostic mode to the link.
    int (*set_debug_mode)(transport_link&, int mode);
    // Optional; empty: 0. 1 = the link carries bootloader data as plain bytes (no UUencoding,
    // no checksum exchange).
    int (*binary_link)(transport_link&);
    // Optional; empty: nothing done. Whether the link honours XON/XOFF from now on (see
    // flow_control.h); open, close and a receive flush turn it off again.
    void (*text_flow_control)(transport_link&, bool on);

    // --- Moving bytes, under link.read_timeout_ms and link.write_timeout_ms. ---

    // Sends all count bytes: 1 = all sent. Everything sent is logged as tx.
    int (*write_bytes)(transport_link&, const uint8_t* data, int count);
    // buf's first `stored` bytes are already delivered from the push-back store (all of them
    // when stored == count); delivers the rest of count: 1 = all count bytes are in buf. quiet
    // non-zero: no rx log line; otherwise the rx line shows the whole of buf that was delivered.
    // On 0 buf may hold a partial read. A negative count fails.
    int (*read_exact)(transport_link&, uint8_t* buf, int count, int stored, int quiet);
    // As read_exact, but delivers what arrives within the read time-out, up to count; *got
    // receives the number in buf, the stored ones included (also on failure).
    int (*read_some)(transport_link&, uint8_t* buf, int count, int stored, int* got);
    // direction 1: discard pending transmit data; 0: discard pending receive data (the core has
    // emptied the push-back store). 1 = done.
    int (*flush)(transport_link&, int direction);
    // Optional; empty: 0. Makes a waiting read return at once. The one slot meant for a second
    // thread, so it leaves the error text to that read.
    int (*cancel_receive)(transport_link&);
    // Optional; empty: nothing done. The next count bytes to be read are known to be on their
    // way (count already takes the push-back store into account); only a hint.
    void (*expect_bytes)(transport_link&, int count);
    // Optional; empty: 1. Whether read_ms and write_ms can be put in force now; the core records
    // them in the link only on 1.
    int (*apply_timeouts)(transport_link&, int read_ms, int write_ms);
};

// The backends chosen by type.
extern const transport_backend serial_backend;
extern const transport_backend probe_backend;

constexpr int transport_none = -1;
constexpr int transport_probe_a = 7;
constexpr int transport_probe_b = 8;

// Puts the backend for type in place (7 and 8: USB probe, anything else: serial port), with the
// state the link keeps for it, and runs its init. On 1 the type is selected; on 0 init failed,
// the type stays as it was and the new backend stays in place. The previous backend's deinit
// runs first.
int select_transport(transport_link& link, int type);

// Puts a backend with a state of its own in place (an in-memory target); no init runs and no
// type is selected. The caller keeps state alive while the backend is in place.
void use_backend(transport_link& link, const transport_backend& backend, void* state);

// Runs deinit of the selected transport, if any; afterwards none is selected. Always 1.
int release_transport(transport_link& link);

// The selected type, or -1 when none.
int current_transport_type(const transport_link& link);

// True when the selected type is one of the USB probe's.
bool probe_selected(const transport_link& link);

// The next count bytes to be read are known to be on their way (the echo of a line just sent,
// the lines a read command announced), so the backend may gather them in fewer wake-ups. Only a
// hint: every read delivers what it would have delivered without it.
void expect_received_bytes(transport_link& link, int count);

} // namespace korrin
