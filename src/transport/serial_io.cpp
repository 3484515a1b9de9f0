// Moving bytes over the serial port under the time-outs in force, with a read that another thread
// can end through the cancel event. The core has served the push-back store before a read comes
// here.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "log/log.h"
#include "transport/flow_control.h"
#include "transport/serial_transport_internal.h"

namespace korrin {

namespace {

// A negative time-out stands for a wait without end, as the port's unsigned time-outs take it.
uint32_t timeout_of(int32_t ms) {
    return static_cast<uint32_t>(ms);
}

// "<what> - <system text> (<error number in eight hex digits>)", logged and kept as error text.
void fail_with_error_number(error_text& failure, const char* what, serial_error error) {
    std::array<char, 256> text{};
    serial_error_text(error, text);
    set_error_text(failure, "%s - %s (%8.8lX)", what, text.data(),
                   static_cast<unsigned long>(error));
    log_line(log_message, failure.c_str());
}

void note_arrived(serial_state& port, size_t count) {
    port.still_expected = count >= port.still_expected ? 0 : port.still_expected - count;
}

// Takes DC1 and DC3 out of bytes just read, following what they say; the bytes that remain
// close up. The count of those that remain.
size_t take_flow_control(serial_state& port, uint8_t* bytes, size_t count) {
    if (!port.flow_control)
        return count;
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] == flow_stop || bytes[i] == flow_resume) {
            port.flow_stopped = bytes[i] == flow_stop;
            log_line(log_message, port.flow_stopped ? "DC3 received: holding what is to be sent"
                                                    : "DC1 received: sending again");
            continue;
        }
        bytes[kept++] = bytes[i];
    }
    return kept;
}

// Delivers count bytes from the receive buffer and then the port, under the read time-out in
// force; the transfer's count is what reached buf. A flow-control byte taken out makes room
// for one more read.
serial_transfer read_from_port(transport_link& link, uint8_t* buf, int count) {
    serial_state& port = serial_state_of(link);
    const auto wanted = static_cast<size_t>(count);
    size_t delivered = port.received.take(buf, wanted);
    serial_transfer read{serial_status::done, 0, 0};
    while (delivered < wanted && read.status == serial_status::done) {
        const size_t missing = wanted - delivered;
        const bool straight = missing >= port.received.bytes.size();
        const std::span<uint8_t> target = straight ? std::span<uint8_t>(buf + delivered, missing)
                                                   : std::span<uint8_t>(port.received.bytes);
        read =
            serial_port_read_ahead(link.port_handle, port.cancel_event, target, missing,
                                   std::min(std::max(missing, port.still_expected), target.size()),
                                   link.byte_time_ns, timeout_of(link.read_timeout_ms));
        note_arrived(port, read.count);
        if (straight) {
            delivered += take_flow_control(port, buf + delivered, read.count);
        } else {
            port.received.first = 0;
            port.received.end = take_flow_control(port, port.received.bytes.data(), read.count);
            delivered += port.received.take(buf + delivered, missing);
        }
    }
    read.count = delivered;
    return read;
}

// Reads into the free end of the receive buffer: at least `wanted` bytes within the read
// time-out, or with wanted 0 what the port holds, after letting `expected` bytes' time pass on
// the line. False when nothing came.
bool read_into_buffer(transport_link& link, size_t wanted, size_t expected) {
    serial_state& port = serial_state_of(link);
    receive_buffer& received = port.received;
    if (received.first > 0) {
        std::memmove(received.bytes.data(), received.bytes.data() + received.first,
                     received.held());
        received.end = received.held();
        received.first = 0;
    }
    const std::span<uint8_t> room = std::span<uint8_t>(received.bytes).subspan(received.end);
    if (room.empty())
        return false;
    const serial_transfer read = serial_port_read_ahead(
        link.port_handle, port.cancel_event, room, wanted, std::min(expected, room.size()),
        link.byte_time_ns, timeout_of(link.read_timeout_ms));
    note_arrived(port, read.count);
    received.end += take_flow_control(port, room.data(), read.count);
    return read.status == serial_status::done && read.count > 0;
}

// After DC3 nothing goes out until DC1 comes, for at most the read time-out.
void hold_while_stopped(transport_link& link) {
    serial_state& port = serial_state_of(link);
    while (port.flow_stopped) {
        if (!read_into_buffer(link, 1, 1)) {
            log_line(log_message, "No DC1 within the read timeout, sending anyway");
            port.flow_stopped = false;
        }
    }
}

// A bootloader that pauses the host keeps taking bytes into its receive FIFO: what a sender
// puts on the line before the pause is seen costs nothing up to this many bytes.
constexpr size_t bootloader_fifo_bytes = 16;

