// The serial-port transport: the bootloader conversation over a serial port, with DTR driving the
// target's RST pin and RTS its ISP pin. Only the platform's serial-port layer touches the port;
// this file holds the backend table, opening and closing, the lines and purging. Setting
// the port up is in serial_setup.cpp, moving bytes in serial_io.cpp.
#include "log/log.h"
#include "platform/clock.h"
#include "transport/line_helpers.h"
#include "transport/serial_transport_internal.h"

namespace korrin {

serial_state& serial_state_of(transport_link& link) {
    return *static_cast<serial_state*>(kept_state(link, serial_backend));
}

int serial_flush(transport_link& link, int direction) {
    if (direction != 0 && direction != 1)
        return 0;
    if (direction == 0)
        serial_received_clear(serial_state_of(link));
    const serial_queue queue = direction == 1 ? serial_queue::transmit : serial_queue::receive;
    if (serial_port_purge(link.port_handle, queue) != 0) {
        fail_with_log(link.error, "PurgeComm error");
        return 0;
    }
    log_line(log_message, direction == 1 ? "COM Port TX flushed" : "COM Port RX flushed");
    return 1;
}

namespace {

constexpr int serial_max_baud_rate = 460800;
constexpr uint32_t break_ms = 266;

int serial_is_open(transport_link& link) {
    return link.port_handle != invalid_handle;
}

void serial_close(transport_link& link, int hwconfig) {
    serial_state& port = serial_state_of(link);
    // The reset runs before the open check, so a closed port still shows it in the log.
    if (!port.skip_close_reset && (hwconfig == 1 || hwconfig == 2)) {
        assert_rst_and_isp(link);
        release_isp_and_rst(link);
    }
    port.skip_close_reset = false;
    if (link.port_handle == invalid_handle) {
        log_line(log_message, "Comport already closed - ignoring close request");
        return;
    }
    cancel_event_close(port.cancel_event);
    port.cancel_event = invalid_handle;
    port.cancel_signalled = false;
    serial_received_clear(port);
    serial_port_close(link.port_handle, port.port_record);
    link.port_handle = invalid_handle;
    log_line(log_message, "Comport closed");
}

int serial_open(transport_link& link, const open_request& request) {
    const char* port_name = request.port_name;
    serial_state& state = serial_state_of(link);
    const char* shown_name = port_name ? port_name : "";
    if (link.port_handle != invalid_handle)
        serial_close(link, request.hwconfig);

    intptr_t port = invalid_serial_handle;
    if (serial_port_open(port_name, port, state.port_record) != 0) {
        set_error_text(link.error, "Failed to open %s", shown_name);
        log_printf("failed to open %s\n", shown_name);
        return 0;
    }
    link.port_handle = port;
    serial_port_set_break(port, false);

    intptr_t cancel = invalid_serial_handle;
    if (cancel_event_create(cancel) != 0)
        return 0; // the port stays open; close gives it back
    state.cancel_event = cancel;
    state.cancel_signalled = false;

    serial_received_clear(state);
    serial_note_line_rate(link, 0);
    state.skip_close_reset = false;
    log_printf("opened com %s\n", shown_name);
    return 1;
}

void serial_send_break(transport_link& link) {
    serial_port_set_break(link.port_handle, true);
    sleep_ms(break_ms);
    serial_port_set_break(link.port_handle, false);
    log_line(log_message, "Break condition transmitted");
}

// Called from another thread while a read waits, so it leaves the error text to that read.
int serial_cancel_receive(transport_link& link) {
    serial_state& port = serial_state_of(link);
    port.cancel_signalled = true;
    cancel_event_signal(port.cancel_event);
    return 1;
}

// Reads and writes take the time-outs from the link, so they can be put in force once the port
// is known to be there.
int serial_apply_timeouts(transport_link& link, int, int) {
    return serial_port_check(link.port_handle) == 0 ? 1 : 0;
}

int serial_set_line(transport_link& link, int line, int level, int hwconfig) {
    if (hwconfig == 5)
        return 0;
    const char* text = nullptr;
    if (line == 0)
        text = level == 0 ? "RST asserted (DTR TTL = 0)" : "RST unasserted (DTR TTL = 1)";
    else
        text = level == 0 ? "ISP asserted (RTS TTL = 0)" : "ISP unasserted (RTS TTL = 1)";
    log_line(log_message, text);
    const serial_error error = line == 0 ? serial_port_set_dtr(link.port_handle, level == 0)
                                         : serial_port_set_rts(link.port_handle, level == 0);
    return error == 0 ? 1 : 0;
}

void serial_skip_close_reset(transport_link& link) {
    serial_state_of(link).skip_close_reset = true;
}

void* make_serial_state() {
    return new serial_state;
}

void free_serial_state(void* state) {
    delete static_cast<serial_state*>(state);
}

} // namespace

constinit const transport_backend serial_backend = {
    .has_baud_rate = true,
    .forced_linefeeds = false,
    .max_baud_rate = serial_max_baud_rate,
    .make_state = make_serial_state,
    .free_state = free_serial_state,
    .init = nullptr,
    .deinit = nullptr,
    .prepare_open = nullptr,
    .open = serial_open,
    .close = serial_close,
    .is_open = serial_is_open,
    .configure = serial_configure,
    .set_baud_rate = serial_set_baud_rate,
    .set_line = serial_set_line,
    .send_break = serial_send_break,
    .skip_close_reset = serial_skip_close_reset,
    .set_debug_mode = nullptr,
    .binary_link = nullptr,
    .text_flow_control = serial_text_flow_control,
    .write_bytes = serial_write_bytes,
    .read_exact = serial_read_exact,
    .read_some = serial_read_some,
    .flush = serial_flush,
    .cancel_receive = serial_cancel_receive,
    .expect_bytes = serial_expect_bytes,
    .apply_timeouts = serial_apply_timeouts,
};

} // namespace korrin
