// What the end-to-end tests share: a host session with the diagnostic log on, the connect
// record, and readers for the simulator's event log.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "KorrinARMCortex.h"
#include "support/log_reader.h"
#include "support/sim_process.h"

namespace korrin_e2e {

using korrin_test::sim_process;

struct connect_options {
    int device_id = 2008;
    int linefeed_flags = 3; // CR alone both ways
    int baud_rate = 115200;
    int highspeed = 0;
    int baud_rate_limit = 0;
    int half_duplex = 0;
    unsigned bank = 0;
};

inline kr_status_record* connect(const sim_process& sim, const connect_options& options) {
    kr_connect_params params{};
    params.osc_mhz = 12.0;
    std::snprintf(params.port, sizeof params.port, "%s", sim.pty().c_str());
    params.baud_rate = options.baud_rate;
    params.device_id = options.device_id;
    params.highspeed = options.highspeed;
    params.baud_rate_limit = options.baud_rate_limit;
    params.half_duplex = options.half_duplex;
    params.linefeed_flags = options.linefeed_flags;
    params.bank = static_cast<int32_t>(options.bank);
    return kr_connect(&params, sizeof params);
}

inline uint32_t result_u32(const kr_status_record* record, int offset) {
    const uint8_t* at = record->result_data + offset;
    return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}

// The value of a field of one event line: a string without its quotes, or the text of a number
// or literal. Empty when the event has no such field.
inline std::string field(const std::string& event, std::string_view name) {
    const std::string key = "\"" + std::string(name) + "\"";
    size_t at = event.find(key);
    if (at == std::string::npos)
        return {};
    at = event.find(':', at + key.size());
    if (at == std::string::npos)
        return {};
    ++at;
    while (at < event.size() && event[at] == ' ')
        ++at;
    std::string value;
    if (at < event.size() && event[at] == '"') {
        for (++at; at < event.size() && event[at] != '"'; ++at) {
            if (event[at] == '\\' && at + 1 < event.size())
                ++at;
            value += event[at];
        }
        return value;
    }
    while (at < event.size() && event[at] != ',' && event[at] != '}' && event[at] != ' ')
        value += event[at++];
    return value;
}

inline std::vector<std::string> events_of_type(const sim_process& sim, std::string_view type) {
    std::vector<std::string> found;
    for (const std::string& event : sim.events()) {
        if (field(event, "type") == type)
            found.push_back(event);
    }
    return found;
}

// The command lines the simulated bootloader received, in order.
inline std::vector<std::string> commands(const sim_process& sim) {
    std::vector<std::string> lines;
    for (const std::string& event : events_of_type(sim, "command"))
        lines.push_back(field(event, "line"));
    return lines;
}

inline bool has(const std::vector<std::string>& lines, std::string_view line) {
    for (const std::string& l : lines) {
        if (l == line)
            return true;
    }
    return false;
}

// The host's side: the diagnostic log in a scratch folder; the connection closed afterwards.
class host_session : public ::testing::Test {
protected:
    void SetUp() override {
        log_path = dir.path / "korrin.log";
        kr_select_debug_mode(1, log_path.c_str());
        kr_set_autobaud_configuration(400, 150, 20);
    }
    void TearDown() override { kr_disconnect(); }

    std::string log_text() const { return korrin_test::read_log(log_path); }
    bool logged(std::string_view text) const { return log_text().find(text) != std::string::npos; }

    korrin_test::scratch_dir dir;
    std::filesystem::path log_path;
};

// An Intel HEX file holding words at address (below 64 KB).
inline void write_hex_words(const std::filesystem::path& path, uint32_t address,
                            const std::vector<uint32_t>& words) {
    std::ofstream file(path);
    std::vector<uint8_t> data;
    for (uint32_t w : words) {
        for (int i = 0; i < 4; ++i)
            data.push_back(static_cast<uint8_t>(w >> (8 * i)));
    }
    for (size_t at = 0; at < data.size(); at += 16) {
        size_t n = std::min<size_t>(16, data.size() - at);
        uint32_t a = address + static_cast<uint32_t>(at);
        uint8_t sum = static_cast<uint8_t>(n + (a >> 8) + a);
        char text[64];
        std::snprintf(text, sizeof text, ":%02zX%04X00", n, a & 0xFFFF);
        file << text;
        for (size_t i = 0; i < n; ++i) {
            std::snprintf(text, sizeof text, "%02X", data[at + i]);
            file << text;
            sum = static_cast<uint8_t>(sum + data[at + i]);
        }
        std::snprintf(text, sizeof text, "%02X\n", static_cast<uint8_t>(-sum) & 0xFF);
        file << text;
    }
    file << ":00000001FF\n";
}

} // namespace korrin_e2e
