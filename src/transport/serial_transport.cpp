// The serial-port transport: the bootloader conversation over a serial port, with DTR driving the
// target's RST pin and RTS its ISP pin.
//
// The slots in the first part below need nothing but the library settings and are complete. The
// slots in the second part need the port itself; until this platform has a serial-port layer
// they behave as a port that cannot be opened (open fails, every port call fails), each in its
// own function so that it can be replaced by the real one without touching the others.
#include <cstdio>

#include "frame/settings.h"
#include "log/log.h"
#include "transport/transport_common.h"

namespace korrin {

namespace {

error_text serial_error;

constexpr int serial_max_baud_rate = 460800;
constexpr const char* no_port_text = "serial port not available";

int serial_is_open() {
    serial_error.clear();
    return settings.port_handle != invalid_handle;
}

// ---- Slots that need the port ----------------------------------------------------------------

int serial_open(const char* port_name, const char*) {
    serial_error.clear();
    if (!port_name)
        port_name = "";
    set_error_text(serial_error, "Failed to open %s", port_name);
    char line[128];
    std::snprintf(line, sizeof line, "failed to open %s", port_name);
    log_line(log_message, line);
    return 0;
}

void serial_close() {
    serial_error.clear();
    settings.skip_close_reset_flag = 0;
    // Without a port layer no port is ever open here.
    log_line(log_message, "Comport already closed - ignoring close request");
}

int serial_configure(int, int) {
    serial_error.clear();
    fail_with_log(serial_error, no_port_text);
    return 0;
}

int serial_write_bytes(const uint8_t*, int) {
    serial_error.clear();
    fail_with_log(serial_error, no_port_text);
    return 0;
}

int port_purge(int) {
    return 0;
}

int port_set_modem_line(int, int) {
    return 0;
}

int port_set_timeouts(int, int) {
    return 0;
}

void serial_send_break() {
    serial_error.clear();
    fail_with_log(serial_error, no_port_text);
}

int serial_set_baud_rate(int) {
    serial_error.clear();
    fail_with_log(serial_error, no_port_text);
    return 0;
}

int serial_cancel_receive() {
    serial_error.clear();
    return 1;
}

// The push-back store is served first; the rest has to come from the port.
int serial_read_exact(uint8_t* buf, int count, int) {
    serial_error.clear();
    int delivered = pushback_take(buf, count);
    if (delivered == count)
        return 1;
    fail_with_log(serial_error, no_port_text);
    return 0;
}

int serial_read_some(uint8_t* buf, int count, int* got) {
    serial_error.clear();
    *got = pushback_take(buf, count);
    if (*got == count) {
        log_bytes(log_rx, buf, count);
        return 1;
    }
    fail_with_log(serial_error, no_port_text);
    return 0;
}

// ---- Slots built on the settings and the port calls above ------------------------------------

int serial_set_timeouts(int read_ms, int write_ms) {
    serial_error.clear();
    if (!port_set_timeouts(read_ms, write_ms))
        return 0;
    settings.read_timeout_ms = read_ms;
    settings.write_timeout_ms = write_ms;
    return 1;
}

void serial_get_timeouts(int* read_ms, int* write_ms) {
    serial_error.clear();
    *read_ms = settings.read_timeout_ms;
    *write_ms = settings.write_timeout_ms;
}

int serial_use_long_timeouts() {
    serial_error.clear();
    return use_timeouts(serial_set_timeouts, settings.long_timeout_ms, settings.long_timeout_ms,
                        "long", serial_error);
}

int serial_use_short_timeouts() {
    serial_error.clear();
    return use_timeouts(serial_set_timeouts, settings.short_timeout_ms, settings.short_timeout_ms,
                        "short", serial_error);
}

int serial_use_short_write_1s_read_timeouts() {
    serial_error.clear();
    return use_timeouts(serial_set_timeouts, 1000, settings.short_timeout_ms,
                        "short write, 1s read", serial_error);
}

int serial_clear_timeouts() {
    serial_error.clear();
    return serial_set_timeouts(0, 0);
}

void serial_set_short_timeout(unsigned ms) {
    serial_error.clear();
    store_short_timeout(ms);
    if (settings.port_handle != invalid_handle)
        serial_use_short_timeouts();
}

void serial_set_long_timeout(unsigned ms) {
    serial_error.clear();
    store_long_timeout(ms);
}

void serial_set_default_timeouts() {
    serial_set_short_timeout(default_short_timeout_ms);
    serial_set_long_timeout(default_long_timeout_ms);
}

int serial_flush(int direction) {
    serial_error.clear();
    if (direction != 0 && direction != 1)
        return 0;
    if (direction == 0)
        pushback_clear();
    if (!port_purge(direction)) {
        fail_with_log(serial_error, "PurgeComm error");
        return 0;
    }
    log_line(log_message, direction == 1 ? "COM Port TX flushed" : "COM Port RX flushed");
    return 1;
}

int serial_set_line(int line, int level) {
    serial_error.clear();
    if (settings.hwconfig == 5)
        return 0;
    const char* text = nullptr;
    if (line == 0)
        text = level == 0 ? "RST asserted (DTR TTL = 0)" : "RST unasserted (DTR TTL = 1)";
    else
        text = level == 0 ? "ISP asserted (RTS TTL = 0)" : "ISP unasserted (RTS TTL = 1)";
    log_line(log_message, text);
    return port_set_modem_line(line, level) ? 1 : 0;
}

int serial_unread_byte(int byte) {
    serial_error.clear();
    return pushback_push(byte);
}

void serial_skip_close_reset() {
    serial_error.clear();
    settings.skip_close_reset_flag = 1;
}

int32_t serial_native_handle() {
    serial_error.clear();
    return static_cast<int32_t>(settings.port_handle);
}

int serial_max_baud() {
    serial_error.clear();
    return serial_max_baud_rate;
}

int serial_init() {
    serial_error.clear();
    return 1;
}

const char* serial_last_error_text() {
    return serial_error.c_str();
}
int serial_set_debug_mode(int) {
    return 1;
}
int serial_has_baud_rate() {
    return 1;
}
int serial_binary_link() {
    return 0;
}

void serial_forced_linefeeds(uint8_t* forced, uint8_t* rx_linefeed, uint8_t* tx_linefeed) {
    *forced = 0;
    *rx_linefeed = 0;
    *tx_linefeed = 0;
}

} // namespace

constinit const transport_ops serial_transport_ops = {
    .last_error_text = serial_last_error_text,
    .init = serial_init,
    .deinit = serial_init,       // nothing to undo
    .prepare_open = serial_init, // nothing to prepare
    .open = serial_open,
    .close = serial_close,
    .configure = serial_configure,
    .write_bytes = serial_write_bytes,
    .read_exact = serial_read_exact,
    .is_open = serial_is_open,
    .use_long_timeouts = serial_use_long_timeouts,
    .use_short_timeouts = serial_use_short_timeouts,
    .use_short_write_1s_read_timeouts = serial_use_short_write_1s_read_timeouts,
    .clear_timeouts = serial_clear_timeouts,
    .max_baud_rate = serial_max_baud,
    .flush = serial_flush,
    .set_line = serial_set_line,
    .send_break = serial_send_break,
    .set_baud_rate = serial_set_baud_rate,
    .cancel_receive = serial_cancel_receive,
    .set_short_timeout = serial_set_short_timeout,
    .set_long_timeout = serial_set_long_timeout,
    .set_default_timeouts = serial_set_default_timeouts,
    .read_some = serial_read_some,
    .unread_byte = serial_unread_byte,
    .get_timeouts = serial_get_timeouts,
    .set_timeouts = serial_set_timeouts,
    .skip_close_reset = serial_skip_close_reset,
    .native_handle = serial_native_handle,
    .set_debug_mode = serial_set_debug_mode,
    .has_baud_rate = serial_has_baud_rate,
    .binary_link = serial_binary_link,
    .forced_linefeeds = serial_forced_linefeeds,
};

} // namespace korrin
