// What an image means on a part: which of its bytes the part's memories hold and the code read
// protection word the image sets. (The valid-code checksum word is the library's:
// kr_image_contents.)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device_list.h"
#include "image_file.h"

namespace korrin_cli {

struct memory_area {
    const char* kind; // "flash" or "RAM"
    uint32_t first;
    uint32_t last; // inclusive
};

// The memories korrin programs on the part: the selected bank's flash (below the boot code's
// area where that lies in the bank) and the RAM.
std::vector<memory_area> memories_of(const device_entry& device, unsigned bank);
// The largest memory korrin programs on any part of the catalogue: a raw binary larger than
// its size fits no part.
struct named_memory {
    const char* part;
    const char* kind;
    uint64_t bytes;
};
named_memory largest_memory_of_any_part();

// "flash 0x00000000 to 0x0007FFFF, RAM 0x10000000 to 0x10007FFF".
std::string memories_text(const std::vector<memory_area>& memories);
// The memory that holds every byte of first to last; null when none does.
const memory_area* memory_holding(const std::vector<memory_area>& memories, uint32_t first,
                                  uint32_t last);

struct outside_data {
    uint64_t bytes = 0;
    uint32_t first = 0; // the lowest address outside, when bytes is not 0
};
outside_data data_outside(const image_data& image, const std::vector<memory_area>& memories);
// The same for the bytes first to last.
outside_data range_outside(uint32_t first, uint32_t last, const std::vector<memory_area>& memories);

// The RAM the bootloader keeps for itself while it runs, from the RAM's start: what is written
// there does not stay (its stack and variables move under it) and may upset the bootloader.
// Empty (no memory_area) on a part that keeps none.
std::vector<memory_area> bootloader_ram(const device_entry& device);
// The image's bytes within area: how many, and the lowest address.
outside_data data_within(const image_data& image, const memory_area& area);
// The memories programming writes: memories_of without the bootloader's RAM.
std::vector<memory_area> writable_memories(const device_entry& device, unsigned bank);
// "0x10000000 to 0x100002FF".
std::string area_text(const memory_area& area);
// The image without what lies outside the memories.
std::vector<image_segment> segments_inside(const image_data& image,
                                           const std::vector<memory_area>& memories);

enum class crp_level { none, crp1, crp2, crp3, no_isp };

struct crp_word {
    uint32_t address;
    bool in_image = false; // false: the image holds none of its bytes
    uint32_t value = 0xFFFFFFFF;
    crp_level level = crp_level::none;
};
// The word at flash_start + crp_offset; bytes the image leaves out count as erased.
crp_word crp_word_of(const image_data& image, uint32_t flash_start, uint32_t crp_offset);
const char* crp_name(crp_level level); // "CRP1", ..., "none"
// A part with this level can never be reprogrammed over ISP.
bool locks_out_isp(crp_level level);

} // namespace korrin_cli
