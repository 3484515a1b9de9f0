// Host-side steps shared by the tests: writing RAM with W, running code with G.
#pragma once

#include "bench.h"
#include "uu.h"

namespace sim_test {

inline std::string num(uint32_t v) {
    return std::to_string(v);
}

// Writes data to RAM with W; the chip is ready (echo off).
inline void load_ram(bench& b, uint32_t address, const std::vector<uint8_t>& data, bool binary) {
    ASSERT_EQ(b.ask("W " + num(address) + " " + num(static_cast<uint32_t>(data.size())) + "\r\n"),
              "0\r\n");
    if (binary) {
        b.ask(std::string(data.begin(), data.end()));
        return;
    }
    for (const std::string& block : uu_blocks(data))
        ASSERT_EQ(b.ask(block), "OK\r\n");
}

inline void append_word(std::vector<uint8_t>& code, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        code.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Writes a routine, starts it with G and returns what the chip sent after the command.
inline std::string run(bench& b, uint32_t address, const std::vector<uint8_t>& code, bool binary) {
    load_ram(b, address, code, binary);
    return b.ask("G " + num(address) + " T\r\n");
}

} // namespace sim_test
