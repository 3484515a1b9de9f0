// Whether the flash holds what it must, sector by sector, through the library's one chain of
// checks (kr_image_check_sectors): the fast path's loader's CRC where it runs, else the
// bootloader's "S" where the part has it, else a read-back. The tool chooses the sectors and
// shows the progress and the outcome; the library compares.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flash_contents.h"
#include "hex_ranges.h"
#include "session.h"

namespace korrin_cli {

// cheapest: the first check of the chain that can judge each sector; bootloader_crc: never the
// loader ("S" where the part has it, else a read-back); readback: no CRC, every sector read back
// (through the loader when it runs).
enum class check_method { cheapest, bootloader_crc, readback };

// A check found the flash or RAM different from what it must hold: the library's text for it,
// with the first address that differs.
struct flash_difference : failure {
    flash_difference(std::vector<uint32_t> at, std::string text);
    uint32_t address;
    std::vector<uint32_t> addresses; // the first difference of every sector that differs
};

// The bank's sectors that lie in the window and that a range touches (every one with all).
std::vector<sector> touched_sectors(const session& target, const flash_contents& expected,
                                    const std::vector<address_range>& ranges, bool all);

// What judged the sectors, for --json's verify_method: "loader_crc", "crc", "loader_readback"
// or "readback" (the cheapest that judged one).
struct check_outcome {
    std::string method;
    bool by_loader = false;
};

// Checks the sectors and, with with_ram, the RAM span; the first difference is a failure
// (exit_mismatch) with the library's text for it and the address. With every_sector the check
// goes on after a sector that differs, and the failure lists each one's first difference.
check_outcome verify_contents(const session& target, const flash_contents& expected,
                              const std::vector<sector>& sectors, bool with_ram,
                              check_method method, bool every_sector = false);

// For each of the sectors, whether it already holds what expected says (the cheapest check).
std::vector<bool> sectors_unchanged(const session& target, const flash_contents& expected,
                                    const std::vector<sector>& sectors);

} // namespace korrin_cli
