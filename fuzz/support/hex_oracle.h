// An independent reading of Intel HEX input, for comparing the library's readers against.
//
// The library takes characters one at a time and judges each as it comes; this splits the whole
// input into lines first and judges each line as a whole. The rules it applies:
// - A line ends at LF, CR or CR LF. Spaces and tabs at a line's end do not count; a line of
//   nothing else is blank and skipped.
// - Any other line is a record: going through it from its first character, the first of these
//   is its fault: a first character other than ":", a later one that is not a hex digit (a blank
//   among them), a 522nd character. Then, for the whole line: an odd number of digits, fewer than
//   10, a byte count other than the data bytes held, a checksum other than the one the bytes need,
//   a type above 05, a count other than its type takes (01: 0; 02, 04: 2; 03, 05: 4).
// - A data record after an extended segment address record (02), with no extended linear one
//   (04) after that, whose offset and count go past 0x10000 is at fault.
// - The end-of-file record ends the input: nothing after it is looked at. Input that ends
//   without one is at fault (after its last record line), or holds no records.
// What an input is refused for (the fault, its line, and the values named in it) must be what
// the library says; the images must be the same when neither refuses.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "files/hex_reader.h"
#include "files/memory_image.h"
#include "files/ram_image.h"
#include "frame/session.h"
#include "fuzz_harness.h"

namespace korrin_fuzz {

struct expected_images {
    korrin::hex_problem problem;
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

struct text_line {
    std::span<const uint8_t> text; // blanks at its end removed
    uint32_t number;
};

inline std::vector<text_line> lines_of(std::span<const uint8_t> input) {
    std::vector<text_line> lines;
    uint32_t number = 1;
    size_t begin = 0;
    auto finish = [&](size_t end) {
        while (end > begin && (input[end - 1] == ' ' || input[end - 1] == '\t'))
            --end;
        if (end > begin)
            lines.push_back({input.subspan(begin, end - begin), number});
    };
    for (size_t i = 0; i < input.size(); ++i) {
        if (input[i] != '\n' && input[i] != '\r')
            continue;
        finish(i);
        ++number;
        if (input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n')
            ++i;
        begin = i + 1;
    }
    finish(input.size());
    return lines;
}

inline korrin::hex_problem fault(korrin::hex_fault kind, uint32_t line, int found = 0,
                                 int expected = 0, uint32_t column = 0) {
    return {kind, line, column, found, expected};
}

// The fault of one line, or none; bytes receives its bytes (count, address, type, data, sum).
inline korrin::hex_problem judge(const text_line& line, std::vector<uint8_t>& bytes) {
    using korrin::hex_fault;
    const auto text = line.text;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == 0 && text[0] != ':')
            return fault(hex_fault::no_colon, line.number);
        if (i > 0 && digit(text[i]) < 0)
            return fault(hex_fault::not_hex_digit, line.number, text[i], 0,
                         static_cast<uint32_t>(i + 1));
        if (i == 521)
            return fault(hex_fault::too_long, line.number);
    }
    const size_t digits = text.size() - 1;
    if (digits % 2 != 0)
        return fault(hex_fault::odd_digits, line.number);
    if (digits < 10)
        return fault(hex_fault::too_short, line.number);
    bytes.clear();
    for (size_t i = 1; i < text.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(digit(text[i]) * 16 + digit(text[i + 1])));
    const int held = static_cast<int>(bytes.size()) - 5;
    if (held != bytes[0])
        return fault(hex_fault::count_mismatch, line.number, held, bytes[0]);
    unsigned sum = 0;
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
        sum += bytes[i];
    const unsigned needed = (0x100 - sum % 0x100) % 0x100;
    if (bytes.back() != needed)
        return fault(hex_fault::checksum, line.number, bytes.back(), static_cast<int>(needed));
    const uint8_t type = bytes[3];
    if (type > 5)
        return fault(hex_fault::unknown_type, line.number, type);
    static constexpr int takes[] = {-1, 0, 2, 4, 2, 4};
    if (type != 0 && held != takes[type])
        return fault(hex_fault::type_length, line.number, held, takes[type]);
    return {};
}

} // namespace hex_oracle_detail

