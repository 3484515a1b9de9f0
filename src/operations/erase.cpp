// kr_erase and kr_erase_pages: the whole device, flagged sectors ("blocks" to the host), the
// sectors an Intel HEX file will occupy, or flagged pages. Every erase command is tried up to six
// times, the host's progress routine is asked before each step and may cancel, and flash from the
// boot ROM on is never touched (the sector commands erase a boot-ROM sector page by page).
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

#include "KorrinARMCortex.h"
#include "devices/catalogue.h"
#include "files/hex_reader.h"
#include "frame/export.h"
#include "frame/report.h"
#include "frame/session.h"
#include "frame/status.h"
#include "isp/command.h"
#include "isp/sector_commands.h"
#include "log/log.h"
#include "operations/progress.h"
#include "transport/transport.h"

namespace korrin {

namespace {

constexpr int block_flag_count = 128;
constexpr int page_flag_count = 2048;
constexpr int mode_whole_device = -3;
constexpr int mode_hex_file = -2;
constexpr int command_attempts = 6;
constexpr int file_open_attempts = 5;

using block_flags = std::array<int, block_flag_count>;

template <typename command> int with_attempts(command run) {
    int result = result_failed;
    for (int attempt = 0; attempt < command_attempts && result != result_done; ++attempt) {
        result = run();
    }
    return result;
}

kr_status_record* report_numbered(int code, const char* format, int number) {
    char detail[64];
    std::snprintf(detail, sizeof detail, format, number);
    return report_error(code, detail);
}

std::FILE* open_hex_file(const char* path) {
    std::FILE* file = nullptr;
    for (int attempt = 0; attempt < file_open_attempts && file == nullptr && path != nullptr;
         ++attempt) {
        file = std::fopen(path, "r");
    }
    return file;
}

// Flags every sector of the bank that holds the first or the last byte of a data record. A record
// without data touches no sector, and a record whose end lies past 0xFFFFFFFF does not wrap
// around to sector 0: neither may cost the host a sector the file never writes. The file's first
// fault, if any, stops the reading: nothing is erased for a file that is refused.
hex_problem flag_sectors_of_hex(session& s, std::FILE* file, block_flags& flags) {
    const uint32_t sectors = count_sectors(s.target);
    const sector_row* rows = s.target.layout;
    return hex_scan_stream(file, [&](const scanned_data_record& record) {
        if (record.count == 0) {
            return;
        }
        const uint64_t first = record.first;
        const uint64_t last = first + static_cast<uint64_t>(record.count) - 1;
        for (uint32_t j = 0; j < sectors && j < block_flag_count; ++j) {
            const sector_row& row = rows[j];
            if ((first >= row.start && first <= row.end) ||
                (last >= row.start && last <= row.end)) {
                flags[j] = 1;
            }
        }
    });
}

kr_status_record* erase_whole_device(session& s, kr_progress_callback progress, intptr_t user) {
    if (!progress_goes_on(progress, progress_device_erase, 0, 0, user)) {
        return report_error(error_cancelled, nullptr);
    }
    const int result = with_attempts([&s] { return erase_all_sectors(s); });
    if (result == result_comm_failed) {
        return report_error(error_failed, "(send/receive)");
    }
    if (result != result_done) {
        return report_error(error_failed, "(erasing device)");
    }
    return report_success();
}

kr_status_record* erase_flagged_sectors(session& s, const block_flags& flags,
                                        kr_progress_callback progress, intptr_t user) {
    bool any = false;
    for (int flag : flags) {
        any = any || flag != 0;
    }
    if (!any) {
        name_failure(KR_FAILURE_NOTHING_TO_DO);
        return report_error(error_invalid_value, "(nothing to erase)");
    }
    const int sectors = static_cast<int>(count_sectors(s.target));
    for (int i = 0; i < block_flag_count; ++i) {
        if (flags[i] != 0 && i >= sectors) {
            return report_numbered(error_unsupported, "(erasing block %d)", i);
        }
    }
    for (int i = 0; i < block_flag_count; ++i) {
        if (flags[i] == 0) {
            continue;
        }
        if (!progress_goes_on(progress, progress_sector_erase, i, 0, user)) {
            return report_error(error_cancelled, nullptr);
        }
        const int result = with_attempts([&s, i] { return erase_sector(s, i); });
        if (result != result_done) {
            return report_numbered(error_failed, "(Failed to erase block %d.)", i);
        }
    }
    return report_success();
}

kr_status_record* erase(session& s, int mode, int* blocks, kr_progress_callback progress,
                        intptr_t user, const char* hex_file) {
    const sector_watch watch;
    if (count_sectors(s.target) == 0) {
        return report_error(error_unsupported, "(no flash memory)");
    }
    if (!s.link.is_open()) {
        return report_error(error_no_connection, nullptr);
    }
    if (mode == mode_whole_device) {
        return erase_whole_device(s, progress, user);
    }
    // The flags are worked on in a copy, so a host without an array (null) has nothing flagged,
    // and in HEX-file mode gets the erase without being shown the flags.
    block_flags flags{};
    if (mode == mode_hex_file) {
        if (blocks != nullptr) {
            std::fill(blocks, blocks + block_flag_count, 0);
        }
        std::FILE* file = open_hex_file(hex_file);
        if (file == nullptr) {
            return report_error(error_opening_hex, "Reselect the Hex file.");
        }
        const hex_problem problem = flag_sectors_of_hex(s, file, flags);
        std::fclose(file);
        if (problem.fault != hex_fault::none) {
            char detail[hex_detail_size];
            hex_problem_detail(problem, "Invalid Hex file", "Reselect the Hex file.", detail);
            return report_error(error_opening_hex, detail);
        }
        if (blocks != nullptr) {
            std::copy(flags.begin(), flags.end(), blocks);
        }
    } else if (blocks != nullptr) {
        std::copy(blocks, blocks + block_flag_count, flags.begin());
    }
    return erase_flagged_sectors(s, flags, progress, user);
}

kr_status_record* erase_pages(session& s, const int* pages, kr_progress_callback progress,
                              intptr_t user) {
    const sector_watch watch;
    if (count_sectors(s.target) == 0) {
        return report_error(error_unsupported, "(no flash memory)");
    }
    if (!s.link.is_open()) {
        return report_error(error_no_connection, nullptr);
    }
    const bank_descriptor& bank = bank_of(s.target);
    if (bank.page_count == 0 || bank.page_size == 0) {
        report_error(error_unsupported, nullptr);
        set_message("Not supported");
        return &status;
    }
    if (pages == nullptr) {
        return report_error(error_invalid_value, "(nothing to erase)");
    }
    const uint64_t bootrom = device_of(s.target).bootrom_address;
    for (int p = 0; p < page_flag_count; ++p) {
        if (pages[p] == 0) {
            continue;
        }
        const uint64_t address = bank.start + static_cast<uint64_t>(p) * bank.page_size;
        if (address >= bootrom) {
            char text[64];
            std::snprintf(text, sizeof text, "Page %d contains bootROM, skipping it...", p);
            log_line(log_message, text);
            continue;
        }
        if (!progress_goes_on(progress, progress_page_erase, p, 0, user)) {
            return report_error(error_cancelled, nullptr);
        }
        const int result = with_attempts([&s, p] { return erase_page(s, p); });
        if (result != result_done) {
            return report_numbered(error_failed, "(Failed to erase page %d.)", p);
        }
    }
    return report_success();
}

} // namespace

} // namespace korrin

extern "C" kr_status_record* kr_erase(int mode, int* blocks, int /*reserved*/,
                                      kr_progress_callback progress, intptr_t user,
                                      const char* hex_file) {
    korrin::session& s = korrin::library_session();
    return korrin::erase(s, mode, blocks, progress, user, hex_file);
}
KR_EXPORT_ALIAS(kr_erase)

extern "C" kr_status_record* kr_erase_pages(const int* pages, int /*reserved*/,
                                            kr_progress_callback progress, intptr_t user) {
    korrin::session& s = korrin::library_session();
    return korrin::erase_pages(s, pages, progress, user);
}
KR_EXPORT_ALIAS(kr_erase_pages)
