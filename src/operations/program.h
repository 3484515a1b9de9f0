// The programming core behind kr_program, kr_program2 and kr_program3: it builds an image of the
// device's memory on the host from the caller's sources, completes it with checksums, and writes
// only the flash blocks and RAM chunks that hold data.
#pragma once

#include <cstdint>
#include <span>

#include "KorrinARMCortex.h"
#include "KorrinImage.h"
#include "files/memory_image.h"
#include "files/ram_image.h"
#include "operations/progress.h"

namespace korrin {

struct session;

// Every argument of the three entries; the sources an entry does not take are null or 0.
struct program_request {
    const char* hex_file = nullptr; // null or "": none
    int add_adjusters = 0;
    int use_fill = 0;
    uint8_t fill_value = 0;
    int task_count = 0; // 0 or less: none
    const kr_production_task* tasks = nullptr;
    std::span<const kr_image_segment> segments; // kr_image_contents only; after the JIT module
    const char* jit_module = nullptr;           // null or "": none
    const char* jit_arguments = nullptr;
    int jit_timeout = 0;
    int options = 0;
    kr_progress_callback progress = nullptr;
    intptr_t user = 0;
};

constexpr int option_ram_vector_checksum = 2;

// The arguments every entry takes, the rest left at none.
program_request base_request(const char* hex_file, int add_adjusters, int use_fill, int fill_value,
                             int options, kr_progress_callback progress, intptr_t user);

kr_status_record* program_image(session& s, const program_request& request);

// The outcome of one step of the core: code 1 goes on; anything else ends the operation with
// report_error(code, detail).
struct step_result {
    int code;
    const char* detail;
};
constexpr step_result step_done = {1, nullptr};

// The images a programming job leaves, built on the host; released however the job ends.
struct job_images {
    ram_image_store& ram; // the session's
    flash_image flash;
    bool has_flash = false;       // false: the bank has no flash window
    bool checksum_stored = false; // the valid-code checksum word was set
    ~job_images();
};

// Allocates the images, loads the request's sources into them and completes them with the
// valid-code checksum, the RAM vector checksum and the sector adjusters: what programming writes
// and what kr_image_contents shows a host are made here and nowhere else.
step_result build_job_images(session& s, const program_request& request, job_images& images);

// The request's progress routine asked with extra 0; true to go on.
bool progress_goes_on(const program_request& request, progress_event event, intptr_t value);

// Reads the HEX file, the JIT module's data, the segments and the production tasks into flash
// (null: the bank has no flash window) and the RAM image, in that order.
step_result load_program_sources(session& s, const program_request& request, flash_image* flash);

// The bytes of flash each block write covers in a window of window_length bytes: the catalogue's
// copy size or, with large copies asked for, the largest copy the part takes where its RAM above
// the bootloader's area holds it and the window is made of whole such blocks.
uint32_t flash_block_size(const session& s, uint64_t window_length);

// Writes the flash blocks that are not all blank, from the top of the window down.
step_result write_flash_blocks(session& s, const program_request& request,
                               const flash_image& flash);

// Writes the RAM image's data span in chunks; end receives the end of the span written.
step_result write_ram_chunks(session& s, const program_request& request, uint32_t& end);

} // namespace korrin
