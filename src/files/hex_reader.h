// Reading Intel HEX input into the flash image and the RAM image. The readers never fail: lines
// that are not valid records, unknown record types and data that fits neither image are skipped,
// and record checksums are not checked.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "files/memory_image.h"

namespace korrin {

// The byte of two hex digits, c1 the high nibble. Characters that are not hex digits give
// meaningless values, so lines are validated before their digits are converted.
uint8_t hex_pair_value(char c1, char c2);
uint16_t hex_quad_value(char c1, char c2, char c3, char c4);

constexpr int hex_line_capacity = 200; // the longest record collected has 94 data bytes
constexpr int hex_shortest_line = 11;  // ":LLAAAATTCC" with no data

// Trims trailing control characters from line, then says whether what is left is a record:
// ":" and an odd number of hex digits, at least 11 characters, exactly as many as its byte count
// declares.
bool hex_line_valid(std::string_view& line);

enum hex_record_type : uint8_t {
    hex_type_data = 0x00,
    hex_type_end_of_file = 0x01,
    hex_type_extended_segment = 0x02,
    hex_type_extended_linear = 0x04,
};

struct scanned_data_record {
    uint32_t first;          // the record's address plus the extended address base
    int count;               // data bytes, 0 to 94
    std::string_view digits; // 2 x count hex digits
};

uint8_t hex_record_byte(const scanned_data_record& record, int k);

// Collects records from characters arriving one at a time. Records are recognised by their colon
// and their declared length, not by line ends. Extended address records are applied here.
struct hex_scanner {
    std::array<char, hex_line_capacity> line{};
    int length = 0;
    int expected_length = hex_shortest_line;
    uint32_t base = 0;
};

// Takes the next character. True when it completed a valid data record (of any count, 0
// included), which record then describes until the next call.
bool hex_scan(hex_scanner& scanner, char c, scanned_data_record& record);

// Reads stream, or text up to its end or first NUL, into flash (null: no flash image) and the
// RAM image. A data record is stored whole or not at all: in the flash image when it starts
// inside it (dropped when it runs past its end), else in the RAM image when it lies wholly there.
// Bytes stored in the flash image are marked in its used_map, when it has one.
void hex_read_stream(std::FILE* stream, flash_image* flash);
void hex_read_text(std::string_view text, flash_image* flash);

} // namespace korrin
