// The simulated part in its user application: korrin-sim starts the application when flash
// holds valid code and the ISP pin is high as the chip leaves reset. The pins reach the
// simulator through the pins library this executable links, so a port set-up that enables the
// lines and then releases them (hardware configuration 0) is what starts it.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace korrin_e2e {

constexpr int app_baud = 9600;
constexpr const char* app_banner = "korrin-sim application on LPC1768\r\n";

// A vector table whose first eight words sum to 0: the boot code takes it as valid user code.
inline void write_valid_code(const std::filesystem::path& path) {
    std::vector<uint32_t> words = {0x10007FF0, 0x00000101, 0, 0, 0, 0, 0, 0};
    uint32_t sum = 0;
    for (uint32_t w : words)
        sum += w;
    words[7] = 0u - sum;
    write_hex_words(path, 0, words);
}

// Connects to the bootloader without touching the lines (hardware configuration 5), as a host
// whose target has no reset wiring does after starting the bootloader from the application.
inline kr_status_record* connect_without_lines(const sim_process& sim) {
    kr_connect_params params{};
    params.osc_mhz = 12.0;
    std::snprintf(params.port, sizeof params.port, "%s", sim.pty().c_str());
    params.baud_rate = 115200;
    params.device_id = 2008;
    params.hwconfig = 5;
    params.linefeed_flags = 3;
    return kr_connect(&params, sizeof params);
}

class application_session : public host_session {
protected:
    // LPC1768 with valid code, its application at app_baud with this command string (as
    // korrin-sim spells it), the pins of this process pointed at it.
    sim_process& start_sim(const std::string& command = "ISP\\r") {
        std::filesystem::path hex = dir.path / "valid.hex";
        write_valid_code(hex);
        sim.emplace(std::vector<std::string>{"--part", "LPC1768", "--flash", hex.string(),
                                             "--app-baud", std::to_string(app_baud),
                                             "--app-command", command});
        sim->use_pins_in_this_process();
        return *sim;
    }
    void TearDown() override {
        kr_raw_disconnect();
        host_session::TearDown();
    }
    // The hardware configuration the library last took; kr_raw_connect leaves 0 behind, which
    // kr_start_bootloader's port set-up then uses.
    void use_hwconfig_zero() {
        ASSERT_EQ(kr_raw_connect(sim->pty().c_str(), app_baud, 0, 0, "")->status, 1);
        ASSERT_EQ(kr_raw_disconnect()->status, 1);
    }
    bool in_application_since(size_t from) const {
        return !sim->wait_for_event({"\"app_start\""}, std::chrono::seconds(5), from).empty();
    }

    std::optional<sim_process> sim;
};

} // namespace korrin_e2e
