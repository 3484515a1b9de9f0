#include "files/hex_writer.h"

#include "files/hex_reader.h"

namespace korrin {

namespace {

constexpr char upper_digits[] = "0123456789ABCDEF";

size_t put_byte(hex_record_text& line, size_t at, uint8_t value) {
    line[at] = upper_digits[value >> 4];
    line[at + 1] = upper_digits[value & 0x0F];
    return at + 2;
}

// Appends the checksum of everything written so far and the NUL; returns the length.
int finish_record(hex_record_text& line, size_t at) {
    at = put_byte(line, at, hex_record_checksum(std::string_view(line.data(), at)));
    line[at] = '\0';
    return static_cast<int>(at);
}

} // namespace

uint8_t hex_record_checksum(std::string_view line) {
    uint8_t sum = 0;
    for (size_t i = 1; i + 1 < line.size(); i += 2) {
        sum = static_cast<uint8_t>(sum + hex_pair_value(line[i], line[i + 1]));
    }
    return static_cast<uint8_t>(0x100 - sum);
}

int hex_data_record(uint32_t offset, std::span<const uint8_t> data, hex_record_text& line) {
    if (data.empty() || data.size() > hex_record_max_data) {
        return 0;
    }
    line[0] = ':';
    size_t at = put_byte(line, 1, static_cast<uint8_t>(data.size()));
    at = put_byte(line, at, static_cast<uint8_t>(offset >> 8));
    at = put_byte(line, at, static_cast<uint8_t>(offset));
    at = put_byte(line, at, 0x00);
    for (const uint8_t byte : data) {
        at = put_byte(line, at, byte);
    }
    return finish_record(line, at);
}

int hex_address_record(uint16_t upper, hex_record_text& line) {
    line[0] = ':';
    size_t at = put_byte(line, 1, 0x02);
    at = put_byte(line, at, 0x00);
    at = put_byte(line, at, 0x00);
    at = put_byte(line, at, 0x04);
    at = put_byte(line, at, static_cast<uint8_t>(upper >> 8));
    at = put_byte(line, at, static_cast<uint8_t>(upper));
    return finish_record(line, at);
}

} // namespace korrin
