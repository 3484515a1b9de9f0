// Where the operations meet the fast path: each entry takes the loader's way when the fast path
// is on and the part allows it, and the bootloader's way otherwise.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "KorrinARMCortex.h"
#include "fast/fast_session.h"
#include "files/memory_image.h"
#include "operations/program.h"

namespace korrin::fast {

// kr_program's flash blocks: write_flash_blocks, or the same blocks through the loader.
step_result write_flash_blocks_either(session& s, const program_request& request,
                                      const flash_image& flash);

// The loader's side of the sector checks (operations/sector_check.cpp): CRCs and reads of flash
// in one start of the loader. Each call returns null, or the failure it reported (a loader that
// stopped answering is ended with it).
class checking_loader {
public:
    explicit checking_loader(session& s) : loader_(s) {}
    // false: the bootloader's path is to check (nothing was started); true: the loader runs,
    // or *failed holds why it could not start.
    bool start(kr_status_record** failed);
    kr_status_record* crc(uint32_t address, uint32_t count, uint32_t* crc);
    kr_status_record* read(uint32_t address, uint32_t count, uint8_t* out);
    // Ends the loader's run, or keeps it for the next call when the host holds it.
    kr_status_record* finish();

private:
    operation_loader loader_;
};

// kr_fast_crc through the loader: false when the bootloader's path is to do it (nothing was
// computed); true when the loader ran, with *failed the error record or null when crcs holds
// the CRC-32 of every range (pairs of first address and byte count).
bool crc_of_ranges(session& s, std::span<const uint32_t> ranges, uint32_t* crcs,
                   kr_progress_callback progress, intptr_t user, kr_status_record** failed);

// kr_fast_read_ranges through the loader, as crc_of_ranges: out receives the ranges' bytes one
// after the other.
bool read_of_ranges(session& s, std::span<const uint32_t> ranges, uint8_t* out,
                    kr_progress_callback progress, intptr_t user, kr_status_record** failed);

// Reads of one range for kr_read_data*: read() answers as read_memory_mapped does, through the
// loader when the fast path is on and the whole range is flash or RAM.
class range_reader {
public:
    range_reader(session& s, uint32_t start, uint32_t end);
    range_reader(const range_reader&) = delete;
    range_reader& operator=(const range_reader&) = delete;
    // A loader that served the reads is kept for the next call when the host holds it.
    ~range_reader();
    int read(uint32_t first, uint32_t last, uint8_t* out);

private:
    session& s_;
    operation_loader loader_;
    bool fast_ = false;
    uint32_t cache_first_ = 0;
    std::vector<uint8_t> cache_;
    uint32_t end_ = 0;
};

} // namespace korrin::fast
