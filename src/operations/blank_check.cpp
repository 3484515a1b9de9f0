// kr_blank_check, kr_read_crc and kr_read_misr: questions about flash content that the bootloader
// answers without sending the content itself.
#include <cstdint>
#include <cstdio>

#include "KorrinARMCortex.h"
#include "KorrinBlankCheck.h"
#include "devices/catalogue.h"
#include "frame/export.h"
#include "frame/session.h"
#include "frame/status.h"
#include "isp/command.h"
#include "isp/execution.h"
#include "isp/sector_commands.h"
#include "isp/vector_mapping.h"
#include "transport/transport.h"

namespace korrin {

namespace {

constexpr unsigned whole_bank = 0xFFFFFFFDu; // -3
constexpr int crc_attempts = 6;
constexpr int status_blank = 2;
constexpr int status_not_blank = 3;

void put_address24(uint32_t address) {
    status.result_data[0] = static_cast<uint8_t>(address >> 16);
    status.result_data[1] = static_cast<uint8_t>(address >> 8);
    status.result_data[2] = static_cast<uint8_t>(address);
}

kr_status_record* blank_check(session& s, unsigned start, unsigned end) {
    s.blank_word = {};
    const uint32_t sectors = count_sectors(s.target);
    if (sectors == 0) {
        return report_error(error_unsupported, "(no flash memory)");
    }
    if (start > end) {
        return report_error(error_invalid_value, "(start address greater than end address)");
    }
    if (!s.link.is_open()) {
        return report_error(error_no_connection, nullptr);
    }
    const sector_row* rows = s.target.layout;
    int sector = -1;
    for (uint32_t k = 0; k < sectors; ++k) {
        if (rows[k].start == start && rows[k].end == end) {
            sector = static_cast<int>(k);
            break;
        }
    }
    if (sector < 0) {
        return report_error(error_invalid_value, "(block not found)");
    }
    // The boot ROM's part of the sector is never blank, and the bootloader may not be asked about
    // it: the sector is reported as programmed from its start.
    const uint32_t bootrom = device_of(s.target).bootrom_address;
    if (start <= bootrom && bootrom < end) {
        put_address24(start);
        status.status = status_not_blank;
        return &status;
    }
    uint8_t first_programmed[3] = {};
    const int result = blank_check_sector_mapped(s, start, sector, first_programmed);
    switch (result) {
    case result_comm_failed:
        return report_error(error_communication, transmit_receive_detail);
    case result_failed:
        return report_error(error_failed, "(blank check)");
    case status_not_blank:
        status.result_data[0] = first_programmed[0];
        status.result_data[1] = first_programmed[1];
        status.result_data[2] = first_programmed[2];
        break;
    case status_blank:
    default:
        break;
    }
    // Blank (2), not blank (3), or a code of the vector mapping passed on as it is.
    status.status = result;
    return &status;
}

kr_status_record* read_crc(session& s, unsigned block) {
    if (device_of(s.target).has_crc == 0) {
        return report_error(error_unsupported, nullptr);
    }
    if (!s.link.is_open()) {
        return report_error(error_no_connection, nullptr);
    }
    uint32_t first = 0;
    uint32_t last = 0;
    if (block == whole_bank) {
        first = bank_of(s.target).start;
        last = bank_of(s.target).end;
    } else if (block >= count_sectors(s.target)) {
        char detail[48];
        std::snprintf(detail, sizeof detail, "(crc for block %d)", static_cast<int>(block));
        return report_error(error_unsupported, detail);
    } else {
        first = s.target.layout[block].start;
        last = s.target.layout[block].end;
    }
    uint32_t crc = 0;
    int result = result_failed;
    for (int attempt = 0; attempt < crc_attempts && result != result_done; ++attempt) {
        result = read_crc_range(s, first, last, &crc);
    }
    if (result != result_done) {
        char detail[64];
        std::snprintf(detail, sizeof detail, "(Failed to get crc for 0x%8.8lX to 0x%8.8lX)",
                      static_cast<unsigned long>(first), static_cast<unsigned long>(last));
        return report_error(error_failed, detail);
    }
    put_result_u32(0, crc);
    return report_success();
}

} // namespace

} // namespace korrin

extern "C" kr_status_record* kr_blank_check(unsigned int start, unsigned int end) {
    korrin::session& s = korrin::library_session();
    return korrin::blank_check(s, start, end);
}
KR_EXPORT_ALIAS(kr_blank_check)

extern "C" kr_status_record* kr_blank_check_word(void) {
    using namespace korrin;
    const blank_check_word& word = library_session().blank_word;
    status.status = word.found ? 1 : 0;
    put_result_u32(0, word.found ? word.address : 0);
    put_result_u32(4, word.found ? word.contents : 0);
    return &status;
}
KR_EXPORT_ALIAS(kr_blank_check_word)

extern "C" kr_status_record* kr_read_crc(unsigned int block) {
    korrin::session& s = korrin::library_session();
    return korrin::read_crc(s, block);
}
KR_EXPORT_ALIAS(kr_read_crc)

extern "C" kr_status_record* kr_read_misr(void) {
    return korrin::report_error(korrin::error_unsupported, nullptr);
}
KR_EXPORT_ALIAS(kr_read_misr)
