#include "files/hex_reader.h"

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

bool is_control(char c) {
    const auto code = static_cast<unsigned char>(c);
    return code <= 0x1F || code == 0x7F;
}

void store_record(const scanned_data_record& record, flash_image* flash) {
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
    if (ram_image_covers(record.first, record.first + (count - 1))) {
        for (uint32_t k = 0; k < count; ++k) {
            *ram_image_at(record.first + k) = hex_record_byte(record, static_cast<int>(k));
        }
    }
}

} // namespace

uint8_t hex_pair_value(char c1, char c2) {
    return static_cast<uint8_t>((hex_digit_value(c1) << 4) | hex_digit_value(c2));
}

uint16_t hex_quad_value(char c1, char c2, char c3, char c4) {
    return static_cast<uint16_t>((hex_pair_value(c1, c2) << 8) | hex_pair_value(c3, c4));
}

bool hex_line_valid(std::string_view& line) {
    while (!line.empty() && is_control(line.back())) {
        line.remove_suffix(1);
    }
    if (line.size() < hex_shortest_line || line.size() % 2 == 0 || line[0] != ':') {
        return false;
    }
    for (size_t i = 1; i < line.size(); ++i) {
        if (!is_hex_digit(line[i])) {
            return false;
        }
    }
    // A record cut short and padded out by line-end characters would otherwise be read with
    // data digits it does not have.
    return line.size() == 2u * hex_pair_value(line[1], line[2]) + hex_shortest_line;
}

uint8_t hex_record_byte(const scanned_data_record& record, int k) {
    return hex_pair_value(record.digits[2 * k], record.digits[2 * k + 1]);
}

bool hex_scan(hex_scanner& scanner, char c, scanned_data_record& record) {
    if (c == ':') {
        scanner.length = 0;
        scanner.expected_length = hex_shortest_line;
    } else if (scanner.length == hex_line_capacity) {
        scanner.length = 0;
        scanner.expected_length = hex_shortest_line;
        return false;
    }
    scanner.line[scanner.length++] = c;
    if (scanner.length == 3) {
        scanner.expected_length = 2 * hex_pair_value(scanner.line[1], scanner.line[2]) + 11;
    }
    if (scanner.length != scanner.expected_length) {
        return false;
    }
    // The characters stay in the buffer until the next call overwrites them, so record may
    // refer to them.
    std::string_view line(scanner.line.data(), static_cast<size_t>(scanner.length));
    scanner.length = 0;
    scanner.expected_length = hex_shortest_line;
    if (!hex_line_valid(line)) {
        return false;
    }
    const int count = hex_pair_value(line[1], line[2]);
    const uint8_t type = hex_pair_value(line[7], line[8]);
    switch (type) {
    case hex_type_data:
        record.first = hex_quad_value(line[3], line[4], line[5], line[6]) + scanner.base;
        record.count = count;
        record.digits = line.substr(9, 2 * static_cast<size_t>(count));
        return true;
    case hex_type_extended_segment:
    case hex_type_extended_linear: {
        // The base value is the first two data bytes; a record without them has no value.
        if (count < 2) {
            return false;
        }
        const uint32_t value = hex_quad_value(line[9], line[10], line[11], line[12]);
        scanner.base = type == hex_type_extended_segment ? value << 4 : value << 16;
        return false;
    }
    default:
        return false;
    }
}

void hex_read_stream(std::FILE* stream, flash_image* flash) {
    hex_scanner scanner;
    scanned_data_record record{};
    // In blocks: a getc per character would take and release the stream's lock every time.
    std::array<char, 4096> block;
    for (size_t count; (count = std::fread(block.data(), 1, block.size(), stream)) > 0;) {
        for (size_t i = 0; i < count; ++i) {
            if (hex_scan(scanner, block[i], record)) {
                store_record(record, flash);
            }
        }
    }
}

void hex_read_text(std::string_view text, flash_image* flash) {
    hex_scanner scanner;
    scanned_data_record record{};
    for (const char c : text) {
        if (c == '\0') {
            break;
        }
        if (hex_scan(scanner, c, record)) {
            store_record(record, flash);
        }
    }
}

} // namespace korrin
