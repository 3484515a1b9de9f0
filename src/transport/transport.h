// The one way to the target. Two tables meet here. A backend (the serial port, the USB probe)
// fills a backend_ops whose operations take the link they serve; slots it leaves empty get the
// core's default, and the time-outs, the push-back store and the queries are the core's alone.
// The callers see a link's transport_ops, the core's table (core_transport_ops) unless a test or
// the fuzzing has put a scripted target's in its place; its slots take the link too, and callers
// reach them through the link's own member functions (link.read_exact(...)).
//
// Every operation except last_error_text, set_debug_mode, cancel_receive, has_baud_rate,
// binary_link and forced_linefeeds empties the transport's last-error text when it starts, so
// after a failure the text describes that failure only. Results are 1 for success and 0 for
// failure unless a slot says otherwise; the reason for a failure is in last_error_text and in the
// diagnostic log.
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

struct backend_ops {
    bool probe;        // the link carries binary bootloader data and imposes its line feeds
    int max_baud_rate; // 0 = not applicable

    int (*open)(transport_link&, const open_request& request);
    void (*close)(transport_link&, int hwconfig);
    int (*configure)(transport_link&, const link_setup& setup);
    int (*write_bytes)(transport_link&, const uint8_t* data, int count);
    int (*read_exact)(transport_link&, uint8_t* buf, int count, int quiet);
    int (*read_some)(transport_link&, uint8_t* buf, int count, int* got);
    int (*is_open)(transport_link&);
    int (*flush)(transport_link&, int direction);

    // Optional; empty: 1, nothing done.
    int (*init)(transport_link&);
    int (*deinit)(transport_link&);
    int (*prepare_open)(transport_link&);
    int (*set_line)(transport_link&, int line, int level, int hwconfig);
    int (*set_baud_rate)(transport_link&, int baud_rate, int hwconfig);
    int (*set_debug_mode)(transport_link&, int mode);
    // Optional; empty: nothing done.
    void (*send_break)(transport_link&);
    void (*skip_close_reset)(transport_link&);
    void (*expect_bytes)(transport_link&, int count);
    // Optional; empty: 0 (a read on the link ends only by data, failure or its time-out).
    int (*cancel_receive)(transport_link&);
    // Optional: whether time-outs can be put in force now; empty: always.
    int (*timeouts_usable)(transport_link&);
};

struct transport_ops {
    // Text of the transport's last failure (at most 255 characters), empty when none. Callers use
    // it as the detail text of report_error.
    const char* (*last_error_text)(transport_link&);

    // Prepares the transport for use: 1 = usable. A failure leaves the operations in the table;
    // is_open then answers 0.
    int (*init)(transport_link&);

    // Undoes init.
    int (*deinit)(transport_link&);

    // Per-connection preparation before open: 1 = ready.
    int (*prepare_open)(transport_link&);

    // Opens the link, closing a previous one first: 1 = open. The serial port uses port_name and
    // ignores probe_serial; the probe does the opposite (empty serial: first probe found).
    int (*open)(transport_link&, const char* port_name, const char* probe_serial);

    // Closes the link; harmless when closed. The serial port may reset the target first.
    void (*close)(transport_link&);

    // Sets the line parameters for baud_rate; with enter_isp non-zero also drives the target into
    // its bootloader. device and osc_mhz are the target's, for a link that needs them (the probe).
    // After a failure the caller closes the link.
    int (*configure)(transport_link&, int baud_rate, int enter_isp, const device_record& device,
                     double osc_mhz);

    // Sends all count bytes: 1 = all sent. Everything sent is logged as tx.
    int (*write_bytes)(transport_link&, const uint8_t* data, int count);

    // Delivers exactly count bytes into buf, push-back store first: 1 = all delivered. quiet
    // non-zero: no rx log line. On 0 buf may hold a partial read.
    int (*read_exact)(transport_link&, uint8_t* buf, int count, int quiet);

    // 1 while the link is open.
    int (*is_open)(transport_link&);

    // Read and write timeouts = short_timeout_ms.
    int (*use_short_timeouts)(transport_link&);

