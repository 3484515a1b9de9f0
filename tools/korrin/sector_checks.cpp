#include "sector_checks.h"

#include <algorithm>
#include <cstdio>

#include "KorrinFast.h"
#include "interrupt.h"
#include "output.h"

namespace korrin_cli {

namespace {

constexpr int status_blank = 2;
constexpr int status_not_blank = 3;
constexpr int status_verify_error = -17;

std::string difference_text(uint32_t address) {
    char text[128];
    std::snprintf(text, sizeof text,
                  "Error verifying. There is a difference in the Hex file value and the stored "
                  "value. (address 0x%8.8lX)",
                  static_cast<unsigned long>(address));
    return text;
}

[[noreturn]] void report_difference(uint32_t address) {
    throw flash_difference({address});
}

bool wholly_in_window(const flash_contents& expected, const sector& s) {
    return expected.in_window(s.start) && expected.in_window(s.end);
}

uint32_t last_in_window(const flash_contents& expected, const sector& s) {
    return static_cast<uint32_t>(std::min<uint64_t>(s.end, uint64_t{expected.window_start()} +
                                                               expected.window_length() - 1));
}

// A read that loses a byte fails; it is tried again, as the library's own verify does.
std::vector<uint8_t> read_back(uint32_t first, uint32_t last) {
    constexpr int attempts = 6;
    std::vector<uint8_t> bytes(uint64_t{last} - first + 1);
    const kr_status_record* record = nullptr;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        record = kr_read_data_to_buffer(first, last, bytes.data(), nullptr, 0);
        if (record->status == 1 || record->status == -20 || record->status == -7)
            break;
    }
    check(record);
    return bytes;
}

// The first address of [first, last] whose byte differs from expected, UINT64_MAX for none.
// The words reads of the bank's start leave out are not compared.
uint64_t first_difference(const session& target, uint32_t first, std::span<const uint8_t> want,
                          std::span<const uint8_t> have) {
    const bank_entry& bank = target.flash_bank();
    const uint64_t unreadable_end = uint64_t{bank.start} + 4ull * bank.read_skip_words;
    for (size_t i = 0; i < want.size(); ++i) {
        const uint64_t address = uint64_t{first} + i;
        if (want[i] != have[i] && !(address >= bank.start && address < unreadable_end))
            return address;
    }
    return UINT64_MAX;
}

uint64_t sector_difference(const session& target, const flash_contents& expected, const sector& s) {
    const uint32_t last = last_in_window(expected, s);
    return first_difference(target, s.start, expected.flash(s.start, last),
                            read_back(s.start, last));
}

bool crc_matches(const flash_contents& expected, const sector& s) {
    const kr_status_record& record = check(kr_read_crc(s.number));
    return result_word(record, 0) == crc32_of(expected.flash(s.start, s.end));
}

// The sectors' bytes in the window, read by the loader in one start of it, one after the other
// in bytes (offsets: where each sector's begin); false when the loader did not run.
bool read_through_loader(const flash_contents& expected, const std::vector<sector>& sectors,
                         std::vector<uint8_t>& bytes, std::vector<size_t>& offsets,
                         progress_display& display) {
    std::vector<uint32_t> ranges;
    size_t total = 0;
    for (const sector& s : sectors) {
        const uint32_t count = last_in_window(expected, s) - s.start + 1;
        ranges.push_back(s.start);
        ranges.push_back(count);
        offsets.push_back(total);
        total += count;
    }
    bytes.assign(total, 0);
    size_t next = 0;
    uint64_t done = 0;
    progress_handler handler = [&](int event, intptr_t, int) {
        if (event == 7 && next < sectors.size())
            display.update(done += ranges[2 * next++ + 1]);
    };
    const kr_status_record* record =
        kr_fast_read_ranges(ranges.data(), static_cast<int>(sectors.size()), bytes.data(),
                            progress_trampoline, progress_user(handler));
    if (record->status == 2)
        return false;
    check(record);
    return true;
}

} // namespace

flash_difference::flash_difference(std::vector<uint32_t> at)
    : failure(exit_mismatch, difference_text(at.front()), status_verify_error), address(at.front()),
      addresses(std::move(at)) {}

check_method method_for(const device_entry& device, bool crc_wanted) {
    return crc_wanted && device.has_crc ? check_method::crc : check_method::readback;
}

std::vector<sector> touched_sectors(const session& target, const flash_contents& expected,
                                    const std::vector<address_range>& ranges, bool all) {
    std::vector<sector> found;
    for (const sector& s : sectors_of(target.device(), target.bank())) {
        if (!expected.in_window(s.start))
            continue;
        const uint32_t last = last_in_window(expected, s);
        const bool touched = all || std::any_of(ranges.begin(), ranges.end(), [&](auto& r) {
                                 return r.first <= last && r.last >= s.start;
                             });
        if (touched)
            found.push_back(s);
    }
    return found;
}

