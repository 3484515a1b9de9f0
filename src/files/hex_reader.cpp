#include "files/hex_reader.h"

#include <cstdio>

#include "files/ram_image.h"

namespace korrin {

namespace {

// "0"-"9", "A"-"F" and "a"-"f" all land on 0-15; the arithmetic is the same for every character
// so that the value of a non-digit is merely meaningless, never undefined.
constexpr unsigned hex_digit_arithmetic(unsigned char c) {
    int value = c - '0';
    if (value >= 10 && value <= 22) {
        value -= 7;
    }
    if (value > 22) {
        value -= 39;
    }
    return static_cast<unsigned>(value) & 0x0Fu;
}

constexpr bool hex_digit_test(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The two above for every character, looked up: random digits would otherwise send the
// processor down a mispredicted branch on about every other character of a HEX file.
struct hex_digit_table {
    std::array<uint8_t, 256> value{};
    std::array<bool, 256> valid{};
};

constexpr hex_digit_table make_hex_digit_table() {
    hex_digit_table table;
    for (unsigned c = 0; c < 256; ++c) {
        table.value[c] = static_cast<uint8_t>(hex_digit_arithmetic(static_cast<unsigned char>(c)));
        table.valid[c] = hex_digit_test(static_cast<unsigned char>(c));
    }
    return table;
}

constexpr hex_digit_table hex_digits = make_hex_digit_table();

unsigned hex_digit_value(char c) {
    return hex_digits.value[static_cast<unsigned char>(c)];
}

bool is_hex_digit(char c) {
    return hex_digits.valid[static_cast<unsigned char>(c)];
}

void store_record(ram_image_store& ram, const scanned_data_record& record, flash_image* flash) {
    if (record.count == 0) {
        return;
    }
    const auto count = static_cast<uint32_t>(record.count);
    const std::span<uint8_t> bytes =
        flash != nullptr ? flash_image_bytes(*flash) : std::span<uint8_t>{};
    const uint32_t offset = record.first - (flash != nullptr ? flash->first : 0);
    if (!bytes.empty() && record.first >= flash->first && offset < bytes.size()) {
        if (count > bytes.size() - offset) {
            return;
        }
        const std::span<uint8_t> used_map = flash_image_used_map(*flash);
        for (uint32_t k = 0; k < count; ++k) {
            bytes[offset + k] = hex_record_byte(record, static_cast<int>(k));
            if (!used_map.empty()) {
                used_map[offset + k] = 1;
            }
        }
        return;
    }
    if (ram_image_covers(ram, record.first, record.first + (count - 1))) {
        for (uint32_t k = 0; k < count; ++k) {
            *ram_image_at(ram, record.first + k) = hex_record_byte(record, static_cast<int>(k));
        }
    }
}

hex_step fail(hex_scanner& scanner, hex_fault fault, int found = 0, int expected = 0) {
    scanner.problem = {fault, scanner.line_number, 0, found, expected};
    return hex_step::stop;
}

hex_step fail_at(hex_scanner& scanner, char c, int column) {
    fail(scanner, hex_fault::not_hex_digit, static_cast<unsigned char>(c));
    scanner.problem.column = static_cast<uint32_t>(column);
    return hex_step::stop;
}

// The record types other than data that take a fixed count of data bytes.
hex_step fixed_length(hex_scanner& scanner, int count, int takes) {
    return count == takes ? hex_step::more : fail(scanner, hex_fault::type_length, count, takes);
}

// The line collected so far is complete; its characters are ":" and hex digits only.
hex_step end_line(hex_scanner& scanner, scanned_data_record& record) {
    const int length = scanner.length;
    scanner.length = 0;
    scanner.blanks = 0;
    if (length == 0) {
        return hex_step::more;
    }
    scanner.last_record_line = scanner.line_number;
    // The characters stay in the buffer until the next line overwrites them, so record may
    // refer to them.
    const std::string_view line(scanner.line.data(), static_cast<size_t>(length));
    if ((length - 1) % 2 != 0) {
        return fail(scanner, hex_fault::odd_digits);
    }
    if (length < hex_shortest_line) {
        return fail(scanner, hex_fault::too_short);
    }
    const int count = hex_pair_value(line[1], line[2]);
    const int held = (length - hex_shortest_line) / 2;
    if (held != count) {
        return fail(scanner, hex_fault::count_mismatch, held, count);
    }
    uint8_t sum = 0;
    for (int i = 1; i < length; i += 2) {
        sum = static_cast<uint8_t>(sum + hex_pair_value(line[i], line[i + 1]));
    }
    if (sum != 0) {
        const uint8_t given = hex_pair_value(line[length - 2], line[length - 1]);
        return fail(scanner, hex_fault::checksum, given, static_cast<uint8_t>(given - sum));
    }
    const uint8_t type = hex_pair_value(line[7], line[8]);
    switch (type) {
    case hex_type_data: {
        const uint32_t offset = hex_quad_value(line[3], line[4], line[5], line[6]);
        if (scanner.segment_base && offset + static_cast<uint32_t>(count) > 0x10000) {
            return fail(scanner, hex_fault::segment_wrap, static_cast<int>(offset), count);
        }
        record.first = offset + scanner.base;
        record.count = count;
        record.digits = line.substr(9, 2 * static_cast<size_t>(count));
        return hex_step::data_record;
    }
    case hex_type_end_of_file:
        if (fixed_length(scanner, count, 0) == hex_step::stop) {
            return hex_step::stop;
        }
        scanner.ended = true;
        return hex_step::stop;
    case hex_type_extended_segment:
    case hex_type_extended_linear: {
        if (fixed_length(scanner, count, 2) == hex_step::stop) {
            return hex_step::stop;
        }
        const uint32_t value = hex_quad_value(line[9], line[10], line[11], line[12]);
        scanner.base = type == hex_type_extended_segment ? value << 4 : value << 16;
        scanner.segment_base = type == hex_type_extended_segment;
        return hex_step::more;
    }
    case hex_type_start_segment:
    case hex_type_start_linear:
        // Where the program starts is the device's business, not the image's.
        return fixed_length(scanner, count, 4);
    default:
        return fail(scanner, hex_fault::unknown_type, type);
    }
}

} // namespace

uint8_t hex_pair_value(char c1, char c2) {
    return static_cast<uint8_t>((hex_digit_value(c1) << 4) | hex_digit_value(c2));
}

uint16_t hex_quad_value(char c1, char c2, char c3, char c4) {
    return static_cast<uint16_t>((hex_pair_value(c1, c2) << 8) | hex_pair_value(c3, c4));
}

uint8_t hex_record_byte(const scanned_data_record& record, int k) {
    return hex_pair_value(record.digits[2 * k], record.digits[2 * k + 1]);
}

hex_step hex_scan(hex_scanner& scanner, char c, scanned_data_record& record) {
    if (scanner.ended || scanner.problem.fault != hex_fault::none) {
        return hex_step::stop;
    }
    if (c == '\n' || c == '\r') {
        const bool second_of_crlf = c == '\n' && scanner.after_cr;
        scanner.after_cr = c == '\r';
        if (second_of_crlf) {
            return hex_step::more;
        }
        const hex_step step = end_line(scanner, record);
        ++scanner.line_number;
        return step;
    }
    scanner.after_cr = false;
    if (c == ' ' || c == '\t') {
        if (scanner.blanks++ == 0) {
            scanner.first_blank = c;
        }
        return hex_step::more;
    }
    if (scanner.blanks > 0) {
        // Blanks count only at the end of a line; before or inside a record they are its fault.
        return scanner.length == 0 ? fail(scanner, hex_fault::no_colon)
                                   : fail_at(scanner, scanner.first_blank, scanner.length + 1);
    }
    if (scanner.length == 0) {
        if (c != ':') {
            return fail(scanner, hex_fault::no_colon);
        }
    } else if (!is_hex_digit(c)) {
        return fail_at(scanner, c, scanner.length + 1);
    }
    if (scanner.length == hex_longest_line) {
        return fail(scanner, hex_fault::too_long);
    }
    scanner.line[static_cast<size_t>(scanner.length++)] = c;
    return hex_step::more;
}

hex_problem hex_scan_finish(hex_scanner& scanner) {
    if (!scanner.ended && scanner.problem.fault == hex_fault::none) {
        // A last line without its line end is read like any other.
        scanned_data_record record{};
        end_line(scanner, record);
    }
    if (!scanner.ended && scanner.problem.fault == hex_fault::none) {
        scanner.problem.fault =
            scanner.last_record_line == 0 ? hex_fault::no_records : hex_fault::no_end_record;
        scanner.problem.line = scanner.last_record_line;
    }
    return scanner.problem;
}

void hex_problem_text(const hex_problem& problem, std::span<char> out) {
    const auto line = static_cast<unsigned long>(problem.line);
    const int found = problem.found;
    const int expected = problem.expected;
    char* text = out.data();
    const size_t size = out.size();
    switch (problem.fault) {
    case hex_fault::none:
        text[0] = '\0';
        return;
    case hex_fault::no_colon:
        std::snprintf(text, size, "line %lu: does not start with ':'", line);
        return;
    case hex_fault::not_hex_digit:
        if (found > 0x20 && found < 0x7F) {
            std::snprintf(text, size, "line %lu: '%c' at column %lu is not a hex digit", line,
                          static_cast<char>(found), static_cast<unsigned long>(problem.column));
        } else {
            std::snprintf(text, size, "line %lu: character 0x%02X at column %lu is not a hex digit",
                          line, static_cast<unsigned>(found),
                          static_cast<unsigned long>(problem.column));
        }
        return;
    case hex_fault::too_long:
        std::snprintf(text, size, "line %lu: longer than the longest record (%d characters)", line,
                      hex_longest_line);
        return;
    case hex_fault::odd_digits:
        std::snprintf(text, size, "line %lu: an odd number of hex digits", line);
        return;
    case hex_fault::too_short:
        std::snprintf(text, size, "line %lu: too short for a record", line);
        return;
    case hex_fault::count_mismatch:
        std::snprintf(text, size, "line %lu: byte count %02X, but %d data byte%s", line,
                      static_cast<unsigned>(expected), found, found == 1 ? "" : "s");
        return;
    case hex_fault::checksum:
        std::snprintf(text, size, "line %lu: checksum %02X, the record's bytes need %02X", line,
                      static_cast<unsigned>(found), static_cast<unsigned>(expected));
        return;
    case hex_fault::unknown_type:
        std::snprintf(text, size, "line %lu: unknown record type %02X", line,
                      static_cast<unsigned>(found));
        return;
    case hex_fault::type_length:
        std::snprintf(text, size, "line %lu: %d data byte%s where its record type takes %d", line,
                      found, found == 1 ? "" : "s", expected);
        return;
    case hex_fault::segment_wrap:
        // At least two bytes: one byte cannot cross the segment's end.
        std::snprintf(text, size,
                      "line %lu: %d data bytes from offset %04X run past the end of their 64 KB "
                      "segment, where readers differ on whether they wrap",
                      line, expected, static_cast<unsigned>(found));
        return;
    case hex_fault::no_end_record:
        std::snprintf(text, size, "no end-of-file record after line %lu", line);
        return;
    case hex_fault::no_records:
        std::snprintf(text, size, "no records");
        return;
    case hex_fault::unreadable:
        std::snprintf(text, size, "cannot be read");
        return;
    }
    text[0] = '\0';
}

void hex_problem_detail(const hex_problem& problem, const char* subject, const char* unreadable,
                        std::span<char> out) {
    if (out.empty()) {
        return;
    }
    if (problem.fault == hex_fault::unreadable) {
        std::snprintf(out.data(), out.size(), "%s", unreadable);
        return;
    }
    std::array<char, 160> text;
    hex_problem_text(problem, text);
    std::snprintf(out.data(), out.size(), "%s: %s.", subject, text.data());
}

hex_problem hex_read_stream(ram_image_store& ram, std::FILE* stream, flash_image* flash) {
    return hex_scan_stream(stream, [flash, &ram](const scanned_data_record& record) {
        store_record(ram, record, flash);
    });
}

hex_problem hex_read_text(ram_image_store& ram, std::string_view text, flash_image* flash) {
    hex_scanner scanner;
    scanned_data_record record{};
    for (const char c : text) {
        if (c == '\0') {
            break;
        }
        const hex_step step = hex_scan(scanner, c, record);
        if (step == hex_step::data_record) {
            store_record(ram, record, flash);
        }
        if (step == hex_step::stop) {
            break;
        }
    }
    return hex_scan_finish(scanner);
}

} // namespace korrin
