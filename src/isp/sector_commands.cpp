#include "isp/sector_commands.h"

#include <cstdio>

#include "devices/catalogue.h"
#include "frame/report.h"
#include "frame/session.h"
#include "isp/command.h"
#include "log/log.h"

namespace korrin {

namespace {

constexpr int no_sectors = error_invalid_value;
constexpr int max_sector = 126;
constexpr int page_limit = 2048;
constexpr int max_bank = 9;
constexpr int page_attempts = 6;

// "<letter> <first> <last>", with the selected bank as a last number when the device needs it.
// Its reply comes after work_ms of the target's work.
int run_range_command(session& s, char letter, int reply_missing, int first, int last,
                      uint32_t work_ms = 0) {
    if (bank_arg_needed(s.target) == 1) {
        return run_command_after_work(s, work_ms, reply_missing, "%c %d %d %d", letter, first, last,
                                      static_cast<int>(s.target.bank_index));
    }
    return run_command_after_work(s, work_ms, reply_missing, "%c %d %d", letter, first, last);
}

// The erase of sectors first to last, or of pages first to last, answers once it is done.
int run_erase_command(session& s, char letter, int first, int last) {
    const device_record& device = device_of(s.target);
    const uint32_t each = letter == 'X' ? device.page_erase_ms : device.sector_erase_ms;
    const auto count = static_cast<uint32_t>(last - first + 1);
    const int result = run_range_command(s, letter, result_failed, first, last, count * each);
    if (result == result_done && letter == 'E')
        note_sectors_erased(first, last);
    return result;
}

// Row k of the current layout, or null when the layout has no such row.
const sector_row* layout_row(session& s, int k) {
    const sector_row* row = s.target.layout;
    if (row == nullptr || k < 0) {
        return nullptr;
    }
    for (int i = 0; i < k; ++i, ++row) {
        if (row->end == 0) {
            return nullptr;
        }
    }
    return row->end != 0 ? row : nullptr;
}

bool holds_bootrom(session& s, const sector_row& row) {
    const uint32_t bootrom = device_of(s.target).bootrom_address;
    return row.start <= bootrom && bootrom < row.end;
}

// The bank's sector that holds the start of the boot ROM, or -1.
int bootrom_sector(session& s) {
    for (int k = static_cast<int>(count_sectors(s.target)) - 1; k >= 0; --k) {
        const sector_row* row = layout_row(s, k);
        if (row != nullptr && holds_bootrom(s, *row)) {
            return k;
        }
    }
    return -1;
}

// The last sector an erase of the bank may touch: everything below the boot ROM's sector.
int last_erasable_sector(session& s) {
    const int boot = bootrom_sector(s);
    return boot >= 0 ? boot - 1 : static_cast<int>(count_sectors(s.target)) - 1;
}

void log_formatted(const char* format, unsigned long value) {
    char text[96];
    std::snprintf(text, sizeof text, format, value);
    log_line(log_message, text);
}

// The pages of a boot-ROM sector that lie below the boot ROM, one page erase each.
int erase_pages_below_bootrom(session& s, const sector_row& row) {
    log_formatted("BootROM is in flash, sector at 0x%8.8lX needs to be page-erased", row.start);
    const bank_descriptor& bank = bank_of(s.target);
    const uint64_t bootrom = device_of(s.target).bootrom_address;
    for (uint32_t page = 0; page < bank.page_count; ++page) {
        const uint64_t address = bank.start + static_cast<uint64_t>(page) * bank.page_size;
        if (address < row.start || address >= bootrom) {
            continue;
        }
        int result = 0;
        for (int attempt = 0; attempt < page_attempts && result != result_done; ++attempt) {
            result = erase_page(s, static_cast<int>(page));
        }
        if (result != result_done) {
            log_formatted("Failed to erase page %lu", page);
            return result;
        }
    }
    note_sectors_erased(static_cast<int>(row.number), static_cast<int>(row.number));
    return result_done;
}

} // namespace

int unlock(session& s) {
    return run_command(s, result_failed, "U 23130");
}

int unlock_with_retries(session& s, int attempts) {
    int result = result_failed;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        result = unlock(s);
        if (result == result_done) {
            break;
        }
    }
    return result;
}

int activate_bank(session& s, int bank) {
    if (bank < 0 || bank > max_bank) {
        return result_failed;
    }
    return run_command(s, result_failed, "S %d", bank);
}

