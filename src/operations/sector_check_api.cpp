// kr_image_check_sectors (include/KorrinImage.h): the sector chain for a host that knows what the
// flash must hold.
#include <cstdio>
#include <new>
#include <vector>

#include "KorrinImage.h"
#include "devices/catalogue.h"
#include "files/selected_images.h"
#include "frame/export.h"
#include "frame/status.h"
#include "operations/progress.h"
#include "operations/sector_check.h"

namespace {

using namespace korrin;

kr_status_record* check_steps(session& s, const uint8_t* flash, uint32_t flash_size,
                              kr_sector_check* sectors, int count, int options,
                              kr_progress_callback progress, intptr_t user) {
    if (!s.link.is_open())
        return report_error(error_no_connection, nullptr);
    const flash_window window = selected_flash_window(s.target);
    if (window.length == 0 || count_sectors(s.target) == 0)
        return report_error(error_unsupported, "(no flash memory)");
    if (flash == nullptr || flash_size < window.length || count < 0 ||
        (sectors == nullptr && count > 0))
        return report_error(error_invalid_value, nullptr);
    const uint64_t window_end = uint64_t{window.first} + window.length;
    std::vector<sector_expectation> expected(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        if (sectors[i].sector >= count_sectors(s.target)) {
            char detail[48];
            std::snprintf(detail, sizeof detail, "(no sector %lu in the bank)",
                          static_cast<unsigned long>(sectors[i].sector));
            return report_error(error_invalid_value, detail);
        }
        const sector_row& row = s.target.layout[sectors[i].sector];
        sector_expectation& e = expected[static_cast<size_t>(i)];
        e.first = row.start;
        if (row.start < window.first || row.start >= window_end)
            continue; // beyond the window: nothing judges it
        const uint64_t end = std::min<uint64_t>(uint64_t{row.end} + 1, window_end);
        e.whole = end == uint64_t{row.end} + 1;
        e.bytes = {flash + (row.start - window.first), static_cast<size_t>(end - row.start)};
    }
    std::vector<sector_verdict> verdicts(expected.size());
    sector_check_job job;
    job.sectors = {expected.data(), expected.size()};
    job.verdicts = {verdicts.data(), verdicts.size()};
    job.use_loader = (options & KR_CHECK_WITHOUT_LOADER) == 0;
    job.use_rom_crc = (options & (KR_CHECK_WITHOUT_ROM_CRC | KR_CHECK_READ_BACK_ONLY)) == 0;
    job.use_loader_crc = (options & KR_CHECK_READ_BACK_ONLY) == 0;
    job.stop_at_difference = (options & KR_CHECK_STOP_AT_DIFFERENCE) != 0;
    job.progress = [&](uint32_t address) {
        return progress_goes_on(progress, progress_verified, static_cast<intptr_t>(address), 0,
                                user);
    };
    kr_status_record* failed = check_sectors(s, job);
    const sector_verdict* first_difference = nullptr;
    for (int i = 0; i < count; ++i) {
        const sector_verdict& v = verdicts[static_cast<size_t>(i)];
        sectors[i].outcome = v.outcome;
        sectors[i].method = v.method;
        sectors[i].address = v.outcome == KR_SECTOR_DIFFERS ? v.address : 0;
        if (first_difference == nullptr && v.outcome == KR_SECTOR_DIFFERS)
            first_difference = &v;
    }
    if (failed != nullptr)
        return failed;
    if (first_difference != nullptr)
        return report_flash_difference(first_difference->address);
    return report_success();
}

} // namespace

extern "C" kr_status_record* kr_image_check_sectors(const uint8_t* flash, uint32_t flash_size,
                                                    kr_sector_check* sectors, int count,
                                                    int options, kr_progress_callback progress,
                                                    intptr_t user) {
    try {
        return check_steps(korrin::library_session(), flash, flash_size, sectors, count, options,
                           progress, user);
    } catch (const std::bad_alloc&) {
        return korrin::report_error(korrin::error_no_memory, nullptr);
    }
}
KR_EXPORT_ALIAS(kr_image_check_sectors)
