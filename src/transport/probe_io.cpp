// Moving the bootloader conversation through the probe's reports: writes go out in 62-byte
// pieces, reads poll the driver for reports until they have their bytes or the read timeout
// has passed, and what a report brings beyond a read's need is kept for the next one.
#include <algorithm>

#include "log/log.h"
#include "platform/clock.h"
#include "transport/probe_transport_internal.h"

namespace korrin {

namespace {

constexpr uint8_t escape_byte = 0x1B;
constexpr const char* text_prefix = "VUZEDIZ2";

enum class received { report, nothing, failed, wrong_size };

// One report from the driver, checked for its size and for a length byte that fits it.
received receive_report(transport_link& link, probe_report& report) {
    probe_instance& probe = probe_state_of(link);
    report.fill(0);
    const int got = probe.driver.recv(static_cast<int>(link.port_handle), report.data(),
                                      report_size, link.read_timeout_ms);
    if (got == driver_failure)
        return received::failed;
    if (got == 0)
        return received::nothing;
    if (got != report_size)
        return received::wrong_size;
    const report_type type = static_cast<report_type>(report[0]);
    if ((type == data_report || type == text_report) && !payload_of(report).valid)
        return received::wrong_size;
    return received::report;
}

void log_text_report(const char* tag, std::span<const uint8_t> text) {
    std::array<char, report_payload_max + 1> line{};
    std::copy(text.begin(), text.end(), line.begin());
    log_printf("%s: %s", tag, line.data());
}

// Takes what is still needed of a data report's payload into buf; the surplus stays with the
// instance. Returns the number of bytes taken.
int take_payload(probe_instance& probe, std::span<const uint8_t> payload, uint8_t* buf,
                 int needed) {
    const int taken = std::min(needed, static_cast<int>(payload.size()));
    std::copy_n(payload.begin(), taken, buf);
    const auto surplus = payload.subspan(static_cast<size_t>(taken));
    probe.rest.first = 0;
    probe.rest.end = static_cast<int>(surplus.size());
    std::copy(surplus.begin(), surplus.end(), probe.rest.bytes.begin());
    return taken;
}

bool driver_missing(transport_link& link) {
    if (probe_driver_ready(probe_state_of(link).driver))
        return false;
    fail_with_log(link.error, "USB probe driver not loaded");
    return true;
}

} // namespace

int take_rest(probe_instance& probe, uint8_t* buf, int count) {
    int taken = 0;
    report_rest& rest = probe.rest;
    while (taken < count && rest.count() > 0)
        buf[taken++] = rest.bytes[static_cast<size_t>(rest.first++)];
    if (rest.count() == 0)
        rest.clear();
    return taken;
}

int send_report(transport_link& link, const probe_report& report, int timeout_ms) {
    probe_instance& probe = probe_state_of(link);
    if (!probe_driver_ready(probe.driver))
        return driver_failure;
    return probe.driver.send(static_cast<int>(link.port_handle), report.data(), report_size,
                             timeout_ms);
}

void fail_with_driver_text(transport_link& link) {
    const probe_driver& driver = probe_state_of(link).driver;
    const char* text =
        probe_driver_ready(driver) ? probe_driver_error(driver) : "USB probe driver not loaded";
    set_error_text(link.error, "%s", text);
    log_printf("%s\n", text);
}

int probe_write_bytes(transport_link& link, const uint8_t* data, int count) {
    if (count == 1 && data[0] == escape_byte) {
        // The probe abandons the command on a report of its own; the byte itself never goes out.
        const int sent = send_report(link, make_abort_report(), link.write_timeout_ms);
        if (sent == driver_failure) {
            fail_with_driver_text(link);
            return 0;
        }
        if (sent != report_size) {
            fail_with_log(link.error, "Write - not enough or too many bytes written (abort)");
            return 0;
        }
        log_line(log_message, "ESC converted into abort message and sent");
        return 1;
    }
    if (count == 0)
        return 1;
    if (count < 0) {
        fail_with_log(link.error, "Write - not enough or too many bytes written");
        return 0;
    }
    if (driver_missing(link))
        return 0;
    for (int at = 0; at < count; at += report_payload_max) {
        const int length = std::min(report_payload_max, count - at);
        const std::span<const uint8_t> chunk(data + at, static_cast<size_t>(length));
        const int sent = send_report(link, make_data_report(chunk), link.write_timeout_ms);
        if (sent == driver_failure) {
            fail_with_driver_text(link);
            return 0;
        }
        if (sent != report_size) {
            fail_with_log(link.error, "Write - not enough or too many bytes written");
            if (sent > 0)
                set_error_text(link.error, "wanted to write %d bytes, written %d bytes", length,
                               sent - 1);
            else
                set_error_text(link.error, "wanted to write %d bytes, write failed", length);
            log_line(log_message, link.error.c_str());
            log_bytes(log_tx, chunk.data(), length);
            return 0;
        }
        log_bytes(log_tx, chunk.data(), length);
    }
    return 1;
}

int probe_read_exact(transport_link& link, uint8_t* buf, int count, int stored, int quiet) {
    probe_instance& probe = probe_state_of(link);
    const uint64_t start = monotonic_ms();
    const int from_store = stored + take_rest(probe, buf + stored, count - stored);
    if (from_store == count) {
        if (!quiet)
            log_bytes(log_rx, buf, count);
        return 1;
    }
    int delivered = from_store;
    if (count > 0 && !driver_missing(link)) {
        const uint64_t limit = static_cast<uint64_t>(std::max(link.read_timeout_ms, 0));
        while (delivered < count && monotonic_ms() - start <= limit) {
            probe_report report;
            switch (receive_report(link, report)) {
            case received::failed:
                fail_with_driver_text(link);
                log_bytes(log_rx, buf, delivered);
                return 0;
            case received::nothing:
                continue;
            case received::wrong_size:
                fail_with_log(link.error, "USB Read failed (wrong packet size)");
                log_bytes(log_rx, buf, from_store);
                return 0;
            case received::report:
                break;
            }
            const report_payload payload = payload_of(report);
            if (report[0] == data_report)
                delivered += take_payload(probe, payload.bytes, buf + delivered, count - delivered);
            else if (report[0] == text_report)
                log_text_report(text_prefix, payload.bytes);
        }
    }
    if (delivered == count) {
        if (!quiet)
            log_bytes(log_rx, buf, count);
        return 1;
    }
    log_line(log_message, "ReadFile - not enough or too many bytes read");
    set_error_text(link.error, "wanted %d bytes, read %d bytes", count, delivered);
    log_line(log_message, link.error.c_str());
    log_bytes(log_rx, buf, delivered);
    return 0;
}

int probe_read_some(transport_link& link, uint8_t* buf, int count, int stored, int* got) {
    probe_instance& probe = probe_state_of(link);
    *got = 0;
    const int from_store = stored + take_rest(probe, buf + stored, count - stored);
    if (from_store == count) {
        *got = count;
        return 1;
    }
    *got = from_store;
    if (count < 0 || driver_missing(link))
        return 0;
    probe_report report;
    switch (receive_report(link, report)) {
    case received::failed:
        fail_with_driver_text(link);
        log_bytes(log_rx, buf, *got);
        return 0;
    case received::nothing:
        fail_with_log(link.error, "USB Read - timeout (no data)");
        log_bytes(log_rx, buf, *got);
        return 0;
    case received::wrong_size:
        fail_with_log(link.error, "USB Read failed");
        log_bytes(log_rx, buf, *got);
        return 0;
    case received::report:
        break;
    }
    const report_payload payload = payload_of(report);
    if (report[0] == data_report) {
        *got += take_payload(probe, payload.bytes, buf + from_store, count - from_store);
        log_bytes(log_rx, buf, *got);
    } else if (report[0] == text_report) {
        log_text_report(probe.tag, payload.bytes);
    }
    return 1;
}

} // namespace korrin
