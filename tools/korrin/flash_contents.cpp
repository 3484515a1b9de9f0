#include "flash_contents.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "failure.h"
#include "hex_ranges.h"
#include "image_part.h"

namespace korrin_cli {

namespace {

constexpr uint8_t erased = 0xFF;
constexpr uint8_t sector_sum = 0xAB;

std::vector<uint8_t> binary_file(const char* path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        usage_error(std::string("cannot read the binary file \"") + path +
                    "\": " + std::strerror(errno));
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The first eight words sum to 0 once the word at offset is set: the boot ROM starts only such
// code. Programming sets it by the rule image-info reports (checksum_word_of).
void set_valid_code_checksum(std::span<uint8_t> window, uint32_t offset, bool if_blank, int fill) {
    if (window.size() < vector_table_bytes)
        return;
    vector_table table;
    for (uint32_t i = 0; i < vector_table_bytes; ++i) {
        table.bytes[i] = window[i];
        table.used[i] = window[i] != erased && (fill < 0 || window[i] != fill);
    }
    const checksum_word word = checksum_word_of(table, offset, offset, if_blank);
    if (!word.inserted)
        return;
    for (int i = 0; i < 4; ++i)
        window[offset + i] = static_cast<uint8_t>(word.needed >> (8 * i));
}

// Each sector wholly inside the window that holds a byte other than erased (its last byte
// aside) gets a last byte that makes its bytes sum to 0xAB.
void set_adjusters(std::span<uint8_t> window, uint32_t start, const std::vector<sector>& sectors) {
    for (const sector& s : sectors) {
        if (s.start < start || s.end - start >= window.size())
            continue;
        const auto bytes = window.subspan(s.start - start, s.end - s.start + 1);
        const auto body = bytes.first(bytes.size() - 1);
        if (std::none_of(body.begin(), body.end(), [](uint8_t b) { return b != erased; }))
            continue;
        unsigned sum = 0;
        for (const uint8_t b : body)
            sum += b;
        bytes.back() = static_cast<uint8_t>(sector_sum - sum);
    }
}

} // namespace

flash_contents::flash_contents(const device_entry& device, unsigned bank_index,
                               const program_sources& sources) {
    const bank_entry& bank = bank_of(device, bank_index);
    if (device.banks > 0 && bank.end > bank.start) {
        uint64_t length = uint64_t{bank.end} - bank.start + 1;
        if (boot_code_in_bank(device, bank))
            length = device.bootrom_address - bank.start;
        window_start_ = bank.start;
        flash_.assign(length, sources.fill >= 0 ? static_cast<uint8_t>(sources.fill) : erased);
    }
    ram_start_ = device.ram_start;
    ram_image_.assign(device.ram_bytes, erased);

    const auto place_run = [this](uint64_t first, std::span<const uint8_t> data) {
        for (size_t i = 0; i < data.size(); ++i)
            place(first + i, data[i]);
    };
    if (!sources.hex_file.empty())
        for_each_hex_data(sources.hex_file, place_run);
    for (const kr_production_task& task : sources.tasks) {
        if (task.type == task_data) {
            place_run(task.address, std::span<const uint8_t>(task.data).first(
                                        std::min<size_t>(task.length, sizeof task.data)));
        } else if (task.type == task_hex_file) {
            for_each_hex_data(task.path, place_run);
        } else if (task.type == task_binary_file) {
            place_run(task.address, binary_file(task.path));
        }
    }
    complete(device, bank, sources);
}

void flash_contents::place(uint64_t address, uint8_t value) {
    if (address >= window_start_ && address - window_start_ < flash_.size())
        flash_[address - window_start_] = value;
    else if (address >= ram_start_ && address - ram_start_ < ram_image_.size())
        ram_image_[address - ram_start_] = value;
}

void flash_contents::complete(const device_entry& device, const bank_entry& bank,
                              const program_sources& sources) {
    set_valid_code_checksum(flash_, bank.checksum_offset, device.checksum_if_blank != 0,
                            sources.fill);
    // After the checksum word, so that sector 0's adjuster covers it.
    if (sources.adjusters) {
        const unsigned index = static_cast<unsigned>(&bank - device.bank);
        set_adjusters(flash_, window_start_, sectors_of(device, index));
    }
    const auto data = [](uint8_t b) { return b != erased; };
    const auto lowest = std::find_if(ram_image_.begin(), ram_image_.end(), data);
    if (lowest == ram_image_.end())
        return;
    const auto highest = std::find_if(ram_image_.rbegin(), ram_image_.rend(), data);
    const size_t first = static_cast<size_t>(lowest - ram_image_.begin()) & ~size_t{3};
    const size_t end = std::min(
        ram_image_.size(), (static_cast<size_t>(ram_image_.rend() - highest) + 3) & ~size_t{3});
    ram_first_ = ram_start_ + static_cast<uint32_t>(first);
    ram_.assign(ram_image_.begin() + static_cast<long>(first),
                ram_image_.begin() + static_cast<long>(end));
}

std::span<const uint8_t> flash_contents::flash(uint32_t first, uint32_t last) const {
    return std::span<const uint8_t>(flash_).subspan(first - window_start_, last - first + 1);
}

bool flash_contents::holds_data(uint32_t first, uint32_t last) const {
    const auto bytes = flash(first, last);
    return std::any_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b != erased; });
}

std::string flash_contents::hex_text(const std::vector<sector>& sectors, bool with_ram) const {
    constexpr uint32_t record = 32; // divides 64 KB, so no record crosses a boundary
    hex_writer writer;
    const auto write = [&](uint32_t start, std::span<const uint8_t> bytes, bool skip_erased) {
        for (size_t at = 0; at < bytes.size(); at += record) {
            const auto piece = bytes.subspan(at, std::min<size_t>(record, bytes.size() - at));
            const bool erased_piece =
                std::all_of(piece.begin(), piece.end(), [](uint8_t b) { return b == erased; });
            if (!(skip_erased && erased_piece))
                writer.data(start + static_cast<uint32_t>(at), piece);
        }
    };
    for (const sector& s : sectors) {
        const uint32_t last = std::min<uint64_t>(s.end, window_start_ + flash_.size() - 1);
        if (in_window(s.start))
            write(s.start, flash(s.start, last), true);
    }
    if (with_ram)
        write(ram_first_, ram_, false);
    return writer.finish();
}

} // namespace korrin_cli