bool sector_unchanged(const session& target, const flash_contents& expected, const sector& s,
                      check_method method, bool with_blank_check) {
    const uint32_t last = last_in_window(expected, s);
    if (with_blank_check && !expected.holds_data(s.start, last) && last == s.end)
        return check(kr_blank_check(s.start, s.end), status_blank, status_not_blank).status ==
               status_blank;
    if (method == check_method::crc && wholly_in_window(expected, s))
        return crc_matches(expected, s);
    return sector_difference(target, expected, s) == UINT64_MAX;
}

bool verify_contents(const session& target, const flash_contents& expected,
                     const std::vector<sector>& sectors, bool with_ram, check_method method,
                     bool every_sector) {
    std::vector<uint32_t> differences;
    const auto differs = [&](uint32_t address) {
        differences.push_back(address);
        if (!every_sector)
            report_difference(address);
    };
    uint64_t total = with_ram ? expected.ram().size() : 0;
    for (const sector& s : sectors)
        total += uint64_t{last_in_window(expected, s)} - s.start + 1;

    // The loader's CRCs come first, all in one start of the loader.
    std::vector<uint32_t> ranges;
    for (const sector& s : sectors) {
        if (method == check_method::loader_crc && wholly_in_window(expected, s)) {
            ranges.push_back(s.start);
            ranges.push_back(s.end - s.start + 1);
        }
    }
    if (method == check_method::loader_crc && ranges.empty())
        return false;
    progress_display display("verify", total);
    uint64_t done = 0;
    uint64_t crc_done = 0; // the bytes the loader's CRCs covered, shown as they come
    bool ok = false;
    struct finish_display {
        progress_display& display;
        bool& ok;
        ~finish_display() { display.finish(ok); }
    } finisher{display, ok};
    // Or every sector's bytes, also in one start: the loader's frames carry their own CRC, so
    // what comes back is what the flash holds.
    std::vector<uint8_t> loader_bytes;
    std::vector<size_t> loader_offsets;
    if (method == check_method::loader_readback && !sectors.empty() &&
        !read_through_loader(expected, sectors, loader_bytes, loader_offsets, display))
        return false;
    std::vector<uint32_t> loader_crcs(ranges.size() / 2);
    if (!ranges.empty()) {
        size_t next = 0;
        progress_handler handler = [&](int event, intptr_t, int) {
            if (event == 6 && next < loader_crcs.size())
                display.update(crc_done += ranges[2 * next++ + 1]);
        };
        const kr_status_record* record =
            kr_fast_crc(ranges.data(), static_cast<int>(loader_crcs.size()), loader_crcs.data(),
                        progress_trampoline, progress_user(handler));
        if (record->status == 2)
            return false;
        check(record);
    }

    size_t next_crc = 0;
    for (size_t index = 0; index < sectors.size(); ++index) {
        const sector& s = sectors[index];
        stop_if_interrupted();
        if (method == check_method::loader_readback) {
            const uint32_t last = last_in_window(expected, s);
            const uint64_t at = first_difference(
                target, s.start, expected.flash(s.start, last),
                {loader_bytes.data() + loader_offsets[index], size_t{last - s.start} + 1});
            if (at != UINT64_MAX)
                differs(static_cast<uint32_t>(at));
            done += uint64_t{last} - s.start + 1;
            continue;
        }
        const bool whole = wholly_in_window(expected, s);
        const bool by_crc = method == check_method::crc && whole;
        const bool by_loader = method == check_method::loader_crc && whole;
        const bool equal = by_loader
                               ? loader_crcs[next_crc++] == crc32_of(expected.flash(s.start, s.end))
                               : by_crc && crc_matches(expected, s);
        if (!equal) {
            // Read back to say where: a CRC names no address. Binary reads carry no checksum,
            // so a byte garbled on its way back is told from one in flash by a second read.
            if (sector_difference(target, expected, s) != UINT64_MAX) {
                const uint64_t at = sector_difference(target, expected, s);
                if (at != UINT64_MAX)
                    differs(static_cast<uint32_t>(at));
            } else if (by_loader || (by_crc && !crc_matches(expected, s))) {
                // The CRC differs in bytes a read cannot see (the loader's frames carry their
                // own CRC: its answer stands).
                differs(s.start);
            }
        }
        done += uint64_t{last_in_window(expected, s)} - s.start + 1;
        display.update(std::max(done, crc_done));
    }
    if (with_ram && !expected.ram().empty()) {
        const std::span<const uint8_t> want = expected.ram();
        const uint32_t first = expected.ram_first();
        const std::vector<uint8_t> have =
            read_back(first, first + static_cast<uint32_t>(want.size()) - 1);
        const uint64_t at = first_difference(target, first, want, have);
        if (at != UINT64_MAX)
            differs(static_cast<uint32_t>(at));
    }
    if (!differences.empty())
        throw flash_difference(differences);
    ok = true;
    return true;
}

} // namespace korrin_cli
