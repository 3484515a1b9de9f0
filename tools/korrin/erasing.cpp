#include "erasing.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "interrupt.h"
#include "output.h"

namespace korrin_cli {

namespace {

constexpr int mode_whole_device = -3;
constexpr int mode_hex_file = -2;
constexpr int mode_flags = 0;

std::vector<uint32_t> flagged(const std::array<int, 128>& blocks) {
    std::vector<uint32_t> list;
    for (uint32_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i])
            list.push_back(i);
    }
    return list;
}

// Runs kr_erase with a sector count on the progress line; for the HEX-file mode the count is
// known once the library has flagged the sectors, before the first is erased.
const kr_status_record* erase_with_progress(int mode, std::array<int, 128>& blocks,
                                            const char* hex_file, size_t total,
                                            flash_changes* changes = nullptr) {
    progress_display display("erase", total, "sectors");
    uint64_t seen = 0;
    progress_handler handler = [&](int event, intptr_t value, int) {
        if (event != KR_PROGRESS_SECTOR_ERASE)
            return;
        // After a Ctrl-C this report cancels the erase before the sector.
        if (changes && !interrupted())
            changes->erased.push_back(static_cast<uint32_t>(value));
        if (seen == 0 && total == 0)
            display.set_total(flagged(blocks).size());
        display.update(seen++);
    };
    const kr_status_record* record =
        kr_erase(mode, blocks.data(), 0, progress_trampoline, progress_user(handler), hex_file);
    display.finish(record->status == 1);
    return record;
}

} // namespace

void require_readable(const std::string& path, const char* what) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        usage_error(std::string("cannot read ") + what + " \"" + path +
                    "\": " + std::strerror(errno));
    std::fclose(file);
}

void erase_whole_device(flash_changes* changes) {
    note("Erasing the whole device");
    std::array<int, 128> blocks{};
    progress_handler handler = [changes](int event, intptr_t, int) {
        if (event == KR_PROGRESS_DEVICE_ERASE && changes && !interrupted())
            changes->whole_device = true;
    };
    check(kr_erase(mode_whole_device, blocks.data(), 0, progress_trampoline, progress_user(handler),
                   ""));
    if (changes)
        changes->erase_finished = true;
}

void erase_sectors(const session& target, const std::vector<uint32_t>& sectors) {
    const size_t count = sectors_of(target.device(), target.bank()).size();
    std::array<int, 128> blocks{};
    for (uint32_t s : sectors) {
        if (s >= count)
            usage_error(
                "sector " + std::to_string(s) + " is beyond " + target.device().name +
                (count ? "'s last sector, " + std::to_string(count - 1) : ", which has no flash"));
        blocks[s] = 1;
    }
    check(erase_with_progress(mode_flags, blocks, "", sectors.size()));
}

void erase_pages(const session& target, const std::vector<uint32_t>& pages) {
    const device_entry& device = target.device();
    if (device.pages == 0)
        usage_error(std::string(device.name) + " has no page erase; erase sectors instead");
    const uint32_t per_bank = device.pages / static_cast<uint32_t>(device.banks);
    std::vector<int> flags(2048, 0);
    for (uint32_t p : pages) {
        if (p >= per_bank)
            usage_error("page " + std::to_string(p) + " is beyond " + device.name +
                        "'s last page, " + std::to_string(per_bank - 1));
        flags[p] = 1;
    }
    progress_display display("erase", pages.size(), "pages");
    uint64_t seen = 0;
    progress_handler handler = [&](int event, intptr_t, int) {
        if (event == KR_PROGRESS_PAGE_ERASE)
            display.update(seen++);
    };
    const kr_status_record* record =
        kr_erase_pages(flags.data(), 0, progress_trampoline, progress_user(handler));
    display.finish(record->status == 1);
    check(record);
}

std::vector<uint32_t> erase_sectors_for_hex(const std::string& hex_path, flash_changes* changes) {
    std::array<int, 128> blocks{};
    const kr_status_record* record =
        erase_with_progress(mode_hex_file, blocks, hex_path.c_str(), 0, changes);
    if (record->status != 1 && kr_report_failure()->kind == KR_FAILURE_NOTHING_TO_DO) {
        if (changes)
            changes->erase_finished = true;
        return {};
    }
    check(record);
    if (changes)
        changes->erase_finished = true;
    return flagged(blocks);
}

std::string number_list(const std::vector<uint32_t>& numbers) {
    std::string text;
    for (size_t i = 0; i < numbers.size();) {
        size_t j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1)
            ++j;
        text += (text.empty() ? "" : ", ") + std::to_string(numbers[i]);
        if (j > i)
            text += "-" + std::to_string(numbers[j]);
        i = j + 1;
    }
    return text;
}

void flash_changes::add_written(uint32_t sector_number) {
    const auto at = std::lower_bound(written.begin(), written.end(), sector_number);
    if (at == written.end() || *at != sector_number)
        written.insert(at, sector_number);
}

std::string flash_changes::text() const {
    auto sectors = [](const std::vector<uint32_t>& list) {
        return (list.size() == 1 ? "sector " : "sectors ") + number_list(list);
    };
    std::string erase_text;
    if (whole_device) {
        erase_text =
            erase_finished ? "the whole device was erased" : "the erase of the whole device began";
    } else if (!erased.empty()) {
        std::vector<uint32_t> done = erased;
        if (!erase_finished)
            done.pop_back();
        if (!done.empty())
            erase_text = sectors(done) + (done.size() == 1 ? " was" : " were") + " erased";
        if (!erase_finished)
            erase_text +=
                (done.empty() ? "" : " and ") + sectors({erased.back()}) + " perhaps in part";
    }
    const std::string write_text =
        written.empty() ? "nothing was written"
                        : sectors(written) + (written.size() == 1 ? " was" : " were") + " written";
    return (erase_text.empty() ? "nothing was erased" : erase_text) + " and " + write_text;
}

void flash_changes::add_to_json() const {
    if (whole_device)
        json_result().add("erased", "all");
    else
        json_result().add_array("erased_sectors", erased);
    json_result().add_array("written_sectors", written);
}

} // namespace korrin_cli
