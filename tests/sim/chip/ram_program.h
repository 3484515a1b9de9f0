// The UART test program (tests/sim/firmware): loading it with W, filling in its parameters
// and starting it with G. Without the cross compiler there is no program and the tests skip.
#pragma once

#include "host.h"

#include <fstream>
#include <iterator>

namespace sim_test {

constexpr uint32_t program_address = 0x10000400;

struct program_target {
    const char* part;
    uint32_t uart_base;
    uint32_t usart; // 0: the 16550 UART, 1: the LPC8xx USART
    uint32_t iap_entry;
    bool binary;
};

inline std::vector<uint8_t> test_program() {
    std::ifstream in(KORRIN_SIM_TEST_FIRMWARE, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    while (!bytes.empty() && bytes.size() % 4 != 0)
        bytes.push_back(0);
    return bytes;
}

// The program with its parameter block (three words after the first instruction) filled in.
inline std::vector<uint8_t> program_for(const program_target& t) {
    std::vector<uint8_t> code = test_program();
    if (code.size() < 16)
        return {};
    std::vector<uint8_t> block;
    for (uint32_t w : {t.uart_base, t.usart, t.iap_entry})
        append_word(block, w);
    std::copy(block.begin(), block.end(), code.begin() + 4);
    return code;
}

// Synchronised, unlocked, echo off, the program loaded and started: it then echoes.
inline void start_program(bench& b, const program_target& t) {
    b.ready();
    std::vector<uint8_t> code = program_for(t);
    ASSERT_FALSE(code.empty());
    load_ram(b, program_address, code, t.binary);
    ASSERT_EQ(b.ask("G " + num(program_address) + " T\r\n"), "0\r\n");
}

inline std::string bytes_of(std::initializer_list<uint8_t> list) {
    return std::string(list.begin(), list.end());
}

inline std::string word_bytes(std::initializer_list<uint32_t> list) {
    std::vector<uint8_t> out;
    for (uint32_t w : list)
        append_word(out, w);
    return std::string(out.begin(), out.end());
}

} // namespace sim_test
