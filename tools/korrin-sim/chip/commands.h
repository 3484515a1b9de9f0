// The bootloader's commands: parsing a command line and one small function per command.
#pragma once

#include "chip_state.h"

#include <span>
#include <string_view>

namespace sim {

enum return_code : int {
    cmd_success = 0,
    invalid_command = 1,
    src_addr_error = 2,
    dst_addr_error = 3,
    src_addr_not_mapped = 4,
    dst_addr_not_mapped = 5,
    count_error = 6,
    invalid_sector = 7,
    sector_not_blank = 8,
    sector_not_prepared = 9,
    compare_error = 10,
    busy = 11,
    param_error = 12,
    addr_error = 13,
    addr_not_mapped = 14,
    cmd_locked = 15,
    invalid_code = 16,
    invalid_baud_rate = 17,
    invalid_stop_bit = 18,
    crp_enabled = 19,
};

using words = std::span<const std::string_view>;

// Decimal, no sign, at most 2^32 - 1.
bool parse_number(std::string_view text, uint32_t& value);
// The first count words as numbers; false when one is missing or not a number.
bool parse_numbers(words args, size_t count, uint32_t* values);

bool crp_active(const chip& c); // CRP1 or CRP2

// Flash operations shared by the ISP commands and the IAP calls (flash_commands.cpp). Each
// returns a return code; from_isp adds the bootloader's own rules (the unlock, code read
// protection), which IAP calls from running code do not have.
int flash_prepare(chip& c, uint32_t first, uint32_t last, int bank);
int flash_erase(chip& c, uint32_t first, uint32_t last, int bank, bool from_isp);
int flash_erase_pages(chip& c, uint32_t first, uint32_t last, bool from_isp);
int flash_copy(chip& c, uint32_t dst, uint32_t src, uint32_t count, bool from_isp);
int flash_blank_check(chip& c, uint32_t first, uint32_t last, int bank, bool from_isp,
                      uint32_t& offset, uint32_t& word);
// Compares count bytes at a and b as the bus shows them (memory_commands.cpp); on a
// difference offset is where the first differing word starts.
int memory_compare(chip& c, uint32_t a, uint32_t b, uint32_t count, bool from_isp,
                   uint32_t& offset);

// Flash commands (flash_commands.cpp).
void cmd_prepare(chip& c, words args);
void cmd_copy(chip& c, words args);
void cmd_erase(chip& c, words args);
void cmd_erase_pages(chip& c, words args);
void cmd_blank_check(chip& c, words args);

// Memory and execution commands (memory_commands.cpp).
void cmd_write(chip& c, words args);
void cmd_read(chip& c, words args);
void cmd_compare(chip& c, words args);
void cmd_crc_or_bank(chip& c, words args);
void cmd_go(chip& c, words args);
void cmd_start_t(chip& c, words args);
void cmd_faim(chip& c, words args);

// The probe's debug-port write (probe.cpp); 1 on the UART.
void cmd_debug_write(chip& c, words args);

} // namespace sim
