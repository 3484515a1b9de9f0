// The core: the library connection's table, which hands the link to the selected backend and
// fills in what a backend leaves empty; the time-outs and the push-back store, which are the same
// for every backend; the selection; and the exported timeout setters.
#include "transport/transport.h"

#include <climits>

#include "devices/catalogue.h"
#include "frame/export.h"
#include "frame/session.h"
#include "log/log.h"
#include "transport/link.h"
#include "transport/transport_common.h"

namespace korrin {

namespace {

const backend_ops* backend(const transport_link& link) {
    return link.backend ? link.backend : &serial_backend;
}

const backend_ops& backend_for(int type) {
    return type == transport_probe_a || type == transport_probe_b ? probe_backend : serial_backend;
}

// Every slot but the queries starts afresh.
transport_link& fresh(transport_link& link) {
    link.error->clear();
    return link;
}

// Seconds from the host, in milliseconds; negative counts as 0 (the lower bound applies).
unsigned seconds_to_ms(int seconds) {
    if (seconds <= 0)
        return 0;
    long long ms = static_cast<long long>(seconds) * 1000;
    return ms < UINT_MAX ? static_cast<unsigned>(ms) : UINT_MAX;
}

const char* link_last_error_text(transport_link& link) {
    return link.error->c_str();
}

int link_init(transport_link& link) {
    return backend(link)->init ? backend(link)->init(link) : (fresh(link), 1);
}

int link_deinit(transport_link& link) {
    return backend(link)->deinit ? backend(link)->deinit(link) : (fresh(link), 1);
}

int link_prepare_open(transport_link& link) {
    return backend(link)->prepare_open ? backend(link)->prepare_open(link) : (fresh(link), 1);
}

int link_open(transport_link& link, const char* port_name, const char* probe_serial) {
    const open_request request{port_name, probe_serial, link.wiring.hwconfig,
                               log_destination().debug_mode};
    return backend(link)->open(link, request);
}

void link_close(transport_link& link) {
    backend(link)->close(link, link.wiring.hwconfig);
}

int link_configure(transport_link& link, int baud_rate, int enter_isp, const device_record& device,
                   double osc_mhz) {
    const link_setup setup{baud_rate, enter_isp, link.wiring.hwconfig, &device, osc_mhz};
    return backend(link)->configure(link, setup);
}

int link_write_bytes(transport_link& link, const uint8_t* data, int count) {
    return backend(link)->write_bytes(link, data, count);
}

int link_read_exact(transport_link& link, uint8_t* buf, int count, int quiet) {
    return backend(link)->read_exact(link, buf, count, quiet);
}

int link_read_some(transport_link& link, uint8_t* buf, int count, int* got) {
    return backend(link)->read_some(link, buf, count, got);
}

int link_is_open(transport_link& link) {
    return backend(link)->is_open(link);
}

int link_flush(transport_link& link, int direction) {
    return backend(link)->flush(link, direction);
}

int link_set_line(transport_link& link, int line, int level) {
    return backend(link)->set_line
               ? backend(link)->set_line(link, line, level, link.wiring.hwconfig)
               : (fresh(link), 1);
}

int link_set_baud_rate(transport_link& link, int baud_rate) {
    return backend(link)->set_baud_rate
               ? backend(link)->set_baud_rate(link, baud_rate, link.wiring.hwconfig)
               : (fresh(link), 1);
}

void link_send_break(transport_link& link) {
    if (backend(link)->send_break)
        backend(link)->send_break(link);
    else
        fresh(link);
}

int link_cancel_receive(transport_link& link) {
    return backend(link)->cancel_receive ? backend(link)->cancel_receive(link) : 0;
}

int link_max_baud_rate(transport_link& link) {
    fresh(link);
    return backend(link)->max_baud_rate;
}

// Reads and writes take the time-outs from the link, so recording them is putting them in force
// once the backend can.
int link_set_timeouts(transport_link& link, int read_ms, int write_ms) {
    fresh(link);
    if (backend(link)->timeouts_usable && !backend(link)->timeouts_usable(link))
        return 0;
    link.read_timeout_ms = read_ms;
    link.write_timeout_ms = write_ms;
    return 1;
}

void link_get_timeouts(transport_link& link, int* read_ms, int* write_ms) {
    fresh(link);
    *read_ms = link.read_timeout_ms;
    *write_ms = link.write_timeout_ms;
}

int link_use_short_timeouts(transport_link& link) {
    fresh(link);
    return use_timeouts(link, link_set_timeouts, link.short_timeout_ms, link.short_timeout_ms,
                        "short", *link.error);
}

void link_set_short_timeout(transport_link& link, unsigned ms) {
    fresh(link);
    store_short_timeout(link, ms);
    if (link.port_handle != invalid_handle)
        link_use_short_timeouts(link);
}

void link_set_long_timeout(transport_link& link, unsigned ms) {
    store_long_timeout(fresh(link), ms);
}

void link_set_default_timeouts(transport_link& link) {
    link_set_short_timeout(link, default_short_timeout_ms);
    link_set_long_timeout(link, default_long_timeout_ms);
}

int link_unread_byte(transport_link& link, int byte) {
    return fresh(link).pushback.push(byte);
}

void link_skip_close_reset(transport_link& link) {
    fresh(link);
    if (backend(link)->skip_close_reset)
        backend(link)->skip_close_reset(link);
}

int32_t link_native_handle(transport_link& link) {
    return static_cast<int32_t>(fresh(link).port_handle);
}

int link_set_debug_mode(transport_link& link, int mode) {
    return backend(link)->set_debug_mode ? backend(link)->set_debug_mode(link, mode) : 1;
}

int link_has_baud_rate(transport_link& link) {
    return backend(link)->probe ? 0 : 1;
}

int link_binary_link(transport_link& link) {
    return backend(link)->probe ? 1 : 0;
}

void link_forced_linefeeds(transport_link& link, uint8_t* forced, uint8_t* rx_linefeed,
                           uint8_t* tx_linefeed) {
    const uint8_t value = backend(link)->probe ? 1 : 0;
    *forced = value;
    *rx_linefeed = value;
    *tx_linefeed = value;
}

void link_expect_bytes(transport_link& link, int count) {
    if (backend(link)->expect_bytes)
        backend(link)->expect_bytes(link, count);
}

constexpr transport_ops link_ops = {
    .last_error_text = link_last_error_text,
    .init = link_init,
    .deinit = link_deinit,
    .prepare_open = link_prepare_open,
    .open = link_open,
    .close = link_close,
    .configure = link_configure,
    .write_bytes = link_write_bytes,
    .read_exact = link_read_exact,
    .is_open = link_is_open,
    .use_short_timeouts = link_use_short_timeouts,
    .max_baud_rate = link_max_baud_rate,
    .flush = link_flush,
    .set_line = link_set_line,
    .send_break = link_send_break,
    .set_baud_rate = link_set_baud_rate,
    .cancel_receive = link_cancel_receive,
    .set_short_timeout = link_set_short_timeout,
    .set_long_timeout = link_set_long_timeout,
    .set_default_timeouts = link_set_default_timeouts,
    .read_some = link_read_some,
    .unread_byte = link_unread_byte,
    .get_timeouts = link_get_timeouts,
    .set_timeouts = link_set_timeouts,
    .skip_close_reset = link_skip_close_reset,
    .native_handle = link_native_handle,
    .set_debug_mode = link_set_debug_mode,
    .has_baud_rate = link_has_baud_rate,
    .binary_link = link_binary_link,
    .forced_linefeeds = link_forced_linefeeds,
    .expect_bytes = link_expect_bytes,
};

} // namespace

const transport_ops core_transport_ops = link_ops;

const backend_ops& backend_of(const transport_link& link) {
    return *backend(link);
}

void reset_link(transport_link& link) {
    link.port_handle = invalid_handle;
    link.cancel_event = invalid_handle;
    link.pushback = {};
    link.skip_close_reset_flag = 0;
    link.short_timeout_ms = default_short_timeout_ms;
    link.long_timeout_ms = default_long_timeout_ms;
    link.read_timeout_ms = 0;
    link.write_timeout_ms = 0;
    link.wiring = {};
}

int select_transport(transport_link& link, int type) {
    if (link.type != transport_none)
        link.deinit();
    link.ops = link_ops;
    link.backend = &backend_for(type);
    link.error = link.backend->probe ? &link.probe.error : &link.serial_error;
    if (link.backend->probe)
        link.probe.tag = type == transport_probe_a ? "DEROVA18004300RIZ" : "vavozi11V30";
    if (!link.init())
        return 0;
    link.type = type;
    return 1;
}

int release_transport(transport_link& link) {
    if (link.type != transport_none) {
        link.deinit();
        link.type = transport_none;
    }
    return 1;
}

int current_transport_type(const transport_link& link) {
    return link.type;
}

bool probe_selected(const transport_link& link) {
    const int type = link.type;
    return type == transport_probe_a || type == transport_probe_b;
}

void expect_received_bytes(transport_link& link, int count) {
    if (link.type != transport_none && link.ops.expect_bytes)
        link.expect_bytes(count);
}

} // namespace korrin

using namespace korrin;

extern "C" void kr_set_timeouts(int short_timeout_s, int long_timeout_s) {
    transport_link& link = library_session().link;
    link.set_short_timeout(seconds_to_ms(short_timeout_s));
    link.set_long_timeout(seconds_to_ms(long_timeout_s));
}
KR_EXPORT_ALIAS(kr_set_timeouts)

extern "C" void kr_set_default_timeouts() {
    library_session().link.set_default_timeouts();
}
KR_EXPORT_ALIAS(kr_set_default_timeouts)
