// Building Intel HEX record lines (without their line end) from memory read off the device:
// data, extended linear address and end-of-file records, upper-case digits.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace korrin {

constexpr int hex_record_max_data = 64;
// The longest line, a 64-byte data record, is 139 characters; one more for the NUL.
constexpr int hex_record_capacity = 11 + 2 * hex_record_max_data + 1;
using hex_record_text = std::array<char, hex_record_capacity>;

constexpr std::string_view hex_end_of_file_record = ":00000001FF";

// The checksum field for the digit pairs at characters 1 to line.size() - 1 of a record: the
// two's complement of their byte sum.
uint8_t hex_record_checksum(std::string_view line);

// A data record of data (1 to 64 bytes) whose address field is the low 16 bits of offset.
// Returns the line's length; 0, with line left as it was, for any other byte count.
int hex_data_record(uint32_t offset, std::span<const uint8_t> data, hex_record_text& line);

// An extended linear address record for bits 31..16 of the addresses that follow. Returns the
// line's length.
int hex_address_record(uint16_t upper, hex_record_text& line);

} // namespace korrin
