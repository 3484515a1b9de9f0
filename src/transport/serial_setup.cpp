// Setting up the serial port: line parameters, driver queues, time-outs, and the RST and ISP
// sequences of the hardware configurations.
#include <array>
#include <cstdio>

#include "log/log.h"
#include "transport/line_helpers.h"
#include "transport/serial_transport_internal.h"

namespace korrin {

namespace {

// The queue size used when the driver names no maximum (always so on Linux).
constexpr long default_queue_size = 16384;
constexpr long queue_size_step = 100;
constexpr long smallest_queue_size = 400; // a size this small or smaller is not asked for

// Logs what failed and the system's text for error; the error text gets both.
void fail_with_system_text(transport_link& link, const char* what, serial_error error) {
    std::array<char, 256> system_text{};
    serial_error_text(error, system_text);
    log_line(log_message, what);
    log_line(log_message, system_text.data());
    set_error_text(link.error, "%s: %s", what, system_text.data());
}

bool read_settings_failed(transport_link& link) {
    if (const serial_error error = serial_port_check(link.port_handle)) {
        fail_with_system_text(link, "GetCommState failed", error);
        return true;
    }
    return false;
}

// Line parameters at baud_rate, with the driver raising DTR and RTS itself when control_enabled.
bool apply_line_settings(transport_link& link, int baud_rate, bool control_enabled) {
    log_printf("attempting to use baudrate %ld\n", static_cast<long>(baud_rate));
    const serial_setup_result result =
        serial_port_configure(link.port_handle, baud_rate, control_enabled);
    if (result.error == 0) {
        serial_note_line_rate(link, baud_rate);
        return true;
    }
    if (result.failed_reading)
        fail_with_system_text(link, "GetCommState failed", result.error);
    else
        fail_with_log(link.error, "SetCommState failed");
    return false;
}

// Asks for queues of the driver's maximum sizes, or smaller ones while the driver refuses.
bool set_queue_sizes(transport_link& link, uint32_t max_transmit, uint32_t max_receive) {
    long transmit = max_transmit != 0 ? static_cast<long>(max_transmit) : default_queue_size;
    long receive = max_receive != 0 ? static_cast<long>(max_receive) : default_queue_size;
    if (max_transmit != 0)
        log_printf("Max txbufsize=%ld\n", static_cast<long>(max_transmit));
    else
        log_line(log_message, "GetCommProperties - dwMaxTxQueue = 0 - no max size given");
    if (max_receive != 0)
        log_printf("Max rxbufsize=%ld\n", static_cast<long>(max_receive));
    else
        log_line(log_message, "GetCommProperties - dwMaxRxQueue = 0 - no max size given");

    while (serial_port_set_buffer_sizes(link.port_handle, static_cast<uint32_t>(receive),
                                        static_cast<uint32_t>(transmit)) != 0) {
        set_error_text(link.error, "SetupComm failed for txbufsize=%ld,rxbufsize=%ld", transmit,
                       receive);
        log_line(log_message, link.error.c_str());
        transmit -= queue_size_step;
        receive -= queue_size_step;
        if (transmit <= smallest_queue_size || receive <= smallest_queue_size)
            return false;
    }
    log_printf("SetupComm successful. Configured txbufsize=%ld,rxbufsize=%ld\n", transmit, receive);
    return true;
}

} // namespace

int serial_configure(transport_link& link, const link_setup& setup) {
    const intptr_t port = link.port_handle;
    const int hwconfig = setup.hwconfig;
    const int baud_rate = setup.baud_rate;

    uint32_t max_transmit = 0;
    uint32_t max_receive = 0;
    if (const serial_error error = serial_port_queue_limits(port, max_transmit, max_receive)) {
        fail_with_system_text(link, "GetCommProperties error", error);
        return 0;
    }
    if (read_settings_failed(link))
        return 0;

    log_printf("hwconfig=%d\n", hwconfig);
    const bool control_enabled = hwconfig == 0 || hwconfig == 4;
    log_line(log_message, control_enabled ? "DTR/RTS enabled" : "DTR/RTS disabled");
    if (!apply_line_settings(link, baud_rate, control_enabled))
        return 0;
    if (!set_queue_sizes(link, max_transmit, max_receive))
        return 0;

    // The core's set_timeouts also forgets the sizes refused on the way: they are no failure.
    const int short_ms = static_cast<int>(link.short_timeout_ms);
    if (!link.set_timeouts(short_ms, short_ms)) {
        fail_with_log(link.error, "SetCommTimeouts failed (short)");
        return 0;
    }
    log_line(log_message, "comport configuration completed.");

    release_isp(link);
    release_rst(link);
    if (setup.enter_isp) {
        if (hwconfig == 1 || hwconfig == 2) {
            assert_rst_and_isp(link);
            release_rst_for_isp(link);
        } else if (hwconfig == 4) {
            if (!enter_isp_hwconfig4(link) || !serial_set_baud_rate(link, baud_rate, hwconfig))
                return 0;
        }
    } else if (hwconfig == 2) {
        assert_isp(link);
    }
    if (hwconfig == 3)
        assert_rst_and_isp(link);

    serial_flush(link, 0);
    serial_flush(link, 1);
    serial_port_clear_errors(port);
    return 1;
}

// Only the rate changes: on the wirings that tie DTR and RTS to RST and ISP, touching a line here
// would reset the part under whatever runs on it at the new rate.
int serial_set_baud_rate(transport_link& link, int baud_rate, int) {
    if (read_settings_failed(link))
        return 0;
    log_printf("attempting to use baudrate %ld\n", static_cast<long>(baud_rate));
    // A line stands asserted (level 0) with its output on.
    const serial_setup_result result = serial_port_set_baud_rate(
        link.port_handle, baud_rate, link.rst_line_level == 0, link.isp_line_level == 0);
    if (result.error != 0) {
        if (result.failed_reading)
            fail_with_system_text(link, "GetCommState failed", result.error);
        else
            fail_with_log(link.error, "SetCommState failed");
        return 0;
    }
    serial_note_line_rate(link, baud_rate);
    serial_flush(link, 0);
    serial_flush(link, 1);
    return 1;
}

} // namespace korrin
