// The core: the library connection's table, which hands the link to the selected backend and
// fills in what a backend leaves empty; the time-outs and the push-back store, which are the same
// for every backend; the selection; and the exported timeout setters.
#include "transport/transport.h"

#include <climits>

#include "devices/catalogue.h"
#include "frame/export.h"
#include "log/log.h"
#include "transport/link.h"
#include "transport/transport_common.h"

namespace korrin {

namespace {

transport_link* attached = nullptr;

transport_link& the_link() {
    return *attached;
}

// The link's backend; the serial port's until one is selected.
const backend_ops* backend() {
    const backend_ops* selected = the_link().backend;
    return selected ? selected : &serial_backend;
}

const backend_ops& backend_for(int type) {
    return type == transport_probe_a || type == transport_probe_b ? probe_backend : serial_backend;
}

// Every slot but the queries starts afresh.
transport_link& fresh() {
    the_link().error->clear();
    return the_link();
}

// Seconds from the host, in milliseconds; negative counts as 0 (the lower bound applies).
unsigned seconds_to_ms(int seconds) {
    if (seconds <= 0)
        return 0;
    long long ms = static_cast<long long>(seconds) * 1000;
    return ms < UINT_MAX ? static_cast<unsigned>(ms) : UINT_MAX;
}

const char* link_last_error_text() {
    return the_link().error->c_str();
}

int link_init() {
    return backend()->init ? backend()->init(the_link()) : (fresh(), 1);
}

int link_deinit() {
    return backend()->deinit ? backend()->deinit(the_link()) : (fresh(), 1);
}

int link_prepare_open() {
    return backend()->prepare_open ? backend()->prepare_open(the_link()) : (fresh(), 1);
}

int link_open(const char* port_name, const char* probe_serial) {
    const open_request request{port_name, probe_serial, the_link().wiring.hwconfig,
                               log_destination().debug_mode};
    return backend()->open(the_link(), request);
}

void link_close() {
    backend()->close(the_link(), the_link().wiring.hwconfig);
}

int link_configure(int baud_rate, int enter_isp, const device_record& device, double osc_mhz) {
    const link_setup setup{baud_rate, enter_isp, the_link().wiring.hwconfig, &device, osc_mhz};
    return backend()->configure(the_link(), setup);
}

int link_write_bytes(const uint8_t* data, int count) {
    return backend()->write_bytes(the_link(), data, count);
}

int link_read_exact(uint8_t* buf, int count, int quiet) {
    return backend()->read_exact(the_link(), buf, count, quiet);
}

int link_read_some(uint8_t* buf, int count, int* got) {
    return backend()->read_some(the_link(), buf, count, got);
}

int link_is_open() {
    return backend()->is_open(the_link());
}

int link_flush(int direction) {
    return backend()->flush(the_link(), direction);
}

int link_set_line(int line, int level) {
    return backend()->set_line
               ? backend()->set_line(the_link(), line, level, the_link().wiring.hwconfig)
               : (fresh(), 1);
}

int link_set_baud_rate(int baud_rate) {
    return backend()->set_baud_rate
               ? backend()->set_baud_rate(the_link(), baud_rate, the_link().wiring.hwconfig)
               : (fresh(), 1);
}

void link_send_break() {
    if (backend()->send_break)
        backend()->send_break(the_link());
    else
        fresh();
}

int link_cancel_receive() {
    return backend()->cancel_receive ? backend()->cancel_receive(the_link()) : 0;
}

int link_max_baud_rate() {
    fresh();
    return backend()->max_baud_rate;
}

// Reads and writes take the time-outs from the link, so recording them is putting them in force
// once the backend can.
int link_set_timeouts(int read_ms, int write_ms) {
    transport_link& link = fresh();
    if (backend()->timeouts_usable && !backend()->timeouts_usable(link))
        return 0;
    link.read_timeout_ms = read_ms;
    link.write_timeout_ms = write_ms;
    return 1;
}

void link_get_timeouts(int* read_ms, int* write_ms) {
    const transport_link& link = fresh();
    *read_ms = link.read_timeout_ms;
    *write_ms = link.write_timeout_ms;
}

int link_use_short_timeouts() {
    transport_link& link = fresh();
    return use_timeouts(link_set_timeouts, link.short_timeout_ms, link.short_timeout_ms, "short",
                        *link.error);
}

void link_set_short_timeout(unsigned ms) {
    transport_link& link = fresh();
    store_short_timeout(link, ms);
    if (link.port_handle != invalid_handle)
        link_use_short_timeouts();
}

void link_set_long_timeout(unsigned ms) {
    store_long_timeout(fresh(), ms);
}

void link_set_default_timeouts() {
    link_set_short_timeout(default_short_timeout_ms);
    link_set_long_timeout(default_long_timeout_ms);
}

int link_unread_byte(int byte) {
    return fresh().pushback.push(byte);
}

void link_skip_close_reset() {
    transport_link& link = fresh();
    if (backend()->skip_close_reset)
        backend()->skip_close_reset(link);
}

int32_t link_native_handle() {
    return static_cast<int32_t>(fresh().port_handle);
}

int link_set_debug_mode(int mode) {
    return backend()->set_debug_mode ? backend()->set_debug_mode(the_link(), mode) : 1;
}

int link_has_baud_rate() {
    return backend()->probe ? 0 : 1;
}

int link_binary_link() {
    return backend()->probe ? 1 : 0;
}

void link_forced_linefeeds(uint8_t* forced, uint8_t* rx_linefeed, uint8_t* tx_linefeed) {
    const uint8_t value = backend()->probe ? 1 : 0;
    *forced = value;
    *rx_linefeed = value;
    *tx_linefeed = value;
}

void link_expect_bytes(int count) {
    if (backend()->expect_bytes)
        backend()->expect_bytes(the_link(), count);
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

transport_ops transport = link_ops;

transport_link& current_link() {
    return the_link();
}

const backend_ops& current_backend() {
    return *backend();
}

void attach_link(transport_link& link) {
    attached = &link;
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

int select_transport(int type) {
    transport_link& link = the_link();
    if (link.type != transport_none)
        transport.deinit();
    transport = link_ops;
    link.backend = &backend_for(type);
    link.error = link.backend->probe ? &link.probe.error : &link.serial_error;
    if (link.backend->probe)
        link.probe.tag = type == transport_probe_a ? "DEROVA18004300RIZ" : "vavozi11V30";
    if (!transport.init())
        return 0;
    link.type = type;
    return 1;
}

int release_transport() {
    transport_link& link = the_link();
    if (link.type != transport_none) {
        transport.deinit();
        link.type = transport_none;
    }
    return 1;
}

int current_transport_type() {
    return the_link().type;
}

bool probe_selected() {
    const int type = the_link().type;
    return type == transport_probe_a || type == transport_probe_b;
}

void expect_received_bytes(int count) {
    if (the_link().type != transport_none && transport.expect_bytes)
        transport.expect_bytes(count);
}

} // namespace korrin

using namespace korrin;

extern "C" void kr_set_timeouts(int short_timeout_s, int long_timeout_s) {
    transport.set_short_timeout(seconds_to_ms(short_timeout_s));
    transport.set_long_timeout(seconds_to_ms(long_timeout_s));
}
KR_EXPORT_ALIAS(kr_set_timeouts)

extern "C" void kr_set_default_timeouts() {
    transport.set_default_timeouts();
}
KR_EXPORT_ALIAS(kr_set_default_timeouts)
