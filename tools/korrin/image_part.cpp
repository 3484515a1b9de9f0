#include "image_part.h"

#include <algorithm>

#include "numbers.h"

namespace korrin_cli {

namespace {

constexpr uint8_t erased = 0xFF;

uint32_t word_at(const image_data& image, uint32_t address, bool& any) {
    uint32_t word = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        const std::optional<uint8_t> byte = image.byte_at(address + i);
        any = any || (byte && *byte != erased);
        word |= uint32_t{byte.value_or(erased)} << (8 * i);
    }
    return word;
}

} // namespace

std::vector<memory_area> memories_of(const device_entry& device, unsigned bank_index) {
    std::vector<memory_area> memories;
    const bank_entry& bank = bank_of(device, bank_index);
    if (device.banks > 0 && bank.end > bank.start) {
        const uint32_t last =
            boot_code_in_bank(device, bank) ? device.bootrom_address - 1 : bank.end;
        memories.push_back({"flash", bank.start, last});
    }
    if (device.ram_bytes != 0)
        memories.push_back({"RAM", device.ram_start, device.ram_start + device.ram_bytes - 1});
    return memories;
}

named_memory largest_memory_of_any_part() {
    named_memory largest{"", "", 0};
    for (const device_entry& device : device_list()) {
        for (unsigned bank = 0; bank < static_cast<unsigned>(std::max(device.banks, 1)); ++bank) {
            for (const memory_area& m : memories_of(device, bank)) {
                const uint64_t bytes = uint64_t{m.last} - m.first + 1;
                if (bytes > largest.bytes)
                    largest = {device.name, m.kind, bytes};
            }
        }
    }
    return largest;
}

std::string memories_text(const std::vector<memory_area>& memories) {
    std::string text;
    for (const memory_area& m : memories)
        text += (text.empty() ? "" : ", ") + std::string(m.kind) + " " + hex32(m.first) + " to " +
                hex32(m.last);
    return text.empty() ? "no memory korrin programs" : text;
}

const memory_area* memory_holding(const std::vector<memory_area>& memories, uint32_t first,
                                  uint32_t last) {
    for (const memory_area& m : memories)
        if (first >= m.first && last <= m.last)
            return &m;
    return nullptr;
}

outside_data data_outside(const image_data& image, const std::vector<memory_area>& memories) {
    outside_data outside;
    for (const image_segment& s : image.segments()) {
        uint64_t inside = 0;
        uint64_t first_inside = UINT64_MAX;
        for (const memory_area& m : memories) {
            const uint64_t a = std::max(s.address, m.first);
            const uint64_t b = std::min(s.last(), m.last);
            if (a <= b) {
                inside += b - a + 1;
                first_inside = std::min(first_inside, a);
            }
        }
        if (inside == s.bytes.size())
            continue;
        // The lowest address outside: the segment's start, or the first byte after the
        // memory that holds its start.
        uint32_t first = s.address;
        if (first_inside == s.address) {
            for (const memory_area& m : memories)
                if (s.address >= m.first && s.address <= m.last)
                    first = m.last + 1;
        }
        if (outside.bytes == 0 || first < outside.first)
            outside.first = first;
        outside.bytes += s.bytes.size() - inside;
    }
    return outside;
}

std::vector<image_segment> segments_inside(const image_data& image,
                                           const std::vector<memory_area>& memories) {
    std::vector<image_segment> kept;
    for (const image_segment& s : image.segments()) {
        for (const memory_area& m : memories) {
            const uint32_t a = std::max(s.address, m.first);
            const uint32_t b = std::min(s.last(), m.last);
            if (a <= b)
                kept.push_back(
                    {a,
                     {s.bytes.begin() + (a - s.address), s.bytes.begin() + (b - s.address) + 1}});
        }
    }
    std::sort(kept.begin(), kept.end(),
              [](const image_segment& x, const image_segment& y) { return x.address < y.address; });
    return kept;
}

crp_word crp_word_of(const image_data& image, uint32_t flash_start, uint32_t crp_offset) {
    crp_word crp;
    crp.address = flash_start + crp_offset;
    bool any = false;
    crp.value = word_at(image, crp.address, any);
    for (uint32_t i = 0; i < 4; ++i)
        crp.in_image = crp.in_image || image.byte_at(crp.address + i).has_value();
    switch (crp.value) {
    case 0x12345678:
        crp.level = crp_level::crp1;
        break;
    case 0x87654321:
        crp.level = crp_level::crp2;
        break;
    case 0x43218765:
        crp.level = crp_level::crp3;
        break;
    case 0x4E697370:
        crp.level = crp_level::no_isp;
        break;
    default:
        crp.level = crp_level::none;
    }
    return crp;
}

const char* crp_name(crp_level level) {
    switch (level) {
    case crp_level::crp1:
        return "CRP1";
    case crp_level::crp2:
        return "CRP2";
    case crp_level::crp3:
        return "CRP3";
    case crp_level::no_isp:
        return "NO_ISP";
    case crp_level::none:
        break;
    }
    return "none";
}

bool locks_out_isp(crp_level level) {
    return level == crp_level::crp3 || level == crp_level::no_isp;
}

checksum_word checksum_word_of(const vector_table& table, uint32_t address,
                               uint32_t checksum_offset, bool checksum_if_blank) {
    const auto word_of = [&table](uint32_t offset) {
        uint32_t word = 0;
        for (uint32_t i = 0; i < 4; ++i)
            word |= uint32_t{table.bytes[offset + i]} << (8 * i);
        return word;
    };
    const auto used = [&table](uint32_t first, uint32_t end) {
        return std::any_of(table.used.begin() + first, table.used.begin() + end,
                           [](bool u) { return u; });
    };
    checksum_word word;
    word.address = address;
    if (uint64_t{checksum_offset} + 4 > vector_table_bytes)
        return word; // outside the table: nothing to keep valid
    uint32_t sum = 0;
    for (uint32_t offset = 0; offset < vector_table_bytes; offset += 4)
        sum += offset == checksum_offset ? 0 : word_of(offset);
    word.vector_table = used(0, checksum_offset);
    word.in_image = used(checksum_offset, checksum_offset + 4);
    word.value = word_of(checksum_offset);
    word.needed = 0u - sum;
    word.inserted = word.vector_table && !(checksum_if_blank && word.in_image);
    return word;
}

checksum_word checksum_word_of(const image_data& image, uint32_t flash_start,
                               uint32_t checksum_offset, bool checksum_if_blank) {
    vector_table table;
    for (uint32_t i = 0; i < vector_table_bytes; ++i) {
        const std::optional<uint8_t> byte = image.byte_at(flash_start + i);
        table.bytes[i] = byte.value_or(erased);
        table.used[i] = byte && *byte != erased;
    }
    return checksum_word_of(table, flash_start + checksum_offset, checksum_offset,
                            checksum_if_blank);
}

} // namespace korrin_cli
