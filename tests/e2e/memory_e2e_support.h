// What the verify and read tests share: flash images for the simulator's --flash option and for
// the host, the host's progress calls, and srec_cat as an outside reader of the HEX files the
// library writes.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e_support.h"
#include "support/hex_text.h"

namespace korrin_e2e {

using korrin_test::memory_bytes;

// count bytes at address, each different from its neighbours and never 0xFF, so that a byte
// read from the wrong place or left blank shows.
inline void put_pattern(memory_bytes& memory, uint32_t address, uint32_t count, uint8_t seed = 0) {
    for (uint32_t i = 0; i < count; ++i)
        memory[address + i] = static_cast<uint8_t>((i * 7 + seed) % 255);
}

inline std::string write_hex(const std::filesystem::path& path, const memory_bytes& memory) {
    std::ofstream(path, std::ios::binary) << korrin_test::intel_hex(memory);
    return path.string();
}

inline std::vector<uint8_t> bytes_of(const memory_bytes& memory, uint32_t first, uint32_t count,
                                     uint8_t blank = 0xFF) {
    std::vector<uint8_t> bytes(count, blank);
    for (uint32_t i = 0; i < count; ++i) {
        auto it = memory.find(first + i);
        if (it != memory.end())
            bytes[i] = it->second;
    }
    return bytes;
}

struct progress_call {
    int event;
    intptr_t value;
    int extra;
    bool operator==(const progress_call&) const = default;
};

struct progress_log {
    std::vector<progress_call> calls;
    int cancel_at = -1; // the call, counted from 0, that answers 0

    static int record(int event, intptr_t value, int extra, intptr_t user) {
        auto* self = reinterpret_cast<progress_log*>(user);
        self->calls.push_back({event, value, extra});
        return static_cast<int>(self->calls.size()) - 1 == self->cancel_at ? 0 : 1;
    }
    intptr_t user() { return reinterpret_cast<intptr_t>(this); }
};

struct command_result {
    int exit_code = -1;
    std::string output;
};

inline command_result run_command(const std::string& command) {
    command_result result;
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return result;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        result.output.append(chunk, n);
    int status = pclose(pipe);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline std::string quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

// What srec_info and srec_cat find in a HEX file: the address ranges that hold data and the
// bytes from the first of them on. Both check every record's checksum and refuse a file they
// cannot read, so a file that reads here is well-formed.
struct srec_reading {
    bool ok = false;
    std::string output;                                // of the tools, for a failure message
    std::vector<std::pair<uint32_t, uint32_t>> ranges; // first and last address of each
    std::vector<uint8_t> bytes;
};

inline srec_reading read_with_srec(const std::filesystem::path& hex) {
    srec_reading reading;
    command_result info = run_command("srec_info " + quoted(hex) + " -Intel");
    reading.output = info.output;
    if (info.exit_code != 0)
        return reading;
    size_t at = info.output.find("Data:");
    if (at == std::string::npos)
        return reading;
    std::istringstream ranges(info.output.substr(at + 5));
    std::string first, dash, last;
    while (ranges >> first >> dash >> last && dash == "-")
        reading.ranges.emplace_back(std::stoul(first, nullptr, 16), std::stoul(last, nullptr, 16));
    if (reading.ranges.empty())
        return reading;
    const std::filesystem::path binary = hex.string() + ".bin";
    command_result converted = run_command("srec_cat " + quoted(hex) + " -Intel -offset -" +
                                           std::to_string(reading.ranges.front().first) + " -o " +
                                           quoted(binary) + " -Binary");
    reading.output += converted.output;
    if (converted.exit_code != 0)
        return reading;
    std::ifstream file(binary, std::ios::binary);
    reading.bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    reading.ok = true;
    return reading;
}

} // namespace korrin_e2e
