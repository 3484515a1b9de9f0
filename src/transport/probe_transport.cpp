// The USB probe transport, in two instances (types 7 and 8) with separate state. The probe is
// reached through a driver library loaded at run time; this platform has none, so init fails and
// every slot that would talk to the driver fails too. The slots that only keep state (timeouts,
// push-back store) and the queries behave as with a driver, so callers see the probe's
// conventions: no baud rate, binary data, forced line feeds.
#include "frame/settings.h"
#include "log/log.h"
#include "transport/transport_common.h"

namespace korrin {

namespace {

struct probe_instance {
    const char* tag; // names the instance in the log lines of the probe's own messages
    error_text error;
    int probe_open;
};

probe_instance probes[2] = {{"DEROVA18004300RIZ", {}, 0}, {"vavozi11V30", {}, 0}};

constexpr const char* no_driver_text = "USB probe driver not loaded";
constexpr uint8_t escape_byte = 0x1B;

template <int I> int probe_fail() {
    fail_with_log(probes[I].error, no_driver_text);
    return 0;
}

template <int I> const char* probe_last_error_text() {
    return probes[I].error.c_str();
}

template <int I> int probe_init() {
    probes[I].error.clear();
    set_error_text(probes[I].error, "Failed to load USBDriver.dll");
    log_printf("Failed to load USBDriver.dll\n");
    return 0;
}

// No driver library is ever loaded, so there is nothing to unload.
template <int I> int probe_deinit() {
    probes[I].error.clear();
    return 0;
}

template <int I> int probe_prepare_open() {
    probes[I].error.clear();
    return probe_fail<I>();
}

template <int I> void probe_close() {
    probes[I].error.clear();
    settings.port_handle = invalid_handle;
    probes[I].probe_open = 0;
}

template <int I> int probe_open(const char*, const char*) {
    probes[I].error.clear();
    if (probes[I].probe_open)
        probe_close<I>();
    probes[I].probe_open = 0;
    return probe_fail<I>();
}

template <int I> int probe_flush(int direction) {
    probes[I].error.clear();
    if (direction == 0)
        pushback_clear();
    return 0;
}

template <int I> int probe_configure(int, int) {
    probes[I].error.clear();
    probe_flush<I>(0);
    probe_flush<I>(1);
    return probe_fail<I>();
}

template <int I> int probe_write_bytes(const uint8_t* data, int count) {
    probes[I].error.clear();
    bool abort_request = count == 1 && data[0] == escape_byte;
    if (count <= 0 && !abort_request)
        return 1;
    return probe_fail<I>();
}

template <int I> int probe_read_exact(uint8_t* buf, int count, int quiet) {
    probes[I].error.clear();
    if (pushback_take(buf, count) == count) {
        if (!quiet)
            log_bytes(log_rx, buf, count);
        return 1;
    }
    return probe_fail<I>();
}

template <int I> int probe_read_some(uint8_t* buf, int count, int* got) {
    probes[I].error.clear();
    *got = pushback_take(buf, count);
    if (*got == count)
        return 1;
    return probe_fail<I>();
}

template <int I> int probe_is_open() {
    probes[I].error.clear();
    return probes[I].probe_open;
}

// The probe keeps no timeouts of its own: they only bound the driver calls.
template <int I> int probe_set_timeouts(int read_ms, int write_ms) {
    probes[I].error.clear();
    settings.read_timeout_ms = read_ms;
    settings.write_timeout_ms = write_ms;
    return 1;
}

template <int I> void probe_get_timeouts(int* read_ms, int* write_ms) {
    probes[I].error.clear();
    *read_ms = settings.read_timeout_ms;
    *write_ms = settings.write_timeout_ms;
}

template <int I> int probe_use_long_timeouts() {
    probes[I].error.clear();
    return use_timeouts(probe_set_timeouts<I>, settings.long_timeout_ms, settings.long_timeout_ms,
                        "long", probes[I].error);
}

template <int I> int probe_use_short_timeouts() {
    probes[I].error.clear();
    return use_timeouts(probe_set_timeouts<I>, settings.short_timeout_ms, settings.short_timeout_ms,
                        "short", probes[I].error);
}

template <int I> int probe_use_short_write_1s_read_timeouts() {
    probes[I].error.clear();
    return use_timeouts(probe_set_timeouts<I>, 1000, settings.short_timeout_ms,
                        "short write, 1s read", probes[I].error);
}

template <int I> int probe_clear_timeouts() {
    probes[I].error.clear();
    return probe_set_timeouts<I>(0, 0);
}

template <int I> void probe_set_short_timeout(unsigned ms) {
    probes[I].error.clear();
    store_short_timeout(ms);
    if (settings.port_handle != invalid_handle)
        probe_use_short_timeouts<I>();
}

template <int I> void probe_set_long_timeout(unsigned ms) {
    probes[I].error.clear();
    store_long_timeout(ms);
}

template <int I> void probe_set_default_timeouts() {
    probe_set_short_timeout<I>(default_short_timeout_ms);
    probe_set_long_timeout<I>(default_long_timeout_ms);
}

template <int I> int probe_unread_byte(int byte) {
    probes[I].error.clear();
    return pushback_push(byte);
}

template <int I> int32_t probe_native_handle() {
    probes[I].error.clear();
    return static_cast<int32_t>(settings.port_handle);
}

// The mode reaches a probe only while it is open.
template <int I> int probe_set_debug_mode(int) {
    if (!probes[I].probe_open)
        return 1;
    return probe_fail<I>();
}

// What a link without the facility answers: done, nothing to do.
template <int I> int probe_done() {
    probes[I].error.clear();
    return 1;
}
template <int I> int probe_set_line(int, int) {
    return probe_done<I>();
}
template <int I> int probe_set_baud_rate(int) {
    return probe_done<I>();
}
template <int I> void probe_nothing() {
    probes[I].error.clear();
}

template <int I> int probe_zero() {
    probes[I].error.clear();
    return 0;
}

int probe_has_baud_rate() {
    return 0;
}
int probe_binary_link() {
    return 1;
}

void probe_forced_linefeeds(uint8_t* forced, uint8_t* rx_linefeed, uint8_t* tx_linefeed) {
    *forced = 1;
    *rx_linefeed = 1;
    *tx_linefeed = 1;
}

template <int I> constexpr transport_ops make_probe_ops() {
    return {
        .last_error_text = probe_last_error_text<I>,
        .init = probe_init<I>,
        .deinit = probe_deinit<I>,
        .prepare_open = probe_prepare_open<I>,
        .open = probe_open<I>,
        .close = probe_close<I>,
        .configure = probe_configure<I>,
        .write_bytes = probe_write_bytes<I>,
        .read_exact = probe_read_exact<I>,
        .is_open = probe_is_open<I>,
        .use_long_timeouts = probe_use_long_timeouts<I>,
        .use_short_timeouts = probe_use_short_timeouts<I>,
        .use_short_write_1s_read_timeouts = probe_use_short_write_1s_read_timeouts<I>,
        .clear_timeouts = probe_clear_timeouts<I>,
        .max_baud_rate = probe_zero<I>,
        .flush = probe_flush<I>,
        .set_line = probe_set_line<I>,
        .send_break = probe_nothing<I>,
        .set_baud_rate = probe_set_baud_rate<I>,
        .cancel_receive = probe_zero<I>,
        .set_short_timeout = probe_set_short_timeout<I>,
        .set_long_timeout = probe_set_long_timeout<I>,
        .set_default_timeouts = probe_set_default_timeouts<I>,
        .read_some = probe_read_some<I>,
        .unread_byte = probe_unread_byte<I>,
        .get_timeouts = probe_get_timeouts<I>,
        .set_timeouts = probe_set_timeouts<I>,
        .skip_close_reset = probe_nothing<I>,
        .native_handle = probe_native_handle<I>,
        .set_debug_mode = probe_set_debug_mode<I>,
        .has_baud_rate = probe_has_baud_rate,
        .binary_link = probe_binary_link,
        .forced_linefeeds = probe_forced_linefeeds,
    };
}

} // namespace

constinit const transport_ops probe_transport_ops_a = make_probe_ops<0>();
constinit const transport_ops probe_transport_ops_b = make_probe_ops<1>();

} // namespace korrin