// A bootloader sends its DC3 just behind the end of what it echoed, so it may still be on the
// line when the host is ready with its next bytes. Nothing is waited for before sending: a DC3
// already here holds the write, and one still on its way is looked for once the first FIFO's
// worth is on the line, while those bytes go out (a few bytes' time, at least 0.2 ms beyond
// two bytes, which a wake-up needs).
serial_transfer send_under_flow_control(transport_link& link, std::span<const uint8_t> data) {
    read_into_buffer(link, 0, 0);
    hold_while_stopped(link);
    const size_t first = std::min(data.size(), bootloader_fifo_bytes);
    const serial_transfer sent =
        serial_port_write(link.port_handle, data.first(first), timeout_of(link.write_timeout_ms));
    if (sent.status != serial_status::done || first == data.size())
        return sent;
    constexpr uint64_t wake_up_ns = 200'000;
    const uint64_t grace_bytes =
        link.byte_time_ns == 0 ? 0 : 3 + (wake_up_ns + link.byte_time_ns - 1) / link.byte_time_ns;
    if (serial_state_of(link).received.held() == 0)
        read_into_buffer(link, 0, static_cast<size_t>(grace_bytes));
    hold_while_stopped(link);
    const serial_transfer rest =
        serial_port_write(link.port_handle, data.subspan(first), timeout_of(link.write_timeout_ms));
    return {rest.status, first + rest.count, rest.error};
}

// A cancel signalled while no read waited is lost, as it is when every read resets the event;
// the flag spares the reads that system call when there is nothing to reset.
void forget_earlier_cancel(serial_state& port) {
    if (port.cancel_signalled.exchange(false))
        cancel_event_reset(port.cancel_event);
}

} // namespace

int serial_write_bytes(transport_link& link, const uint8_t* data, int count) {
    if (count < 0) {
        fail_with_log(link.error, "WriteFile error");
        return 0;
    }
    const intptr_t port = link.port_handle;
    const std::span<const uint8_t> bytes{data, static_cast<size_t>(count)};
    const serial_transfer sent =
        serial_state_of(link).flow_control
            ? send_under_flow_control(link, bytes)
            : serial_port_write(port, bytes, timeout_of(link.write_timeout_ms));
    serial_port_clear_errors(port);
    switch (sent.status) {
    case serial_status::done:
        log_bytes(log_tx, data, count);
        return 1;
    case serial_status::failed:
        fail_with_log(link.error, "WriteFile error");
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

int serial_read_exact(transport_link& link, uint8_t* buf, int count, int from_store, int quiet) {
    forget_earlier_cancel(serial_state_of(link));
    if (count < 0) {
        fail_with_error_number(link.error, "Readfile error (3)", EINVAL);
        return 0;
    }
    if (from_store == count)
        return 1;

    const serial_transfer read = read_from_port(link, buf + from_store, count - from_store);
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
    fail_with_error_number(link.error, "Readfile error (3)", read.error);
    return 0;
}

// Bytes that came before a cancel or a failure are counted in *got as well, so that a caller
// who looks at it loses none of them.
int serial_read_some(transport_link& link, uint8_t* buf, int count, int from_store, int* got) {
    *got = 0;
    forget_earlier_cancel(serial_state_of(link));
    if (count < 0) {
        fail_with_error_number(link.error, "Readfile error (1)", EINVAL);
        return 0;
    }
    if (from_store == count) {
        *got = count;
        log_bytes(log_rx, buf, count);
        return 1;
    }

    const serial_transfer read = read_from_port(link, buf + from_store, count - from_store);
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
    fail_with_error_number(link.error, "Readfile error (1)", read.error);
    return 0;
}

void serial_received_clear(serial_state& port) {
    port.received.first = port.received.end = 0;
    port.still_expected = 0;
    port.flow_control = false;
    port.flow_stopped = false;
}

void serial_text_flow_control(transport_link& link, bool on) {
    serial_state& port = serial_state_of(link);
    port.flow_control = on;
    if (!on)
        port.flow_stopped = false;
}

void serial_expect_bytes(transport_link& link, int count) {
    serial_state& port = serial_state_of(link);
    const size_t on_hand = port.received.held();
    const size_t total = count > 0 ? static_cast<size_t>(count) : 0;
    port.still_expected = total > on_hand ? total - on_hand : 0;
}

void serial_note_line_rate(transport_link& link, int baud_rate) {
    const uint64_t ns = baud_rate > 0 ? 10'000'000'000ull / static_cast<uint64_t>(baud_rate) : 0;
    link.byte_time_ns = static_cast<uint32_t>(std::min<uint64_t>(ns, UINT32_MAX)); // 1 and 2 baud
}

} // namespace korrin
