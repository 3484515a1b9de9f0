#include "sector_checks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "KorrinImage.h"
#include "interrupt.h"
#include "output.h"

namespace korrin_cli {

namespace {

constexpr int status_verify_error = -17;
constexpr uint64_t block = 512; // the library's progress events come one per block judged

// The library's text for a difference in RAM, which its sector checks do not cover.
std::string ram_difference_text(uint32_t address) {
    char text[128];
    std::snprintf(text, sizeof text,
                  "Error verifying. There is a difference in the Hex file value and the stored "
                  "value. (address 0x%8.8lX)",
                  static_cast<unsigned long>(address));
    return text;
}

uint32_t last_in_window(const flash_contents& expected, const sector& s) {
    return static_cast<uint32_t>(std::min<uint64_t>(s.end, uint64_t{expected.window_start()} +
                                                               expected.window_length() - 1));
}

int options_of(check_method method, bool every_sector) {
    int options = every_sector ? 0 : KR_CHECK_STOP_AT_DIFFERENCE;
    if (method == check_method::bootloader_crc)
        options |= KR_CHECK_WITHOUT_LOADER;
    if (method == check_method::readback)
        options |= KR_CHECK_READ_BACK_ONLY;
    return options;
}

// The cheapest method that judged a sector, in the names --json gives them.
check_outcome outcome_of(const std::vector<kr_sector_check>& checks) {
    const auto used = [&](int method) {
        return std::any_of(checks.begin(), checks.end(),
                           [&](const kr_sector_check& c) { return c.method == method; });
    };
    if (used(KR_CHECK_LOADER_CRC))
        return {"loader_crc", true};
    if (used(KR_CHECK_ROM_CRC))
        return {"crc", false};
    if (used(KR_CHECK_LOADER_READ_BACK))
        return {"loader_readback", true};
    return {"readback", false};
}

// The sectors through the library's chain; the record it returned is thrown unless it is
// status 1 or a difference.
// text receives the library's message for a difference.
std::vector<kr_sector_check> check_sectors(const flash_contents& expected,
                                           const std::vector<sector>& sectors, int options,
                                           progress_display* display, uint64_t& done,
                                           std::string& text) {
    std::vector<kr_sector_check> checks(sectors.size());
    for (size_t i = 0; i < sectors.size(); ++i)
        checks[i].sector = sectors[i].number;
    if (sectors.empty() || expected.window_length() == 0)
        return checks;
    const std::span<const uint8_t> window = expected.flash(
        expected.window_start(),
        static_cast<uint32_t>(expected.window_start() + expected.window_length() - 1));
    progress_handler handler = [&](int event, intptr_t, int) {
        if (event == KR_PROGRESS_VERIFIED && display != nullptr)
            display->update(done += block);
    };
    const kr_status_record* record = kr_image_check_sectors(
        window.data(), static_cast<uint32_t>(window.size()), checks.data(),
        static_cast<int>(checks.size()), options, progress_trampoline, progress_user(handler));
    stop_if_interrupted();
    if (record->status != status_verify_error)
        check(record);
    else
        text.assign(record->message, strnlen(record->message, sizeof record->message));
    return checks;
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

} // namespace

flash_difference::flash_difference(std::vector<uint32_t> at, std::string text)
    : failure(exit_mismatch, text, status_verify_error), address(at.front()),
      addresses(std::move(at)) {
    report = *kr_report_failure();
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

std::vector<bool> sectors_unchanged(const session&, const flash_contents& expected,
                                    const std::vector<sector>& sectors) {
    uint64_t done = 0;
    std::string text;
    const std::vector<kr_sector_check> checks = check_sectors(
        expected, sectors, options_of(check_method::cheapest, true), nullptr, done, text);
    std::vector<bool> unchanged;
    for (const kr_sector_check& c : checks)
        unchanged.push_back(c.outcome == KR_SECTOR_MATCHES);
    return unchanged;
}

check_outcome verify_contents(const session&, const flash_contents& expected,
                              const std::vector<sector>& sectors, bool with_ram,
                              check_method method, bool every_sector) {
    uint64_t total = with_ram ? expected.ram().size() : 0;
    for (const sector& s : sectors)
        total += uint64_t{last_in_window(expected, s)} - s.start + 1;
    progress_display display("verify", total);
    bool ok = false;
    struct finish_display {
        progress_display& display;
        bool& ok;
        ~finish_display() { display.finish(ok); }
    } finisher{display, ok};

    uint64_t done = 0;
    std::string text;
    const std::vector<kr_sector_check> checks =
        check_sectors(expected, sectors, options_of(method, every_sector), &display, done, text);
    std::vector<uint32_t> differences;
    for (const kr_sector_check& c : checks) {
        if (c.outcome == KR_SECTOR_DIFFERS)
            differences.push_back(c.address);
    }
    if (!differences.empty() && !every_sector)
        throw flash_difference(differences, text);
    if (with_ram && !expected.ram().empty()) {
        const std::span<const uint8_t> want = expected.ram();
        const uint32_t first = expected.ram_first();
        const std::vector<uint8_t> have =
            read_back(first, first + static_cast<uint32_t>(want.size()) - 1);
        const auto [w, h] = std::mismatch(want.begin(), want.end(), have.begin());
        if (w != want.end())
            differences.push_back(first + static_cast<uint32_t>(w - want.begin()));
        display.update(done + want.size());
    }
    if (!differences.empty()) {
        // The first sector's difference carries the library's own text; RAM alone has none.
        throw flash_difference(differences,
                               text.empty() ? ram_difference_text(differences.front()) : text);
    }
    ok = true;
    return outcome_of(checks);
}

} // namespace korrin_cli
