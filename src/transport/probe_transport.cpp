// The USB probe transport, in two instances (types 7 and 8) with separate state. The probe holds
// the bootloader conversation with the target over SWD; the library reaches it through a driver
// library loaded at run time and exchanges 64-byte reports with it. This file holds the table,
// loading the driver, opening, closing, the configuration reports and the time-outs; moving the
// conversation is in probe_io.cpp.
#include <string>

#include "devices/catalogue.h"
#include "frame/settings.h"
#include "log/log.h"
#include "platform/dynamic_library.h"
#include "transport/probe_transport_internal.h"

namespace korrin {

probe_instance probes[2] = {{"DEROVA18004300RIZ", {}, 0, {}, {}}, {"vavozi11V30", {}, 0, {}, {}}};

namespace {

constexpr int config_timeout_ms = 1000;

// "<folder of the executable><separator><name>", or false when the executable's name is not
// known (first_code) or holds no separator (first_code + 1).
bool file_beside_program(const std::wstring& name, int first_code, std::wstring& path) {
    std::wstring program;
    if (!executable_file_name(program)) {
        log_printf("Can't get name and path of currently executing module (%d)\n", first_code);
        return false;
    }
    const size_t cut = program.rfind(path_separator);
    if (cut == std::wstring::npos) {
        log_printf("Can't get name and path of currently executing module (%d)\n", first_code + 1);
        return false;
    }
    path = program.substr(0, cut) + path_separator + name;
    return true;
}

// Sends a configuration report; text names it in the failure message.
int send_config(probe_instance& probe, const probe_report& report, const char* text) {
    const int sent = send_report(probe, report, config_timeout_ms);
    if (sent == driver_failure) {
        fail_with_driver_text(probe);
        return 0;
    }
    if (sent != report_size) {
        fail_with_log(probe.error, text);
        return 0;
    }
    return 1;
}

void close_probe(probe_instance& probe) {
    if (probe.probe_open && settings.port_handle != invalid_handle &&
        probe_driver_ready(probe.driver))
        probe.driver.close(static_cast<int>(settings.port_handle));
    settings.port_handle = invalid_handle;
    probe.probe_open = 0;
}

int set_debug_mode(probe_instance& probe, int mode) {
    if (!probe.probe_open)
        return 1;
    return send_config(probe, make_debug_config_report(mode),
                       "Write - not enough or too many bytes written (debug config)");
}

template <int I> probe_instance& instance() {
    return probes[I];
}

// Every slot but last_error_text, set_debug_mode and the three queries starts afresh.
template <int I> probe_instance& fresh() {
    probes[I].error.clear();
    return probes[I];
}

template <int I> const char* probe_last_error_text() {
    return instance<I>().error.c_str();
}

template <int I> int probe_init() {
    probe_instance& probe = fresh<I>();
    return load_probe_driver(probe.driver, probe.error);
}

// The open link lives in the driver, so it is closed before the driver goes.
template <int I> int probe_deinit() {
    probe_instance& probe = fresh<I>();
    close_probe(probe);
    probe.rest.clear();
    return unload_probe_driver(probe.driver);
}

template <int I> int probe_prepare_open() {
    probe_instance& probe = fresh<I>();
    const std::wstring firmware_name =
        std::wstring(L"interfaces") + path_separator + L"VUZEDIZ2.hex";
    const std::wstring tool_name = std::wstring(L"dfu-util") + program_file_suffix;
    std::wstring firmware_path, tool_path;
    if (!file_beside_program(firmware_name, 1, firmware_path) ||
        !file_beside_program(tool_name, 3, tool_path))
        return 0;
    if (!probe_driver_ready(probe.driver)) {
        fail_with_log(probe.error, "USB probe driver not loaded");
        return 0;
    }
    probe.driver.init(firmware_path.c_str(), tool_path.c_str());
    return 1;
}

template <int I> void probe_close() {
    close_probe(fresh<I>());
}

template <int I> int probe_open(const char*, const char* probe_serial) {
    probe_instance& probe = fresh<I>();
    if (probe.probe_open)
        close_probe(probe);
    probe.probe_open = 0;
    if (!probe_driver_ready(probe.driver)) {
        fail_with_log(probe.error, "USB probe driver not loaded");
        return 0;
    }
    char path[probe_path_size] = {};
    int found = driver_failure;
    if (probe_serial && probe_serial[0] != '\0') {
        wchar_t serial[probe_serial_size] = {};
        probe.driver.to_wide(probe_serial, serial, probe_serial_size);
        serial[probe_serial_size - 1] = L'\0';
        found = probe.driver.path_for_serial_number(serial, path, probe_path_size);
    } else {
        found = probe.driver.path_for_product_id(probe_product_id, path, probe_path_size);
    }
    path[probe_path_size - 1] = '\0';
    if (found == driver_failure) {
        fail_with_driver_text(probe);
        return 0;
    }
    int handle = static_cast<int>(invalid_handle);
    if (probe.driver.open(path, &handle) == driver_failure) {
        fail_with_driver_text(probe);
        return 0;
    }
    settings.port_handle = handle;
    clear_stored(probe);
    log_line(log_message, "Opened bootloader");
    probe.probe_open = 1;
    set_debug_mode(probe, settings.debug_mode);
    return 1;
}

template <int I> int probe_flush(int direction) {
    probe_instance& probe = fresh<I>();
    if (direction == 0)
        clear_stored(probe);
    return 0;
}

// The baud rate and the ISP entry are the serial port's; the probe needs to know the part.
template <int I> int probe_configure(int, int) {
    probe_flush<I>(0);
    probe_flush<I>(1);
    probe_instance& probe = instance<I>();
    const probe_report report = make_swd_config_report(selected_device_record(), settings.osc_mhz);
    return send_config(probe, report, "Write - not enough or too many bytes written (swd config)");
}

template <int I> int probe_set_debug_mode(int mode) {
    return set_debug_mode(instance<I>(), mode);
}

template <int I> int probe_write_bytes(const uint8_t* data, int count) {
    return probe_write_bytes(instance<I>(), data, count);
}

template <int I> int probe_read_exact(uint8_t* buf, int count, int quiet) {
    return probe_read_exact(instance<I>(), buf, count, quiet);
}

template <int I> int probe_read_some(uint8_t* buf, int count, int* got) {
    return probe_read_some(instance<I>(), buf, count, got);
}

template <int I> int probe_is_open() {
    return fresh<I>().probe_open;
}

// The probe keeps no timeouts of its own: they only bound the driver calls.
template <int I> int probe_set_timeouts(int read_ms, int write_ms) {
    fresh<I>();
    settings.read_timeout_ms = read_ms;
    settings.write_timeout_ms = write_ms;
    return 1;
}

template <int I> void probe_get_timeouts(int* read_ms, int* write_ms) {
    fresh<I>();
    *read_ms = settings.read_timeout_ms;
    *write_ms = settings.write_timeout_ms;
}

template <int I> int probe_use_long_timeouts() {
    return use_timeouts(probe_set_timeouts<I>, settings.long_timeout_ms, settings.long_timeout_ms,
                        "long", fresh<I>().error);
}

template <int I> int probe_use_short_timeouts() {
    return use_timeouts(probe_set_timeouts<I>, settings.short_timeout_ms, settings.short_timeout_ms,
                        "short", fresh<I>().error);
}

template <int I> int probe_use_short_write_1s_read_timeouts() {
    return use_timeouts(probe_set_timeouts<I>, 1000, settings.short_timeout_ms,
                        "short write, 1s read", fresh<I>().error);
}

template <int I> int probe_clear_timeouts() {
    return probe_set_timeouts<I>(0, 0);
}

template <int I> void probe_set_short_timeout(unsigned ms) {
    fresh<I>();
    store_short_timeout(ms);
    if (settings.port_handle != invalid_handle)
        probe_use_short_timeouts<I>();
}

template <int I> void probe_set_long_timeout(unsigned ms) {
    fresh<I>();
    store_long_timeout(ms);
}

template <int I> void probe_set_default_timeouts() {
    probe_set_short_timeout<I>(default_short_timeout_ms);
    probe_set_long_timeout<I>(default_long_timeout_ms);
}

template <int I> int probe_unread_byte(int byte) {
    fresh<I>();
    return pushback_push(byte);
}

template <int I> int32_t probe_native_handle() {
    fresh<I>();
    return static_cast<int32_t>(settings.port_handle);
}

// What a link without the facility answers.
template <int I> int probe_done() {
    fresh<I>();
    return 1;
}
template <int I> int probe_set_line(int, int) {
    return probe_done<I>();
}
template <int I> int probe_set_baud_rate(int) {
    return probe_done<I>();
}
template <int I> void probe_nothing() {
    fresh<I>();
}
template <int I> int probe_zero() {
    fresh<I>();
    return 0;
}

// Called from another thread while a read waits, so it leaves the error text alone. A read on
// this link ends only by data, failure or its timeout.
int probe_cancel_receive() {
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
        .cancel_receive = probe_cancel_receive,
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
