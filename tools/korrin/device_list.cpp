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

bool name_matches(std::string_view name, std::string_view pattern) {
    auto found = std::search(name.begin(), name.end(), pattern.begin(), pattern.end(),
                             [](char x, char y) { return lower(x) == lower(y); });
    return found != name.end() || pattern.empty();
}

} // namespace korrin_cli
