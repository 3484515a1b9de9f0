// kr_verify: compares the selected flash bank and the RAM with an Intel HEX file. Flash is read
// back only in the 512-byte blocks the file touches and compared only where the file supplied a
// byte, leaving out the positions that the device or programming changes; RAM is compared over
// the whole span between the lowest and the highest data byte. The first difference ends it.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "KorrinARMCortex.h"
#include "devices/catalogue.h"
#include "files/hex_reader.h"
#include "files/selected_images.h"
#include "frame/export.h"
#include "frame/report.h"
#include "frame/session.h"
#include "frame/status.h"
#include "isp/execution.h"
#include "isp/vector_mapping.h"
#include "log/log.h"
#include "operations/progress.h"
#include "operations/sector_check.h"
#include "transport/transport.h"

namespace korrin {

namespace {

constexpr uint32_t verify_block_size = 512;
constexpr int read_attempts = 6;
constexpr int open_attempts = 5;
constexpr uint32_t ram_read_boundary = 4096; // reads of RAM are split where they cross one
constexpr int max_layout_rows = 128;

// Everything the operation obtains, released on every way out.
struct verify_images {
    ram_image_store& ram;
    flash_image flash;
    ~verify_images() {
        flash_image_release(flash);
        release_ram_image(ram);
    }
};

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

file_handle open_hex_file(const char* path) {
    std::FILE* file = nullptr;
    for (int attempt = 0; attempt < open_attempts && file == nullptr; ++attempt)
        file = std::fopen(path, "r");
    return file_handle(file);
}

kr_status_record* report_read_failure(int result) {
    return report_transfer_failure(result, nullptr,
                                   "(reading device - security violation in device)");
}

void leave_out(std::span<uint8_t> used_map, uint64_t offset, uint64_t count) {
    for (uint64_t i = offset; i < offset + count && i < used_map.size(); ++i)
        used_map[i] = 0;
}

// The checksum adjuster of each sector is its last byte (the rows' end_again).
void leave_out_adjusters(session& s, std::span<uint8_t> used_map, uint32_t window_first) {
    if (count_sectors(s.target) == 0 || s.target.layout == nullptr)
        return;
    const sector_row* rows = s.target.layout;
    for (int i = 0; i < max_layout_rows && rows[i].end != 0; ++i) {
        const uint32_t address = rows[i].end_again;
        if (address >= window_first && address - window_first < used_map.size())
            used_map[address - window_first] = 0;
    }
}

bool flash_data_present(std::span<const uint8_t> bytes, std::span<const uint8_t> used_map,
                        uint8_t blank) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (used_map[i] != 0 && bytes[i] != blank)
            return true;
    }
    return false;
}

int read_with_retries(session& s, uint32_t first, uint32_t last, uint8_t* out) {
    int result = result_failed;
    for (int attempt = 0; attempt < read_attempts && result != 1; ++attempt)
        result = read_memory_mapped(s, first, last, out);
    return result;
}

// The window's sectors through the sector chain, the first difference ending it; null when every
// compared byte was equal. The bootloader's "S" has no part in it: kr_verify reads back, and the
// loader's CRC judges only sectors the file supplies whole.
kr_status_record* compare_flash(session& s, const flash_image& image, kr_progress_callback progress,
                                intptr_t user) {
    const std::span<const uint8_t> bytes = flash_image_bytes(image);
    const std::span<const uint8_t> used = flash_image_used_map(image);
    std::vector<sector_expectation> sectors;
    const uint32_t count = count_sectors(s.target);
    for (uint32_t i = 0; s.target.layout != nullptr && i < count; ++i) {
        const sector_row& row = s.target.layout[i];
        if (row.start < image.first || row.start - image.first >= image.length)
            continue;
        const uint32_t offset = row.start - image.first;
        const uint32_t n = std::min(row.end - row.start + 1, image.length - offset);
        sectors.push_back({row.start, bytes.subspan(offset, n), used.subspan(offset, n),
                           n == row.end - row.start + 1});
    }
    std::vector<sector_verdict> verdicts(sectors.size());
    sector_check_job job;
    job.sectors = {sectors.data(), sectors.size()};
    job.verdicts = {verdicts.data(), verdicts.size()};
    job.use_rom_crc = false;
    job.stop_at_difference = true;
    job.confirm_differences = false;
    job.progress = [&](uint32_t address) {
        return progress_goes_on(progress, progress_verified, address - image.first, 0, user);
    };
    if (kr_status_record* failed = check_sectors(s, job))
        return failed;
    for (const sector_verdict& verdict : verdicts) {
        if (verdict.outcome == KR_SECTOR_DIFFERS)
            return report_flash_difference(verdict.address);
    }
    return nullptr;
}

