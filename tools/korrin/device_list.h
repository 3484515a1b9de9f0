// The parts the library knows, as the tool shows and chooses them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace korrin_cli {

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
};

std::span<const device_entry> device_list();

// The entry whose name equals text (case-insensitive) or whose catalogue number text is; null
// when none.
const device_entry* find_device(std::string_view text);

// True when pattern (case-insensitive) occurs in name; an empty pattern matches every name.
bool name_matches(std::string_view name, std::string_view pattern);

} // namespace korrin_cli
