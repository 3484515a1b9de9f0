// The serial port of the fuzz build: every port opens, whatever its name, and leads to the fuzz
// peer. Nothing here calls the system, so a fuzzed port name can never reach a real device.
#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "fuzz_peer.h"
#include "platform/serial_port.h"

namespace korrin {

namespace {

constexpr intptr_t fake_port = 1000;
constexpr intptr_t fake_cancel_event = 1001;

serial_line_writer line_writer = nullptr;

serial_error write_line(intptr_t port, serial_line_action action) {
    if (line_writer != nullptr)
        return line_writer(port, action);
    return port == fake_port ? 0 : EBADF;
}

} // namespace

void serial_error_text(serial_error error, std::span<char> text) {
    if (!text.empty())
        std::snprintf(text.data(), text.size(), "fake port error %u", static_cast<unsigned>(error));
}

serial_error serial_port_open(const char* port_name, intptr_t& port, serial_port_record&) {
    port = invalid_serial_handle;
    if (port_name == nullptr)
        return EINVAL;
    if (port_name[0] == '\0')
        return ENOENT;
    port = fake_port;
    return 0;
}

void serial_port_close(intptr_t, serial_port_record&) {}

serial_setup_result serial_port_configure(intptr_t port, int32_t baud_rate,
                                          bool control_lines_enabled) {
    if (port != fake_port)
        return {EBADF, true};
    if (baud_rate <= 0)
        return {EINVAL, false};
    if (control_lines_enabled) {
        write_line(port, serial_line_action::dtr_on);
        write_line(port, serial_line_action::rts_on);
    }
    return {0, false};
}

serial_setup_result serial_port_set_baud_rate(intptr_t port, int32_t baud_rate, bool, bool) {
    if (port != fake_port)
        return {EBADF, true};
    return {baud_rate <= 0 ? static_cast<serial_error>(EINVAL) : 0, false};
}

serial_error serial_port_queue_limits(intptr_t port, uint32_t& max_transmit,
                                      uint32_t& max_receive) {
    max_transmit = 0;
    max_receive = 0;
    return port == fake_port ? 0 : EBADF;
}

serial_error serial_port_set_buffer_sizes(intptr_t port, uint32_t, uint32_t) {
    return port == fake_port ? 0 : EBADF;
}

serial_error serial_port_check(intptr_t port) {
    return port == fake_port ? 0 : EBADF;
}

void serial_port_clear_errors(intptr_t) {}

serial_transfer serial_port_write(intptr_t port, std::span<const uint8_t> data, uint32_t) {
    if (port != fake_port)
        return {serial_status::failed, 0, EBADF};
    if (!korrin_fuzz::peer().host_wrote(data.data(), data.size()))
        return {serial_status::failed, 0, EIO};
    return {serial_status::done, data.size(), 0};
}

serial_transfer serial_port_read(intptr_t port, intptr_t, std::span<uint8_t> buf, uint32_t) {
    if (port != fake_port)
        return {serial_status::failed, 0, EBADF};
    const size_t got = korrin_fuzz::peer().take(buf.data(), buf.size());
    return {got == buf.size() ? serial_status::done : serial_status::timed_out, got, 0};
}

// Reads ahead as a real port does: beyond the wanted bytes, whatever has come already.
serial_transfer serial_port_read_ahead(intptr_t port, intptr_t, std::span<uint8_t> buf,
                                       size_t wanted, size_t, uint32_t, uint32_t) {
    if (port != fake_port)
        return {serial_status::failed, 0, EBADF};
    wanted = std::min(wanted, buf.size());
    size_t got = korrin_fuzz::peer().take(buf.data(), wanted);
    if (got < wanted)
        return {serial_status::timed_out, got, 0};
    got += korrin_fuzz::peer().take_arrived(buf.data() + got, buf.size() - got);
    return {serial_status::done, got, 0};
}

serial_error serial_port_purge(intptr_t port, serial_queue queue) {
    if (port != fake_port)
        return EBADF;
    if (queue == serial_queue::receive)
        korrin_fuzz::peer().purge();
    return 0;
}

serial_error cancel_event_create(intptr_t& event) {
    event = fake_cancel_event;
    return 0;
}
serial_error cancel_event_signal(intptr_t) {
    return 0;
}
serial_error cancel_event_reset(intptr_t) {
    return 0;
}
void cancel_event_close(intptr_t) {}

serial_error serial_port_set_dtr(intptr_t port, bool on) {
    return write_line(port, on ? serial_line_action::dtr_on : serial_line_action::dtr_off);
}
serial_error serial_port_set_rts(intptr_t port, bool on) {
    return write_line(port, on ? serial_line_action::rts_on : serial_line_action::rts_off);
}
serial_error serial_port_set_break(intptr_t port, bool on) {
    return write_line(port, on ? serial_line_action::break_on : serial_line_action::break_off);
}

serial_line_writer set_serial_line_writer(serial_line_writer writer) {
    const serial_line_writer old = line_writer;
    line_writer = writer;
    return old;
}

} // namespace korrin