// Reads [a, a + n - 1] of RAM into out, in two reads when the range crosses a 4 KB boundary.
int read_ram_piece(session& s, uint32_t a, uint32_t n, uint8_t* out) {
    uint32_t split = 0;
    for (uint32_t i = 1; i < n; ++i) {
        if ((a + i) % ram_read_boundary == 0) {
            split = i;
            break;
        }
    }
    if (split == 0)
        return read_with_retries(s, a, a + n - 1, out);
    log_line(log_message, "Reading crosses boundary, splitting into two steps");
    int result = result_failed;
    for (int attempt = 0; attempt < read_attempts; ++attempt) {
        const int low = read_memory_mapped(s, a, a + split - 1, out);
        const int high = read_memory_mapped(s, a + split, a + n - 1, out + split);
        result = low == 1 && high != 1 ? high : low;
        if (low == high)
            break;
    }
    return result;
}

// Compares every byte of the RAM span that holds data; null when all were equal.
kr_status_record* compare_ram(session& s, uint64_t first, uint64_t end, uint8_t blank,
                              kr_progress_callback progress, intptr_t user) {
    uint8_t piece[verify_block_size];
    for (uint64_t a = first; a < end; a += verify_block_size) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(verify_block_size, end - a));
        const uint32_t address = static_cast<uint32_t>(a);
        const int result = read_ram_piece(s, address, n, piece);
        if (result != 1)
            return report_read_failure(result);
        for (uint32_t i = 0; i < n; ++i) {
            // The rounding to whole words may reach past the image, which holds no data there.
            const uint8_t* expected = ram_image_at(s.ram, address + i);
            if ((expected != nullptr ? *expected : blank) != piece[i])
                return report_flash_difference(address + i);
        }
        if (!progress_goes_on(progress, progress_verified, address, 0, user))
            return report_error(error_cancelled, nullptr);
    }
    return nullptr;
}

} // namespace

} // namespace korrin

extern "C" kr_status_record* kr_verify(const char* hex_file, int skip_adjusters,
                                       kr_progress_callback progress, intptr_t user) {
    using namespace korrin;
    session& s = library_session();
    if (!s.link.is_open())
        return report_error(error_no_connection, nullptr);
    const bank_descriptor& bank = bank_of(s.target);
    const flash_window window = selected_flash_window(s.target);
    if (window.length == 0)
        return report_error(error_unsupported, "(no flash memory)");

    verify_images images{s.ram, {}};
    if (!flash_image_allocate(images.flash, window, blank_byte, true)) {
        char detail[48];
        std::snprintf(detail, sizeof detail, "size : %lu bytes",
                      static_cast<unsigned long>(window.length));
        return report_error(error_no_memory, detail);
    }
    if (!ram_image_acquire(s))
        return report_error(error_no_memory, "RAM");

    if (hex_file != nullptr && hex_file[0] != '\0') {
        file_handle file = open_hex_file(hex_file);
        if (!file)
            return report_error(error_opening_hex, "Reselect the Hex file.");
        const hex_problem problem = hex_read_stream(s.ram, file.get(), &images.flash);
        if (problem.fault != hex_fault::none) {
            char detail[hex_detail_size];
            hex_problem_detail(problem, "Invalid Hex file", "Reselect the Hex file.", detail);
            return report_error(error_opening_hex, detail);
        }
    }

    const std::span<uint8_t> used = flash_image_used_map(images.flash);
    if (skip_adjusters != 0)
        leave_out_adjusters(s, used, window.first);
    leave_out(used, 0, 4ull * bank.read_skip_words);
    leave_out(used, bank.checksum_offset, 4);

    const bool flash_data = flash_data_present(flash_image_bytes(images.flash), used, blank_byte);
    if (flash_data) {
        // The protection word may have been set after programming.
        leave_out(used, bank.crp_offset, 4);
        if (kr_status_record* failed = compare_flash(s, images.flash, progress, user))
            return failed;
    }
    flash_image_release(images.flash);

    ram_data_span span{};
    const bool ram_data = ram_image_data_span(s.ram, span);
    if (ram_data) {
        if (kr_status_record* failed =
                compare_ram(s, span.first, span.end, s.ram.blank, progress, user))
            return failed;
    }

    if (!flash_data && !ram_data) {
        name_failure(KR_FAILURE_NOTHING_TO_DO);
        return report_error(error_failed,
                            "(nothing to verify - flash and RAM are not used in hex file)");
    }
    return report_success();
}
KR_EXPORT_ALIAS(kr_verify)
