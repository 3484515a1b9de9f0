// What programming leaves in the selected flash bank and in RAM, as the library builds it from the
// inputs it is given (kr_image_contents: the routine kr_program3 programs with). A sector's CRC
// from the bootloader is compared with this image's; the sectors a failed run left unfinished
// are programmed again from it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "KorrinARMCortex.h"
#include "device_list.h"

namespace korrin_cli {

// The kinds of production task the tool hands kr_program3.
constexpr uint32_t task_data = 1; // bytes at an address
constexpr uint32_t task_hex_file = 2;
constexpr uint32_t task_binary_file = 3;

// The inputs of one programming run, as the library gets them (no JIT module: its data is
// known only inside the library).
struct program_sources {
    std::string hex_file;                  // "" for none
    std::vector<kr_production_task> tasks; // types 1 (data), 2 (HEX file), 3 (binary file)
    int fill = -1;                         // the fill byte; -1 for none
    bool adjusters = false;
};

class flash_contents {
public:
    // Selects the device and bank in the library and has it read the files the sources name (a
    // usage failure with the library's message when one cannot be read).
    flash_contents(const device_entry& device, unsigned bank, const program_sources& sources);

    // The window programming covers: the bank, up to the boot code where it keeps the bank's
    // top; empty without flash.
    uint32_t window_start() const { return window_start_; }
    uint64_t window_length() const { return flash_.size(); }
    bool in_window(uint32_t address) const {
        return address >= window_start_ && address - window_start_ < flash_.size();
    }
    // The bytes [first, last] of the window must hold; the range must lie in the window.
    std::span<const uint8_t> flash(uint32_t first, uint32_t last) const;
    // True when programming writes a block of [first, last]: some byte is not erased.
    bool holds_data(uint32_t first, uint32_t last) const;

    // RAM programming writes: the word-aligned span from the lowest to the highest byte that
    // is not 0xFF (empty when none), and what it holds.
    uint32_t ram_first() const { return ram_first_; }
    std::span<const uint8_t> ram() const { return ram_; }

    // Intel HEX text that, programmed without fill and adjusters, gives the listed window
    // ranges (their bytes that are not erased) and, with with_ram, the RAM span exactly what
    // programming the sources gives them.
    std::string hex_text(const std::vector<sector>& sectors, bool with_ram) const;

private:
    uint32_t window_start_ = 0;
    std::vector<uint8_t> flash_;
    uint32_t ram_first_ = 0;
    std::vector<uint8_t> ram_;
};

// The CRC-32 the bootloader computes, by the library (kr_image_crc32).
uint32_t crc32_of(std::span<const uint8_t> bytes);

} // namespace korrin_cli
