// Moving bytes over the serial port under the time-outs in force, with the push-back store
// served before the port and a read that another thread can end through the cancel event.
#include <array>
#include <cerrno>
#include <cstddef>

#include "frame/settings.h"
#include "log/log.h"
#include "transport/serial_transport_internal.h"

namespace korrin {

namespace {

// A negative time-out stands for a wait without end, as the port's unsigned time-outs take it.
uint32_t timeout_of(int32_t ms) {
    return static_cast<uint32_t>(ms);
}

// "<what> - <system text> (<error number in eight hex digits>)", logged and kept as error text.
void fail_with_error_number(const char* what, serial_error error) {
    std::array<char, 256> text{};
    serial_error_text(error, text);
    set_error_text(serial_last_error, "%s - %s (%8.8lX)", what, text.data(),
                   static_cast<unsigned long>(error));
    log_line(log_message, serial_last_error.c_str());
}

serial_transfer read_from_port(uint8_t* buf, int count) {
    return serial_port_read(settings.port_handle, settings.cancel_event,
                            {buf, static_cast<size_t>(count)},
                            timeout_of(settings.read_timeout_ms));
}

} // namespace

int serial_write_bytes(const uint8_t* data, int count) {
    serial_last_error.clear();
    if (count < 0) {
        fail_with_log(serial_last_error, "WriteFile error");
        return 0;
    }
    const intptr_t port = settings.port_handle;
    const serial_transfer sent = serial_port_write(port, {data, static_cast<size_t>(count)},
                                                   timeout_of(settings.write_timeout_ms));
    serial_port_clear_errors(port);
    switch (sent.status) {
    case serial_status::done:
        log_bytes(log_tx, data, count);
        return 1;
    case serial_status::failed:
        fail_with_log(serial_last_error, "WriteFile error");
        return 0;
    case serial_status::timed_out:
    case serial_status::cancelled:
        break;
    }
    log_line(log_message, "WriteFile - not enough or too many bytes written");
    log_printf("wanted to write %d bytes, written %d bytes\n", count, static_cast<int>(sent.count));
    log_bytes(log_tx, data, static_cast<int>(sent.count));
    return 0;
}

int serial_read_exact(uint8_t* buf, int count, int quiet) {
    serial_last_error.clear();
    cancel_event_reset(settings.cancel_event);
    if (count < 0) {
        fail_with_error_number("Readfile error (3)", EINVAL);
        return 0;
    }
    const int from_store = pushback_take(buf, count);
    if (from_store == count)
        return 1;

    const serial_transfer read = read_from_port(buf + from_store, count - from_store);
    const int delivered = from_store + static_cast<int>(read.count);
    switch (read.status) {
    case serial_status::done:
        if (!quiet)
            log_bytes(log_rx, buf, count);
        return 1;
    case serial_status::timed_out:
        log_line(log_message, "ReadFile - not enough or too many bytes read");
        log_printf("wanted %d bytes, read %d bytes\n", count, delivered);
        if (!quiet)
            log_bytes(log_rx, buf, delivered);
        return 0;
    case serial_status::cancelled:
        log_line(log_message, "Receive cancelled");
        return 0;
    case serial_status::failed:
        break;
    }
    fail_with_error_number("Readfile error (3)", read.error);
    return 0;
}

// Bytes that came before a cancel or a failure are counted in *got as well, so that a caller
// who looks at it loses none of them.
int serial_read_some(uint8_t* buf, int count, int* got) {
    *got = 0;
    serial_last_error.clear();
    cancel_event_reset(settings.cancel_event);
    if (count < 0) {
        fail_with_error_number("Readfile error (1)", EINVAL);
        return 0;
    }
    const int from_store = pushback_take(buf, count);
    if (from_store == count) {
        *got = count;
        log_bytes(log_rx, buf, count);
        return 1;
    }

    const serial_transfer read = read_from_port(buf + from_store, count - from_store);
    *got = from_store + static_cast<int>(read.count);
    switch (read.status) {
    case serial_status::done:
    case serial_status::timed_out:
        log_bytes(log_rx, buf, *got);
        return 1;
    case serial_status::cancelled:
        log_line(log_message, "Receive cancelled");
        return 0;
    case serial_status::failed:
        break;
    }
    fail_with_error_number("Readfile error (1)", read.error);
    return 0;
}

} // namespace korrin
