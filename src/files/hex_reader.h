// Reading Intel HEX input into the flash image and the RAM image. The input is read line by line
// and refused at its first fault: a line that is not a whole record with its checksum right, an
// unknown record type, or input that ends before its end-of-file record. Reading stops there, so
// a bad input costs no more than the characters up to its fault, and the operation that reads it
// fails before it sends anything to the device.
//
// What a record line may have around it: LF, CR LF or CR line ends, spaces and tabs after the
// record, blank lines; digits of either case. Start address records (03, 05) are read and have no
// effect; whatever follows the end-of-file record is not read.
//
// Under an extended segment address (02) a data record that runs past offset 0xFFFF is refused:
// the format wraps it to the start of its segment, yet most readers carry on linearly, so such a
// file means different bytes to different tools. Under an extended linear address (04), and
// with no extended address at all, addresses run on linearly past 0xFFFF, as the format says
// and every reader does.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "files/memory_image.h"

namespace korrin {

struct ram_image_store;

// The byte of two hex digits, c1 the high nibble. Characters that are not hex digits give
// meaningless values, so lines are validated before their digits are converted.
uint8_t hex_pair_value(char c1, char c2);
uint16_t hex_quad_value(char c1, char c2, char c3, char c4);

constexpr int hex_longest_data = 255;
// ":", then LL AAAA TT, the data and CC in digits: 521 characters for 255 data bytes.
constexpr int hex_longest_line = 1 + 2 * (hex_longest_data + 5);
constexpr int hex_shortest_line = 11; // ":LLAAAATTCC" with no data

enum hex_record_type : uint8_t {
    hex_type_data = 0x00,
    hex_type_end_of_file = 0x01,
    hex_type_extended_segment = 0x02,
    hex_type_start_segment = 0x03,
    hex_type_extended_linear = 0x04,
    hex_type_start_linear = 0x05,
};

enum class hex_fault : uint8_t {
    none,
    no_colon,       // the line's first character is not ":"
    not_hex_digit,  // found: the character, column: where
    too_long,       // more than hex_longest_line characters
    odd_digits,     // an odd number of digits after the colon
    too_short,      // fewer than the 10 digits of LL AAAA TT CC
    count_mismatch, // found: the data bytes the line holds, expected: its byte count LL
    checksum,       // found: the record's checksum, expected: the one its bytes need
    unknown_type,   // found: the type
    type_length,    // found: the data bytes, expected: the count the type takes
    segment_wrap,   // found: the data record's offset, expected: its count (type 02 base)
    no_end_record,  // the input ends without one; line: the last line read
    no_records,     // the input holds no record at all
    unreadable,     // the stream reported a read error (a directory, say)
};

// The first fault of an input; fault none when the input was read whole and sound.
struct hex_problem {
    hex_fault fault = hex_fault::none;
    uint32_t line = 0;   // counted from 1
    uint32_t column = 0; // counted from 1; not_hex_digit only
    int found = 0;
    int expected = 0;
};

constexpr size_t hex_detail_size = 200;

// The fault alone ("line 3: checksum 0B, the record's bytes need 0A"; "" for none), cut to fit
// out (not empty) and NUL-terminated.
void hex_problem_text(const hex_problem& problem, std::span<char> out);

// The status detail for a fault of an input: subject, the line and the fault ("Invalid Hex file:
// line 3: checksum 0B, the record's bytes need 0A."), or unreadable for an input that could not
// be read at all; cut to fit out and NUL-terminated.
void hex_problem_detail(const hex_problem& problem, const char* subject, const char* unreadable,
                        std::span<char> out);

struct scanned_data_record {
    uint32_t first;          // the record's address plus the extended address base
    int count;               // data bytes, 0 to 255
    std::string_view digits; // 2 x count hex digits
};

uint8_t hex_record_byte(const scanned_data_record& record, int k);

// Collects lines from characters arriving one at a time. Extended address records are applied
// here.
struct hex_scanner {
    std::array<char, hex_longest_line> line{};
    int length = 0;
    int blanks = 0;        // spaces and tabs since the line's last other character
    char first_blank = 0;  // the first of them
    bool after_cr = false; // an LF right after a CR ends no further line
    uint32_t line_number = 1;
    uint32_t last_record_line = 0;
    uint32_t base = 0;
    bool segment_base = false; // base came from an extended segment address record
    bool ended = false;        // the end-of-file record has been read
    hex_problem problem;
};

enum class hex_step : uint8_t {
    more,        // go on
    data_record, // a data record is complete (of any count, 0 included)
    stop,        // read no further: the end-of-file record was read, or the input is at fault
};

// Takes the next character. With data_record, record describes the record until the next call.
hex_step hex_scan(hex_scanner& scanner, char c, scanned_data_record& record);

// To be called when the input has ended (or the scanner said stop): the input's fault, if any,
// now that its end is known.
hex_problem hex_scan_finish(hex_scanner& scanner);

// Reads stream to its end or its first fault, giving every complete data record to take.
template <typename record_taker> hex_problem hex_scan_stream(std::FILE* stream, record_taker take) {
    hex_scanner scanner;
    scanned_data_record record{};
    // In blocks: a getc per character would take and release the stream's lock every time.
    std::array<char, 4096> block;
    bool stopped = false;
    for (size_t n; !stopped && (n = std::fread(block.data(), 1, block.size(), stream)) > 0;) {
        for (size_t i = 0; i < n && !stopped; ++i) {
            const hex_step step = hex_scan(scanner, block[i], record);
            if (step == hex_step::data_record) {
                take(record);
            }
            stopped = step == hex_step::stop;
        }
    }
    if (!stopped && std::ferror(stream) != 0) {
        return {hex_fault::unreadable, scanner.line_number};
    }
    return hex_scan_finish(scanner);
}

// Reads stream, or text up to its end or first NUL, into flash (null: no flash image) and the
// RAM image, and gives the input's first fault. A data record is stored whole or not at all: in
// the flash image when it starts inside it (dropped when it runs past its end), else in the RAM
// image when it lies wholly there. Bytes stored in the flash image are marked in its used_map,
// when it has one. Records before a fault are stored: the caller refuses the input as a whole.
hex_problem hex_read_stream(ram_image_store& ram, std::FILE* stream, flash_image* flash);
hex_problem hex_read_text(ram_image_store& ram, std::string_view text, flash_image* flash);

} // namespace korrin
