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
        text += (text.empty() ? "" : ", ") + std::string(m.kind) + " " + area_text(m);
    return text.empty() ? "no memory korrin programs" : text;
}

const memory_area* memory_holding(const std::vector<memory_area>& memories, uint32_t first,
                                  uint32_t last) {
    for (const memory_area& m : memories)
        if (first >= m.first && last <= m.last)
            return &m;
    return nullptr;
}

outside_data range_outside(uint32_t first, uint32_t last,
                           const std::vector<memory_area>& memories) {
    uint64_t inside = 0;
    for (const memory_area& m : memories) {
        const uint64_t a = std::max(first, m.first);
        const uint64_t b = std::min(last, m.last);
        if (a <= b)
            inside += b - a + 1;
    }
    outside_data outside;
    outside.bytes = uint64_t{last} - first + 1 - inside;
    if (outside.bytes == 0)
        return outside;
    // The lowest address outside: the start, or the first byte after the memory that holds it
    // (the memories neither overlap nor touch).
    outside.first = first;
    for (const memory_area& m : memories)
        if (first >= m.first && first <= m.last)
            outside.first = m.last + 1;
    return outside;
}

outside_data data_outside(const image_data& image, const std::vector<memory_area>& memories) {
    outside_data outside;
    for (const image_segment& s : image.segments()) {
        const outside_data here = range_outside(s.address, s.last(), memories);
        if (here.bytes != 0 && (outside.bytes == 0 || here.first < outside.first))
            outside.first = here.first;
        outside.bytes += here.bytes;
    }
    return outside;
}

std::vector<memory_area> bootloader_ram(const device_entry& device) {
    if (device.ram_bytes == 0 || device.ram_isp_offset == 0)
        return {};
    return {{"the bootloader's RAM", device.ram_start,
             device.ram_start + std::min(device.ram_isp_offset, device.ram_bytes) - 1}};
}

outside_data data_within(const image_data& image, const memory_area& area) {
    outside_data within;
    for (const image_segment& s : image.segments()) {
        const uint32_t a = std::max(s.address, area.first);
        const uint32_t b = std::min(s.last(), area.last);
        if (a > b)
            continue;
        if (within.bytes == 0 || a < within.first)
            within.first = a;
        within.bytes += uint64_t{b} - a + 1;
    }
    return within;
}

std::vector<memory_area> writable_memories(const device_entry& device, unsigned bank) {
    std::vector<memory_area> memories = memories_of(device, bank);
    for (const memory_area& own : bootloader_ram(device)) {
        for (memory_area& m : memories)
            if (m.first == own.first)
                m.first = own.last + 1;
        std::erase_if(memories, [](const memory_area& m) { return m.first > m.last; });
    }
    return memories;
}

std::string area_text(const memory_area& area) {
    return hex32(area.first) + " to " + hex32(area.last);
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

} // namespace korrin_cli
