// The parts the library knows, as the tool shows and chooses them. The rows come from the
// library's own catalogue at build time, so the two never disagree.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korrin_cli {

struct bank_entry {
    uint32_t start;
    uint32_t end; // inclusive; start and end both 0: the slot is not in use
    int layout;
    uint32_t checksum_offset; // the valid-code checksum word, from start
    uint32_t read_skip_words; // words at start that reads of the bank's first bytes leave out
};

struct device_entry {
    const char* name;
    uint32_t device_id;   // the catalogue number the library selects the part by
    uint32_t flash_bytes; // all banks together
    uint32_t ram_bytes;
    uint32_t ram_start;
    int banks;
    uint32_t pages; // erase pages, 0 when the part erases sectors only
    uint32_t page_size;
    int has_eeprom;
    int has_faim;
    uint32_t part_id_words; // identification lines the bootloader sends (2 on LPC18xx/43xx)
    uint32_t copy_block_size;
    uint32_t ram_chunk_size;
    int has_crc;
    uint32_t bootrom_address; // reads stop below it (0: none)
    uint32_t eeprom_bytes;    // EEPROM addresses 0 to eeprom_bytes - 1; 0 without EEPROM
    bank_entry bank[2];
    uint32_t max_isp_baud; // the highest rate the bootloader's "B" accepts
    // Where the code read protection word lies, from a bank's start.
    uint32_t crp_offset;
    // Programming inserts the valid-code checksum only when the image leaves its word blank.
    int checksum_if_blank;
    // The RAM from ram_start up to ram_start + ram_isp_offset is the bootloader's own while it
    // runs; its work buffer and everything the library writes lie above it.
    uint32_t ram_isp_offset;
};

struct sector {
    uint32_t number;
    uint32_t start;
    uint32_t end; // inclusive
};

std::span<const device_entry> device_list();

// The entry whose name equals text (case-insensitive) or whose catalogue number text is; null
// when none.
const device_entry* find_device(std::string_view text);
const device_entry* find_device_by_id(uint32_t device_id);

// True when pattern (case-insensitive) occurs in name; an empty pattern matches every name.
bool name_matches(std::string_view name, std::string_view pattern);

// The bank the tool works on: bank index clamped to the part's banks, as the library does.
const bank_entry& bank_of(const device_entry& device, unsigned index);

// True when the boot code keeps the top of the bank for itself (LPC802, LPC804): korrin never
// erases, programs, reads or verifies from bootrom_address on.
inline bool boot_code_in_bank(const device_entry& device, const bank_entry& bank) {
    return device.bootrom_address > bank.start && device.bootrom_address <= bank.end;
}

// The sectors of a bank, numbered as the bootloader numbers them; empty without flash.
std::vector<sector> sectors_of(const device_entry& device, unsigned bank);

// The parts a part identification number names, as the library's table has them.
struct part_match {
    std::vector<const device_entry*> candidates; // empty: the number is not in the table
    std::string manual;                          // where the number comes from
};
part_match parts_with_id(uint32_t part_id);

// Whether the table lists any number for the part, and whether part_id is one of them.
bool has_listed_id(const device_entry& device);
bool id_is_of(uint32_t part_id, const device_entry& device);

} // namespace korrin_cli
