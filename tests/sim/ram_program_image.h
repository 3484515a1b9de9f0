// The UART test program (tests/sim/firmware) as bytes, with its parameter block filled in: the
// UART's base address, its kind and the IAP entry, three words after the first instruction.
// Empty when the build had no cross compiler to make it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace sim_test {

constexpr uint32_t program_address = 0x10000400; // where the program is linked

struct program_target {
    const char* part;
    uint32_t uart_base;
    uint32_t usart; // 0: the 16550 UART, 1: the LPC8xx USART
    uint32_t iap_entry;
    bool binary;          // the part's data phases carry raw bytes
    uint32_t sector_size; // of its first sectors
    uint32_t sectors;
};

inline const program_target lpc1768{"LPC1768", 0x4000C000, 0, 0x1FFF1FF1, false, 4096, 30};
inline const program_target lpc1114{"LPC1114", 0x40008000, 0, 0x1FFF1FF1, false, 4096, 8};
inline const program_target lpc4088{"LPC4088", 0x4000C000, 0, 0x1FFF1FF1, false, 4096, 30};
inline const program_target lpc1343{"LPC1343", 0x40008000, 0, 0x1FFF1FF1, false, 4096, 8};
inline const program_target lpc11u68{"LPC11U68", 0x40008000, 0, 0x1FFF1FF1, false, 4096, 29};
inline const program_target lpc824{"LPC824", 0x40064000, 1, 0x1FFF1FF1, true, 1024, 32};
inline const program_target lpc845{"LPC845", 0x40064000, 1, 0x0F001FF1, true, 1024, 64};

// The program's commands (see tests/sim/firmware/uart_echo.c); other bytes are echoed.
constexpr uint8_t set_divisors = 0xF0, call_iap = 0xF1, busy_for = 0xF2, request_reset = 0xF3,
                  leave = 0xF4, get_divisors = 0xF5, read_word = 0xF6, write_word = 0xF7,
                  write_and_feed = 0xF8, entry_sp = 0xF9,
                  unmask_interrupts = 0xFA;

inline void put_le(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Padded to whole words, as W wants them.
inline std::vector<uint8_t> test_program() {
    std::ifstream in(KORRIN_SIM_TEST_FIRMWARE, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    while (!bytes.empty() && bytes.size() % 4 != 0)
        bytes.push_back(0);
    return bytes;
}

inline std::vector<uint8_t> program_for(const program_target& t) {
    std::vector<uint8_t> code = test_program();
    if (code.size() < 16)
        return {};
    std::vector<uint8_t> block;
    for (uint32_t w : {t.uart_base, t.usart, t.iap_entry})
        put_le(block, w);
    std::copy(block.begin(), block.end(), code.begin() + 4);
    return code;
}

inline std::string bytes_of(std::initializer_list<uint8_t> list) {
    return std::string(list.begin(), list.end());
}

inline std::string word_bytes(std::initializer_list<uint32_t> list) {
    std::vector<uint8_t> out;
    for (uint32_t w : list)
        put_le(out, w);
    return std::string(out.begin(), out.end());
}

// The program's IAP command: the byte and five command words.
inline std::string iap_request(std::initializer_list<uint32_t> command) {
    std::vector<uint32_t> w(command);
    w.resize(5, 0);
    return bytes_of({call_iap}) + word_bytes({w[0], w[1], w[2], w[3], w[4]});
}

} // namespace sim_test
