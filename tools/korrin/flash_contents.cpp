#include "flash_contents.h"

#include <algorithm>

#include "KorrinImage.h"
#include "failure.h"
#include "hex_ranges.h"

namespace korrin_cli {

namespace {

constexpr uint8_t erased = 0xFF;

} // namespace

flash_contents::flash_contents(const device_entry& device, unsigned bank,
                               const program_sources& sources) {
    check(kr_select_device(static_cast<int>(device.device_id), bank));
    const kr_status_record& layout = check(kr_image_layout());
    window_start_ = result_word(layout, 0);
    flash_.assign(result_word(layout, 4), erased);
    const uint32_t ram_start = result_word(layout, 8);
    std::vector<uint8_t> ram(result_word(layout, 12), erased);
    const kr_status_record* made = kr_image_contents(
        sources.hex_file.c_str(), nullptr, 0, sources.tasks.data(),
        static_cast<int>(sources.tasks.size()), sources.adjusters ? 1 : 0,
        sources.fill >= 0 ? 1 : 0, std::max(sources.fill, 0), 0, flash_.data(),
        static_cast<uint32_t>(flash_.size()), ram.data(), static_cast<uint32_t>(ram.size()));
    if (made->status != 1)
        usage_error(made->message);
    const uint32_t ram_first = result_word(*made, 8);
    const uint32_t ram_end = result_word(*made, 12);
    if (ram_end > ram_first) {
        ram_first_ = ram_first;
        ram_.assign(ram.begin() + (ram_first - ram_start), ram.begin() + (ram_end - ram_start));
    }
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
    std::vector<kr_image_segment> pieces;
    const auto add = [&](uint32_t start, std::span<const uint8_t> bytes, bool skip_erased) {
        for (size_t at = 0; at < bytes.size(); at += record) {
            const auto piece = bytes.subspan(at, std::min<size_t>(record, bytes.size() - at));
            const bool erased_piece =
                std::all_of(piece.begin(), piece.end(), [](uint8_t b) { return b == erased; });
            if (!(skip_erased && erased_piece))
                pieces.push_back({start + static_cast<uint32_t>(at),
                                  static_cast<uint32_t>(piece.size()), piece.data()});
        }
    };
    for (const sector& s : sectors) {
        const uint32_t last = std::min<uint64_t>(s.end, window_start_ + flash_.size() - 1);
        if (in_window(s.start))
            add(s.start, flash(s.start, last), true);
    }
    if (with_ram)
        add(ram_first_, ram_, false);
    return hex_text_of(pieces);
}

uint32_t crc32_of(std::span<const uint8_t> bytes) {
    return kr_image_crc32(bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
}

} // namespace korrin_cli
