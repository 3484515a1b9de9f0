// The USB probe backend, for both instances (types 7 and 8); its data is behind the link's state.
// The probe holds the bootloader conversation with the target over SWD; the library reaches it
// through a driver library loaded at run time and exchanges 64-byte reports with it. This file
// holds the backend table, loading the driver, opening, closing and the configuration reports;
// moving the conversation is in probe_io.cpp.
#include <string>

#include "log/log.h"
#include "platform/dynamic_library.h"
#include "transport/probe_transport_internal.h"

namespace korrin {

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
int send_config(transport_link& link, const probe_report& report, const char* text) {
    const int sent = send_report(link, report, config_timeout_ms);
    if (sent == driver_failure) {
        fail_with_driver_text(link);
        return 0;
    }
    if (sent != report_size) {
        fail_with_log(link.error, text);
        return 0;
    }
    return 1;
}

void close_probe(transport_link& link) {
    probe_instance& probe = probe_state_of(link);
    if (probe.probe_open && link.port_handle != invalid_handle && probe_driver_ready(probe.driver))
        probe.driver.close(static_cast<int>(link.port_handle));
    link.port_handle = invalid_handle;
    probe.probe_open = 0;
}

int probe_set_debug_mode(transport_link& link, int mode) {
    if (!probe_state_of(link).probe_open)
        return 1;
    return send_config(link, make_debug_config_report(mode),
                       "Write - not enough or too many bytes written (debug config)");
}

int probe_init(transport_link& link) {
    probe_instance& probe = probe_state_of(link);
    probe.tag = link.type == transport_probe_b ? "vavozi11V30" : "DEROVA18004300RIZ";
    return load_probe_driver(probe.driver, link.error);
}

// The open link lives in the driver, so it is closed before the driver goes.
int probe_deinit(transport_link& link) {
    probe_instance& probe = probe_state_of(link);
    close_probe(link);
    probe.rest.clear();
    return unload_probe_driver(probe.driver);
}

int probe_prepare_open(transport_link& link) {
    probe_instance& probe = probe_state_of(link);
    const std::wstring firmware_name =
        std::wstring(L"interfaces") + path_separator + L"VUZEDIZ2.hex";
    const std::wstring tool_name = std::wstring(L"dfu-util") + program_file_suffix;
    std::wstring firmware_path, tool_path;
    if (!file_beside_program(firmware_name, 1, firmware_path) ||
        !file_beside_program(tool_name, 3, tool_path))
        return 0;
    if (!probe_driver_ready(probe.driver)) {
        fail_with_log(link.error, "USB probe driver not loaded");
        return 0;
    }
    probe.driver.init(firmware_path.c_str(), tool_path.c_str());
    return 1;
}

void probe_close(transport_link& link, int) {
    close_probe(link);
}

int probe_open(transport_link& link, const open_request& request) {
    const char* probe_serial = request.probe_serial;
    probe_instance& probe = probe_state_of(link);
    if (probe.probe_open)
        close_probe(link);
    probe.probe_open = 0;
    if (!probe_driver_ready(probe.driver)) {
        fail_with_log(link.error, "USB probe driver not loaded");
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
        fail_with_driver_text(link);
        return 0;
    }
    int handle = static_cast<int>(invalid_handle);
    if (probe.driver.open(path, &handle) == driver_failure) {
        fail_with_driver_text(link);
        return 0;
    }
    link.port_handle = handle;
    probe.rest.clear();
    log_line(log_message, "Opened bootloader");
    probe.probe_open = 1;
    probe_set_debug_mode(link, request.debug_mode);
    return 1;
}

int probe_flush(transport_link& link, int direction) {
    if (direction == 0)
        probe_state_of(link).rest.clear();
    return 0;
}

// The baud rate and the ISP entry are the serial port's; the probe needs to know the part.
int probe_configure(transport_link& link, const link_setup& setup) {
    probe_flush(link, 0);
    probe_flush(link, 1);
    const probe_report report = make_swd_config_report(*setup.device, setup.osc_mhz);
    return send_config(link, report, "Write - not enough or too many bytes written (swd config)");
}

int probe_is_open(transport_link& link) {
    return probe_state_of(link).probe_open;
}

int probe_binary_link(transport_link&) {
    return 1;
}

void* make_probe_state() {
    return new probe_instance;
}

void free_probe_state(void* state) {
    delete static_cast<probe_instance*>(state);
}

} // namespace

probe_instance& probe_state_of(transport_link& link) {
    return *static_cast<probe_instance*>(kept_state(link, probe_backend));
}

constinit const transport_backend probe_backend = {
    .has_baud_rate = false,
    .forced_linefeeds = true,
    .max_baud_rate = 0,
    .make_state = make_probe_state,
    .free_state = free_probe_state,
    .init = probe_init,
    .deinit = probe_deinit,
    .prepare_open = probe_prepare_open,
    .open = probe_open,
    .close = probe_close,
    .is_open = probe_is_open,
    .configure = probe_configure,
    .set_baud_rate = nullptr,
    .set_line = nullptr,
    .send_break = nullptr,
    .skip_close_reset = nullptr,
    .set_debug_mode = probe_set_debug_mode,
    .binary_link = probe_binary_link,
    .text_flow_control = nullptr,
    .write_bytes = probe_write_bytes,
    .read_exact = probe_read_exact,
    .read_some = probe_read_some,
    .flush = probe_flush,
    .cancel_receive = nullptr,
    .expect_bytes = nullptr,
    .apply_timeouts = nullptr,
};

} // namespace korrin
