// An independent reading of Intel HEX input, for comparing the library's readers against.
//
// The library collects characters into lines; this reads the input by its colons instead. A
// record is a ":" followed by exactly 2 x LL + 10 hex digits (LL, its first two digits, at most
// 94, since a longer line does not fit the 200-character line buffer) with no other ":" among
// them, complete before the input ends. Anything else, a record cut short or padded out with
// line-end characters within its declared length included, is no record. Extended address
// records need their two data bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "files/memory_image.h"
#include "files/ram_image.h"
#include "frame/settings.h"
#include "fuzz_harness.h"

namespace korrin_fuzz {

struct expected_images {
    std::vector<uint8_t> flash;
    std::vector<uint8_t> used;
    std::vector<uint8_t> ram;
};

namespace hex_oracle_detail {

inline int digit(uint8_t c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

inline uint32_t number(std::span<const uint8_t> text, size_t at, size_t digits) {
    uint32_t value = 0;
    for (size_t i = 0; i < digits; ++i)
        value = value * 16 + static_cast<uint32_t>(digit(text[at + i]));
    return value;
}

} // namespace hex_oracle_detail

// What reading input (up to its first NUL when stop_at_nul) into images must give.
inline expected_images read_hex_independently(std::span<const uint8_t> input, bool stop_at_nul,
                                              const korrin::flash_image* flash, uint8_t fill) {
    using namespace hex_oracle_detail;
    if (stop_at_nul) {
        for (size_t i = 0; i < input.size(); ++i)
            if (input[i] == 0) {
                input = input.first(i);
                break;
            }
    }
    const auto ram_now = korrin::ram_image_bytes();
    expected_images out;
    out.ram.assign(ram_now.size(), korrin::settings.ram_image_blank);
    if (flash != nullptr) {
        out.flash.assign(flash->length, fill);
        out.used.assign(flash->length, 0);
    }
    const uint32_t ram_first = korrin::settings.ram_image_first;
    uint32_t base = 0;
    for (size_t colon = 0; colon < input.size(); ++colon) {
        if (input[colon] != ':')
            continue;
        if (colon + 3 > input.size() || digit(input[colon + 1]) < 0 || digit(input[colon + 2]) < 0)
            continue;
        const uint32_t count = number(input, colon + 1, 2);
        const size_t length = 2 * count + 11;
        if (count > 94 || colon + length > input.size())
            continue;
        bool all_digits = true;
        for (size_t i = colon + 1; i < colon + length; ++i)
            all_digits = all_digits && digit(input[i]) >= 0;
        if (!all_digits)
            continue;
        const uint32_t type = number(input, colon + 7, 2);
        if ((type == 2 || type == 4) && count >= 2) {
            base = number(input, colon + 9, 4) << (type == 2 ? 4 : 16);
            continue;
        }
        if (type != 0 || count == 0)
            continue;
        const uint32_t first = number(input, colon + 3, 4) + base;
        const uint64_t last = uint64_t{first} + count - 1;
        auto byte = [&](uint32_t k) {
            return static_cast<uint8_t>(number(input, colon + 9 + 2 * k, 2));
        };
        if (flash != nullptr && first >= flash->first && first - flash->first < flash->length) {
            if (last - flash->first >= flash->length)
                continue;
            for (uint32_t k = 0; k < count; ++k) {
                out.flash[first - flash->first + k] = byte(k);
                out.used[first - flash->first + k] = 1;
            }
        } else if (first >= ram_first && last - ram_first < out.ram.size()) {
            for (uint32_t k = 0; k < count; ++k)
                out.ram[first - ram_first + k] = byte(k);
        }
    }
    return out;
}

// Stops the run when the library's images differ from the expected ones.
inline void compare_images(const expected_images& expected, const korrin::flash_image* flash) {
    if (flash != nullptr) {
        const auto bytes = korrin::flash_image_bytes(*flash);
        const auto used = korrin::flash_image_used_map(*flash);
        if (!std::equal(bytes.begin(), bytes.end(), expected.flash.begin(), expected.flash.end()))
            fuzz_fail("flash image differs from the independent reading");
        if (!std::equal(used.begin(), used.end(), expected.used.begin(), expected.used.end()))
            fuzz_fail("used map differs from the independent reading");
    }
    const auto ram = korrin::ram_image_bytes();
    if (!std::equal(ram.begin(), ram.end(), expected.ram.begin(), expected.ram.end()))
        fuzz_fail("RAM image differs from the independent reading");
}

} // namespace korrin_fuzz
