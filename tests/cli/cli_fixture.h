// What the command-line tests share: a simulated target with the korrin command pointed at its
// pseudo-terminal, the parsed --json object, and the check that an error is one line.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "json_value.h"
#include "support/hex_text.h"
#include "support/log_reader.h"
#include "support/sim_process.h"

namespace korrin_cli_test {

inline const std::string blinky_hex = std::string(KORRIN_EXAMPLES_DIR) + "/blinky.hex";

// One simulated part; korrin() runs the tool against it.
class sim_target {
public:
    explicit sim_target(const std::string& part, std::vector<std::string> extra = {})
        : sim(arguments(part, std::move(extra))) {}

    // The tool with these arguments and the simulator's port (after them: shared options may
    // follow the subcommand).
    run_result korrin(std::vector<std::string> arguments, run_options options = {}) const {
        arguments.push_back("--port");
        arguments.push_back(sim.pty());
        return run_korrin(arguments, options);
    }
    // The same, with DTR and RTS reaching the simulator (for --hwconfig 1 and 2).
    run_result korrin_with_pins(std::vector<std::string> arguments,
                                run_options options = {}) const {
        options.environment = pins_environment(sim.pins_dir());
        return korrin(std::move(arguments), options);
    }

    // The simulated flash as it is now, from a fresh dump.
    std::string flash() const {
        EXPECT_TRUE(sim.dump());
        return sim.dump_file("flash.bin");
    }

    korrin_test::sim_process sim;

private:
    static std::vector<std::string> arguments(const std::string& part,
                                              std::vector<std::string> extra) {
        std::vector<std::string> a{"--part", part};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
};

// The bootloader commands that change memory: erase, copy to flash, write to RAM.
inline std::vector<std::string> changing_commands(const korrin_test::sim_process& sim) {
    std::vector<std::string> found;
    for (const std::string& event : sim.events()) {
        for (const char* start : {"E ", "C ", "W "}) {
            if (event.find(std::string("\"type\":\"command\",\"line\":\"") + start) !=
                std::string::npos)
                found.push_back(event);
        }
    }
    return found;
}

// The numbers of a JSON array.
inline std::vector<long long> integers(const json_value& list) {
    std::vector<long long> out;
    for (const json_value& item : list.items)
        out.push_back(item.integer());
    return out;
}

// The one JSON object standard output holds.
inline json_value json_of(const run_result& result) {
    const std::vector<std::string> lines = lines_of(result.out);
    EXPECT_EQ(lines.size(), 1u) << result.out;
    return parse_json(result.out);
}

// An error is one line on standard error, after whatever status lines came before it.
inline std::string error_line(const run_result& result) {
    const std::vector<std::string> lines = lines_of(result.err);
    if (lines.empty())
        return {};
    EXPECT_EQ(lines.back().rfind("korrin: ", 0), 0u) << result.err;
    return lines.back();
}

inline std::string file_text(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline std::string describe(const run_result& r) {
    return "exit " + std::to_string(r.exit_code) + (r.timed_out ? " (timed out)" : "") +
           "\nstdout:\n" + r.out + "\nstderr:\n" + r.err;
}

} // namespace korrin_cli_test

namespace korrin_cli_test {

// The bytes of an Intel HEX file (data and extended linear address records), for comparing
// what was programmed with what is read back.
inline korrin_test::memory_bytes hex_bytes(const std::filesystem::path& path) {
    korrin_test::memory_bytes memory;
    std::ifstream file(path);
    std::string line;
    uint32_t base = 0;
    auto byte_at = [&](size_t i) {
        return static_cast<uint8_t>(std::stoul(line.substr(1 + 2 * i, 2), nullptr, 16));
    };
    while (std::getline(file, line)) {
        if (line.size() < 11 || line[0] != ':')
            continue;
        const uint8_t count = byte_at(0);
        const uint32_t offset = uint32_t{byte_at(1)} << 8 | byte_at(2);
        const uint8_t type = byte_at(3);
        if (type == 0) {
            for (uint8_t i = 0; i < count; ++i)
                memory[base + offset + i] = byte_at(4 + i);
        } else if (type == 4) {
            base = (uint32_t{byte_at(4)} << 8 | byte_at(5)) << 16;
        }
    }
    return memory;
}

// The CRC-32 zlib computes, which the bootloader's CRC command gives.
inline uint32_t crc32_of(const std::vector<uint8_t>& bytes) {
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

} // namespace korrin_cli_test