// What reading input (up to its first NUL when stop_at_nul) into images must give.
inline expected_images read_hex_independently(std::span<const uint8_t> input, bool stop_at_nul,
                                              const korrin::flash_image* flash, uint8_t fill) {
    using namespace hex_oracle_detail;
    if (stop_at_nul) {
        const auto nul = std::find(input.begin(), input.end(), uint8_t{0});
        input = input.first(static_cast<size_t>(nul - input.begin()));
    }
    const auto ram_now = korrin::ram_image_bytes(korrin::library_session().ram);
    expected_images out;
    out.ram.assign(ram_now.size(), korrin::library_session().ram.blank);
    if (flash != nullptr) {
        out.flash.assign(flash->length, fill);
        out.used.assign(flash->length, 0);
    }
    const uint32_t ram_first = korrin::library_session().ram.first;
    uint32_t base = 0;
    bool segment_base = false;
    std::vector<uint8_t> bytes;
    const std::vector<text_line> lines = lines_of(input);
    for (const text_line& line : lines) {
        out.problem = judge(line, bytes);
        if (out.problem.fault != korrin::hex_fault::none)
            return out;
        const uint32_t count = bytes[0];
        const uint8_t type = bytes[3];
        if (type == 1)
            return out;
        if (type == 2 || type == 4) {
            base = (uint32_t{bytes[4]} << 8 | bytes[5]) << (type == 2 ? 4 : 16);
            segment_base = type == 2;
            continue;
        }
        if (type != 0)
            continue;
        const uint32_t offset = uint32_t{bytes[1]} << 8 | bytes[2];
        if (segment_base && offset + count > 0x10000) {
            out.problem = fault(korrin::hex_fault::segment_wrap, line.number,
                                static_cast<int>(offset), static_cast<int>(count));
            return out;
        }
        if (count == 0)
            continue;
        const uint32_t first = offset + base;
        const uint64_t last = uint64_t{first} + count - 1;
        if (flash != nullptr && first >= flash->first && first - flash->first < flash->length) {
            if (last - flash->first >= flash->length)
                continue;
            for (uint32_t k = 0; k < count; ++k) {
                out.flash[first - flash->first + k] = bytes[4 + k];
                out.used[first - flash->first + k] = 1;
            }
        } else if (first >= ram_first && last - ram_first < out.ram.size()) {
            for (uint32_t k = 0; k < count; ++k)
                out.ram[first - ram_first + k] = bytes[4 + k];
        }
    }
    out.problem = lines.empty() ? fault(korrin::hex_fault::no_records, 0)
                                : fault(korrin::hex_fault::no_end_record, lines.back().number);
    return out;
}

// Stops the run when the library's verdict on the input differs from the expected one, or, for
// an input both accept, when its images differ from the expected ones.
inline void compare_reading(const expected_images& expected, const korrin::hex_problem& problem,
                            const korrin::flash_image* flash) {
    const korrin::hex_problem& want = expected.problem;
    if (problem.fault != want.fault)
        fuzz_fail("the library's verdict on the input differs from the independent reading");
    if (problem.line != want.line || problem.column != want.column || problem.found != want.found ||
        problem.expected != want.expected)
        fuzz_fail("the library names the input's fault otherwise than the independent reading");
    if (want.fault != korrin::hex_fault::none)
        return; // a refused input's images are never used
    if (flash != nullptr) {
        const auto bytes = korrin::flash_image_bytes(*flash);
        const auto used = korrin::flash_image_used_map(*flash);
        if (!std::equal(bytes.begin(), bytes.end(), expected.flash.begin(), expected.flash.end()))
            fuzz_fail("flash image differs from the independent reading");
        if (!std::equal(used.begin(), used.end(), expected.used.begin(), expected.used.end()))
            fuzz_fail("used map differs from the independent reading");
    }
    const auto ram = korrin::ram_image_bytes(korrin::library_session().ram);
    if (!std::equal(ram.begin(), ram.end(), expected.ram.begin(), expected.ram.end()))
        fuzz_fail("RAM image differs from the independent reading");
}

} // namespace korrin_fuzz
