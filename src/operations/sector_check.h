// The one chain that checks flash sectors against what they must hold: the loader's CRC where
// the fast path runs it, else the bootloader's "S", else a read-back; a check that cannot judge a
// sector leaves it to the next. kr_image_check_sectors, kr_verify and through them every client
// check flash by it.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "KorrinImage.h"
#include "frame/session.h"

namespace korrin {

constexpr uint32_t check_block_size = 512; // reads and progress events go by these blocks

struct sector_expectation {
    uint32_t first = 0;               // the sector's first address
    std::span<const uint8_t> bytes;   // what it must hold, as far as the window reaches
    std::span<const uint8_t> counted; // empty: every byte counts; else non-zero where one does
    bool whole = true;                // the sector lies wholly in the window
};

struct sector_verdict {
    int outcome = KR_SECTOR_NOT_CHECKED;
    int method = KR_CHECK_NONE;
    uint32_t address = 0;
};

struct sector_check_job {
    std::span<const sector_expectation> sectors;
    std::span<sector_verdict> verdicts; // one per sector
    bool use_loader = true;
    bool use_rom_crc = true;
    bool use_loader_crc = true;
    bool stop_at_difference = false;
    // A difference a "R" read finds is read once more before it stands.
    bool confirm_differences = true;
    // After each block of a sector is judged: its first address; false stops the job.
    std::function<bool(uint32_t address)> progress;
};

// Null when every sector was judged or left (see the verdicts); else the failure reported (a
// read, the loader, a cancel). A difference is no failure here: the caller reports it.
kr_status_record* check_sectors(session& s, const sector_check_job& job);

// The -17 report of a difference at address, filed with the address.
kr_status_record* report_flash_difference(uint32_t address);

} // namespace korrin
