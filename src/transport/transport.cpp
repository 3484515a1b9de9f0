// The core: the link's operations, which serve the push-back store and the time-outs (the same
// for every backend), hand the rest to the backend in place and answer for its empty slots; the
// selection; and the exported timeout setters.
#include "transport/transport.h"

#include <algorithm>
#include <climits>

#include "devices/catalogue.h"
#include "frame/export.h"
#include "frame/session.h"
#include "log/log.h"
#include "transport/flow_control.h"
#include "transport/link.h"
#include "transport/transport_common.h"

namespace korrin {

namespace {

const transport_backend& backend_for(int type) {
    return type == transport_probe_a || type == transport_probe_b ? probe_backend : serial_backend;
}

// Seconds from the host, in milliseconds; negative counts as 0 (the lower bound applies).
unsigned seconds_to_ms(int seconds) {
    if (seconds <= 0)
        return 0;
    long long ms = static_cast<long long>(seconds) * 1000;
    return ms < UINT_MAX ? static_cast<unsigned>(ms) : UINT_MAX;
}

} // namespace

void free_backend_states(transport_link& link) {
    for (transport_link::kept_entry& kept : link.kept) {
        if (kept.backend && kept.backend->free_state)
            kept.backend->free_state(kept.state);
        kept = {};
    }
    link.backend = &serial_backend;
    link.state = nullptr;
}

void* kept_state(transport_link& link, const transport_backend& backend) {
    for (transport_link::kept_entry& kept : link.kept) {
        if (kept.backend == &backend)
            return kept.state;
        if (!kept.backend) {
            kept.backend = &backend;
            kept.state = backend.make_state();
            return kept.state;
        }
    }
    return nullptr; // more backends by type than the link has room for: a build mistake
}

const char* transport_link::last_error_text() {
    return error.c_str();
}

int transport_link::init() {
    error.clear();
    return backend->init ? backend->init(*this) : 1;
}

int transport_link::deinit() {
    error.clear();
    return backend->deinit ? backend->deinit(*this) : 1;
}

int transport_link::prepare_open() {
    error.clear();
    return backend->prepare_open ? backend->prepare_open(*this) : 1;
}

int transport_link::open(const char* port_name, const char* probe_serial) {
    error.clear();
    const open_request request{port_name, probe_serial, wiring.hwconfig,
                               log_destination().debug_mode};
    if (!backend->open(*this, request))
        return 0;
    pushback.clear();
    return 1;
}

void transport_link::close() {
    error.clear();
    backend->close(*this, wiring.hwconfig);
}

int transport_link::is_open() {
    error.clear();
    return backend->is_open(*this);
}

// A configured line starts with nothing received, the push-back store included.
int transport_link::configure(int baud_rate, int enter_isp, const device_record& device,
                              double osc_mhz) {
    error.clear();
    const link_setup setup{baud_rate, enter_isp, wiring.hwconfig, &device, osc_mhz};
    if (!backend->configure(*this, setup))
        return 0;
    pushback.clear();
    return 1;
}

int transport_link::set_baud_rate(int baud_rate) {
    error.clear();
    if (!backend->set_baud_rate)
        return 1;
    if (!backend->set_baud_rate(*this, baud_rate, wiring.hwconfig))
        return 0;
    pushback.clear();
    return 1;
}

int transport_link::set_line(int line, int level) {
    error.clear();
    return backend->set_line ? backend->set_line(*this, line, level, wiring.hwconfig) : 1;
}

void transport_link::send_break() {
    error.clear();
    if (backend->send_break)
        backend->send_break(*this);
}

void transport_link::skip_close_reset() {
    error.clear();
    if (backend->skip_close_reset)
        backend->skip_close_reset(*this);
}

int transport_link::set_debug_mode(int mode) {
    return backend->set_debug_mode ? backend->set_debug_mode(*this, mode) : 1;
}

int transport_link::has_baud_rate() {
    return backend->has_baud_rate ? 1 : 0;
}

int transport_link::binary_link() {
    return backend->binary_link ? backend->binary_link(*this) : 0;
}

void transport_link::forced_linefeeds(uint8_t* forced, uint8_t* rx_linefeed, uint8_t* tx_linefeed) {
    const uint8_t value = backend->forced_linefeeds ? 1 : 0;
    *forced = value;
    *rx_linefeed = value;
    *tx_linefeed = value;
}

int transport_link::max_baud_rate() {
    error.clear();
    return backend->max_baud_rate;
}

int32_t transport_link::native_handle() {
    error.clear();
    return static_cast<int32_t>(port_handle);
}

int transport_link::write_bytes(const uint8_t* data, int count) {
    error.clear();
    return backend->write_bytes(*this, data, count);
}

int transport_link::read_exact(uint8_t* buf, int count, int quiet) {
    error.clear();
    const int stored = count > 0 ? pushback.take(buf, count) : 0;
    return backend->read_exact(*this, buf, count, stored, quiet);
}

int transport_link::read_some(uint8_t* buf, int count, int* got) {
    error.clear();
    const int stored = count > 0 ? pushback.take(buf, count) : 0;
    return backend->read_some(*this, buf, count, stored, got);
}

int transport_link::unread_byte(int byte) {
    error.clear();
    return pushback.push(byte);
}

int transport_link::flush(int direction) {
    error.clear();
    if (direction == 0)
        pushback.clear();
    return backend->flush(*this, direction);
}

int transport_link::cancel_receive() {
    return backend->cancel_receive ? backend->cancel_receive(*this) : 0;
}

void transport_link::expect_bytes(int count) {
    if (!backend->expect_bytes)
        return;
    const int on_hand = pushback.count();
    backend->expect_bytes(*this, count > on_hand ? count - on_hand : 0);
}

int transport_link::set_timeouts(int read_ms, int write_ms) {
    error.clear();
    if (backend->apply_timeouts && !backend->apply_timeouts(*this, read_ms, write_ms))
        return 0;
    read_timeout_ms = read_ms;
    write_timeout_ms = write_ms;
    return 1;
}

void transport_link::get_timeouts(int* read_ms, int* write_ms) {
    error.clear();
    *read_ms = read_timeout_ms;
    *write_ms = write_timeout_ms;
}

int transport_link::use_short_timeouts() {
    error.clear();
    const int in_force = static_cast<int>(std::min(short_timeout_ms, max_timeout_ms));
    if (!set_timeouts(in_force, in_force)) {
        fail_with_log(error, "SetCommTimeouts failed (short)");
        return 0;
    }
    log_line(log_message, "timeouts set to short");
    return 1;
}

void transport_link::set_short_timeout(unsigned ms) {
    error.clear();
    short_timeout_ms = std::clamp<uint32_t>(ms, min_short_timeout_ms, max_timeout_ms);
    log_printf("Short timeouts set to %lu milliseconds\n",
               static_cast<unsigned long>(short_timeout_ms));
    if (port_handle != invalid_handle)
        use_short_timeouts();
}

void transport_link::set_long_timeout(unsigned ms) {
    error.clear();
    long_timeout_ms = std::clamp<uint32_t>(ms, min_long_timeout_ms, max_timeout_ms);
    log_printf("Long timeouts set to %lu milliseconds\n",
               static_cast<unsigned long>(long_timeout_ms));
}

void transport_link::set_default_timeouts() {
    set_short_timeout(default_short_timeout_ms);
    set_long_timeout(default_long_timeout_ms);
}

void reset_link(transport_link& link) {
    link.port_handle = invalid_handle;
    link.pushback = {};
    link.short_timeout_ms = default_short_timeout_ms;
    link.long_timeout_ms = default_long_timeout_ms;
    link.read_timeout_ms = 0;
    link.write_timeout_ms = 0;
    link.wiring = {};
}

int select_transport(transport_link& link, int type) {
    const int previous = link.type;
    if (previous != transport_none)
        link.deinit();
    link.backend = &backend_for(type);
    link.state = kept_state(link, *link.backend);
    // The backend's init may tell the instances of one backend apart by the type.
    link.type = type;
    if (!link.init()) {
        link.type = previous;
        return 0;
    }
    return 1;
}

void use_backend(transport_link& link, const transport_backend& backend, void* state) {
    link.backend = &backend;
    link.state = state;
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
    if (link.type != transport_none)
        link.expect_bytes(count);
}

void set_text_flow_control(transport_link& link, bool on) {
    if (link.backend->text_flow_control)
        link.backend->text_flow_control(link, on);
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
