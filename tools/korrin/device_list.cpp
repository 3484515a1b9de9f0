#include "device_list.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>

#include "KorrinParts.h"
#include "failure.h"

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

part_match parts_with_id(uint32_t part_id) {
    // Asked twice: once for how many, once into an array that holds them all.
    std::vector<int> ids(result_word(*kr_parts_with_id(part_id, nullptr, 0), 0));
    const kr_status_record* record =
        kr_parts_with_id(part_id, ids.data(), static_cast<int>(ids.size()));
    part_match match;
    match.manual = record->message;
    for (int id : ids) {
        if (const device_entry* device = find_device_by_id(static_cast<uint32_t>(id)))
            match.candidates.push_back(device);
    }
    return match;
}

bool has_listed_id(const device_entry& device) {
    const kr_status_record* record =
        kr_parts_ids_of(static_cast<int>(device.device_id), nullptr, 0);
    return record->status == 1 && result_word(*record, 0) > 0;
}

bool id_is_of(uint32_t part_id, const device_entry& device) {
    const std::vector<const device_entry*> candidates = parts_with_id(part_id).candidates;
    return std::find(candidates.begin(), candidates.end(), &device) != candidates.end();
}

} // namespace korrin_cli