int prepare_all_sectors(session& s) {
    if (count_sectors(s.target) == 0) {
        return no_sectors;
    }
    return run_range_command(s, 'P', result_comm_failed, 0, last_erasable_sector(s));
}

int prepare_sectors_for_copy(session& s, uint32_t address, uint32_t size) {
    if (count_sectors(s.target) == 0) {
        return no_sectors;
    }
    int last = last_erasable_sector(s);
    const uint64_t copy_last = static_cast<uint64_t>(address) + (size != 0 ? size - 1 : 0);
    for (int k = static_cast<int>(count_sectors(s.target)) - 1; k > last; --k) {
        const sector_row* row = layout_row(s, k);
        if (row != nullptr && row->start <= copy_last && copy_last <= row->end) {
            last = k;
            break;
        }
    }
    return run_range_command(s, 'P', result_comm_failed, 0, last);
}

int erase_sector(session& s, int sector) {
    if (sector < 0 || sector > max_sector) {
        return result_failed;
    }
    const sector_row* row = layout_row(s, sector);
    if (row != nullptr && holds_bootrom(s, *row) && row->start != 0 &&
        bank_of(s.target).page_count != 0) {
        return erase_pages_below_bootrom(s, *row);
    }
    int result = unlock(s);
    if (result != result_done) {
        return result;
    }
    result = run_range_command(s, 'P', result_failed, sector, sector);
    if (result != result_done) {
        return result;
    }
    return run_erase_command(s, 'E', sector, sector);
}

int erase_all_sectors(session& s) {
    if (count_sectors(s.target) == 0) {
        return no_sectors;
    }
    int result = unlock(s);
    if (result != result_done) {
        return result;
    }
    result = prepare_all_sectors(s);
    if (result != result_done) {
        return result;
    }
    result = run_erase_command(s, 'E', 0, last_erasable_sector(s));
    if (result != result_done) {
        return result;
    }
    const sector_row* boot_row = layout_row(s, bootrom_sector(s));
    if (boot_row != nullptr && boot_row->start != 0 && bank_of(s.target).page_count != 0) {
        return erase_pages_below_bootrom(s, *boot_row);
    }
    return result_done;
}

int erase_page(session& s, int page) {
    if (page < 0 || page >= page_limit) {
        return result_failed;
    }
    int result = unlock(s);
    if (result != result_done) {
        return result;
    }
    result =
        run_range_command(s, 'P', result_failed, 0, static_cast<int>(count_sectors(s.target)) - 1);
    if (result != result_done) {
        return result;
    }
    return run_erase_command(s, 'X', page, page);
}

int blank_check_sector(session& s, unsigned start, int sector, uint8_t out[3]) {
    out[0] = out[1] = out[2] = 0;
    s.blank_word = {};
    char reply[isp_line_size];
    const int sent =
        bank_arg_needed(s.target) == 1
            ? command_exchange(s, reply, result_comm_failed, "I %d %d %d", sector, sector,
                               static_cast<int>(s.target.bank_index))
            : command_exchange(s, reply, result_comm_failed, "I %d %d", sector, sector);
    if (sent != result_done) {
        return sent;
    }
    switch (lookup_reply(reply)) {
    case reply_of(CMD_SUCCESS):
        return 2;
    case reply_of(SECTOR_NOT_BLANK): {
        uint32_t offset = 0;
        uint32_t value_found = 0;
        if (!read_value_line(s, &offset) || !read_value_line(s, &value_found)) {
            reset_parser(s);
            return result_comm_failed;
        }
        const uint32_t address = start + offset;
        s.blank_word = {true, address, value_found};
        out[0] = static_cast<uint8_t>(address >> 16);
        out[1] = static_cast<uint8_t>(address >> 8);
        out[2] = static_cast<uint8_t>(address);
        return 3;
    }
    default:
        return result_failed;
    }
}

int read_crc_range(session& s, unsigned start, unsigned end, uint32_t* crc) {
    *crc = 0;
    const unsigned length = end - start + 1;
    // Unsigned, so that addresses from 0x80000000 on are not sent as negative numbers.
    const int result = run_command(s, result_failed, "S %u %u", start, length);
    if (result != result_done) {
        return result;
    }
    if (!read_value_line(s, crc)) {
        reset_parser(s);
        return result_failed;
    }
    return result_done;
}

} // namespace korrin
