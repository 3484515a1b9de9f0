// Whether the flash holds what it must, sector by sector: by the bootloader's CRC of the sector
// where the part has the command (a line of a few bytes for the sector, not its contents), by
// the CRC the fast path's loader computes, by a blank check for a sector that must be erased,
// else by reading the sector back. Every byte of a sector counts, whichever the method: the
// checksum word, the protection word, erased and fill bytes. A sector that fails the CRC is read
// back to name the first address that differs.
#pragma once

#include <cstdint>
#include <vector>

#include "flash_contents.h"
#include "hex_ranges.h"
#include "session.h"

namespace korrin_cli {

// loader_crc: the fast path's loader computes the CRCs (kr_fast_crc), all sectors in one start
// of it; loader_readback: the loader reads every sector back (kr_fast_read_ranges), also in one
// start; only verify_contents takes them.
enum class check_method { crc, readback, loader_crc, loader_readback };

// A check found the flash or RAM different from what it must hold: the library's text for it,
// with the first address that differs.
struct flash_difference : failure {
    explicit flash_difference(std::vector<uint32_t> at);
    uint32_t address;
    std::vector<uint32_t> addresses; // the first difference of every sector that differs
};

// The method a part allows: the CRC where it has the command and crc is wanted.
check_method method_for(const device_entry& device, bool crc_wanted);

// The bank's sectors that lie in the window and that a range touches (every one with all).
std::vector<sector> touched_sectors(const session& target, const flash_contents& expected,
                                    const std::vector<address_range>& ranges, bool all);

// True when the sector holds what expected says: the CRC where method is crc and the sector
// lies wholly in the window, a blank check where it must be erased and with_blank_check,
// else a read-back.
bool sector_unchanged(const session& target, const flash_contents& expected, const sector& s,
                      check_method method, bool with_blank_check);

// Checks the sectors and, with with_ram, the RAM span; the first difference is a failure
// (exit_mismatch) with the library's text for it and the address. With every_sector the check
// goes on after a sector that differs, and the failure lists each one's first difference.
// False, with nothing compared, when method is loader_crc and the loader did not run (or no
// sector lies wholly in the window), or loader_readback and the loader did not run: the caller
// chooses another method.
bool verify_contents(const session& target, const flash_contents& expected,
                     const std::vector<sector>& sectors, bool with_ram, check_method method,
                     bool every_sector = false);

} // namespace korrin_cli
