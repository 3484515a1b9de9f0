// program_image: build the images (the same routine kr_image_contents shows a host), write
// them, and report the end of the RAM written. The images are released on every way out.
#include <algorithm>
#include <cstdio>
#include <new>

#include "devices/catalogue.h"
#include "fast/fast_operations.h"
#include "files/ram_image.h"
#include "files/selected_images.h"
#include "frame/report.h"
#include "frame/session.h"
#include "frame/status.h"
#include "log/log.h"
#include "operations/program.h"
#include "operations/program_checksums.h"
#include "transport/transport.h"

namespace korrin {

namespace {

bool holds_data(std::span<const uint8_t> bytes, uint8_t blank) {
    return std::any_of(bytes.begin(), bytes.end(), [blank](uint8_t b) { return b != blank; });
}

// True when it stored the valid-code checksum word.
bool complete_image(session& s, const program_request& request, const flash_image* flash) {
    const device_record& device = device_of(s.target);
    const bank_descriptor& bank = bank_of(s.target);
    bool stored = false;
    if (flash != nullptr) {
        stored = complete_valid_code_checksum(
            flash_image_bytes(*flash), bank.checksum_offset, device.checksum_if_blank == 1,
            {blank_byte, request.use_fill != 0, request.fill_value});
    }
    if ((request.options & option_ram_vector_checksum) != 0) {
        store_vector_checksum(ram_image_bytes(s.ram), bank.checksum_offset);
    }
    // After the checksum word, so that sector 0's adjuster covers it.
    if (request.add_adjusters != 0 && flash != nullptr) {
        insert_sector_adjusters(*flash, s.target.layout, count_sectors(s.target), blank_byte);
    }
    return stored;
}

kr_status_record* program_steps(session& s, const program_request& request) {
    if (!s.link.is_open()) {
        return report_error(error_no_connection, nullptr);
    }
    job_images images{s.ram, {}, false, false};
    step_result step = build_job_images(s, request, images);
    if (step.code != 1) {
        return report_error(step.code, step.detail);
    }
    flash_image* flash = images.has_flash ? &images.flash : nullptr;

    const bool flash_data = flash != nullptr && holds_data(flash_image_bytes(*flash), blank_byte);
    if (flash_data) {
        step = fast::write_flash_blocks_either(s, request, *flash);
        if (step.code != 1) {
            return report_error(step.code, step.detail);
        }
    }
    const bool ram_data = holds_data(ram_image_bytes(s.ram), blank_byte);
    uint32_t ram_end = 0;
    if (ram_data) {
        step = write_ram_chunks(s, request, ram_end);
        if (step.code != 1) {
            return report_error(step.code, step.detail);
        }
    }
    if (!flash_data && !ram_data) {
        name_failure(KR_FAILURE_NOTHING_TO_DO);
        return report_error(error_failed,
                            "Nothing to program. Is the hex file inside the device memory range?");
    }
    char line[64];
    std::snprintf(line, sizeof line, "Highest RAM address programmed = 0x%8.8lX",
                  static_cast<unsigned long>(ram_end));
    log_line(log_message, line);
    put_result_u32(0, ram_end);
    return report_success();
}

} // namespace

job_images::~job_images() {
    flash_image_release(flash);
    release_ram_image(ram);
}

step_result build_job_images(session& s, const program_request& request, job_images& images) {
    const flash_window window = selected_flash_window(s.target);
    if (window.length != 0) {
        const uint8_t fill = request.use_fill != 0 ? request.fill_value : blank_byte;
        if (!flash_image_allocate(images.flash, window, fill, false)) {
            // Kept in the session until report_error has copied it.
            std::snprintf(s.refused_source_detail.data(), s.refused_source_detail.size(),
                          "size : %lu bytes", static_cast<unsigned long>(window.length));
            return {error_no_memory, s.refused_source_detail.data()};
        }
        images.has_flash = true;
    }
    if (!ram_image_acquire(s)) {
        return {error_no_memory, nullptr};
    }
    flash_image* flash = images.has_flash ? &images.flash : nullptr;
    const step_result step = load_program_sources(s, request, flash);
    if (step.code != 1) {
        return step;
    }
    images.checksum_stored = complete_image(s, request, flash);
    return step_done;
}

bool progress_goes_on(const program_request& request, progress_event event, intptr_t value) {
    return progress_goes_on(request.progress, event, value, 0, request.user);
}

kr_status_record* program_image(session& s, const program_request& request) {
    const sector_watch watch;
    try {
        return program_steps(s, request);
    } catch (const std::bad_alloc&) {
        release_ram_image(s.ram);
        return report_error(error_no_memory, nullptr);
    } catch (...) {
        release_ram_image(s.ram);
        return report_error(error_general, nullptr);
    }
}

} // namespace korrin
