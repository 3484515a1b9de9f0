#include "device_list.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>

namespace korrin_cli {

namespace {

constexpr device_entry devices[] = {
#include "device_list.inc"
};

struct layout_row {
    int layout;
    uint32_t start;
    uint32_t end;
};

constexpr layout_row layout_rows[] = {
#include "sector_layouts.inc"
};

char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

} // namespace

std::span<const device_entry> device_list() {
    return devices;
}

const device_entry* find_device(std::string_view text) {
    uint32_t number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    const bool is_number = error == std::errc() && end == text.data() + text.size();
    for (const device_entry& d : devices) {
        if (equal_ignoring_case(d.name, text) || (is_number && d.device_id == number))
            return &d;
    }
    return nullptr;
}

const device_entry* find_device_by_id(uint32_t device_id) {
    for (const device_entry& d : devices) {
        if (d.device_id == device_id)
            return &d;
    }
    return nullptr;
}

bool name_matches(std::string_view name, std::string_view pattern) {
    auto found = std::search(name.begin(), name.end(), pattern.begin(), pattern.end(),
                             [](char x, char y) { return lower(x) == lower(y); });
    return found != name.end() || pattern.empty();
}

const bank_entry& bank_of(const device_entry& device, unsigned index) {
    if (device.banks <= 0)
        return device.bank[0];
    return device.bank[std::min<unsigned>(index, static_cast<unsigned>(device.banks) - 1)];
}

std::vector<sector> sectors_of(const device_entry& device, unsigned bank) {
    std::vector<sector> found;
    if (device.banks <= 0)
        return found;
    const bank_entry& b = bank_of(device, bank);
    uint32_t number = 0;
    for (const layout_row& row : layout_rows) {
        if (row.layout != b.layout)
            continue;
        if (row.start >= b.start && row.start <= b.end)
            found.push_back({number, row.start, row.end});
        ++number;
    }
    return found;
}

} // namespace korrin_cli