    // Highest baud rate the link supports; 0 = not applicable.
    int (*max_baud_rate)(transport_link&);

    // direction 1: discard pending transmit data; 0: discard pending receive data and empty the
    // push-back store. 1 = done.
    int (*flush)(transport_link&, int direction);

    // line 0 = RST (DTR), 1 = ISP (RTS); level 0 = asserted (TTL low), 1 = released (TTL high).
    int (*set_line)(transport_link&, int line, int level);

    // Holds a break condition on the line for a moment.
    void (*send_break)(transport_link&);

    // Changes only the baud rate.
    int (*set_baud_rate)(transport_link&, int baud_rate);

    // Makes a waiting read return at once. The one slot meant for a second thread.
    int (*cancel_receive)(transport_link&);

    // Stores short_timeout_ms (at least 4000) and logs it; on an open link also puts it in force
    // as use_short_timeouts does.
    void (*set_short_timeout)(transport_link&, unsigned ms);

    // Stores long_timeout_ms (at least 15000) and logs it; never puts it in force by itself.
    void (*set_long_timeout)(transport_link&, unsigned ms);

    // set_short_timeout(4000), then set_long_timeout(60000).
    void (*set_default_timeouts)(transport_link&);

    // Delivers up to count bytes that arrive within the read timeout, push-back store first;
    // *got receives the number delivered.
    int (*read_some)(transport_link&, uint8_t* buf, int count, int* got);

    // Pushes one byte back so that the next read delivers it first: 1 = stored, 0 = store full.
    int (*unread_byte)(transport_link&, int byte);

    // The timeouts now in force (as last set through set_timeouts).
    void (*get_timeouts)(transport_link&, int* read_ms, int* write_ms);

    // Puts these timeouts in force: 1 = done; only then are they recorded.
    int (*set_timeouts)(transport_link&, int read_ms, int write_ms);

    // The next close leaves the target running.
    void (*skip_close_reset)(transport_link&);

    // Handle of the open link, reported to the host; -1 when none.
    int32_t (*native_handle)(transport_link&);

    // Passes the diagnostic mode to the link.
    int (*set_debug_mode)(transport_link&, int mode);

    // 1 = the link has a baud rate worth reporting.
    int (*has_baud_rate)(transport_link&);

    // 1 = the link carries bootloader data as plain bytes (no UUencoding, no checksum exchange).
    int (*binary_link)(transport_link&);

    // Whether the link imposes line-feed conventions, and which.
    void (*forced_linefeeds)(transport_link&, uint8_t* forced, uint8_t* rx_linefeed,
                             uint8_t* tx_linefeed);

    // The next count bytes to be read are known to be on their way; may be empty.
    void (*expect_bytes)(transport_link&, int count);
};

// The core's table: each slot hands the call to the link's backend and fills in what the backend
// leaves empty. A link starts with it (see select_transport); tests and fuzzing put a scripted
// target's table in its place.
extern const transport_ops core_transport_ops;

// The backend selected for link; the serial port's until one is selected.
const backend_ops& backend_of(const transport_link& link);

constexpr int transport_none = -1;
constexpr int transport_probe_a = 7;
constexpr int transport_probe_b = 8;

// Fills the table for type (7 and 8: USB probe, anything else: serial port) and runs its init.
// On 1 the type is selected; on 0 init failed, the type stays as it was and the table keeps the
// new operations. The previous transport's deinit runs first.
int select_transport(transport_link& link, int type);

// Runs deinit of the selected transport, if any; afterwards none is selected. Always 1.
int release_transport(transport_link& link);

// The selected type, or -1 when none.
int current_transport_type(const transport_link& link);

// True when the selected type is one of the USB probe's.
bool probe_selected(const transport_link& link);

// The next count bytes to be read are known to be on their way (the echo of a line just sent,
// the lines a read command announced), so the selected transport may gather them in fewer
// wake-ups. Only a hint: every read delivers what it would have delivered without it.
void expect_received_bytes(transport_link& link, int count);

} // namespace korrin
