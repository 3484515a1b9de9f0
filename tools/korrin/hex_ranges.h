// What the tool needs to know of an Intel HEX file before programming: whether it is a sound one
// at all, and the address ranges its data records cover (for erasing ahead of programming and for
// the progress total). The library reads it (kr_image_read_hex); the tool only tells a file that
// is plainly another format by how it starts.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "KorrinImage.h"

namespace korrin_cli {

struct address_range {
    uint32_t first;
    uint32_t last; // inclusive
};

// Adds a range, merging it with those it touches or overlaps; the list stays sorted.
void add_range(std::vector<address_range>& ranges, address_range range);

// The ranges of the data records of an Intel HEX file (record types 00, 02, 04), merged. The
// file is refused (a usage failure naming it, and the line and fault where there is one) when it
// cannot be read, is a directory, is empty, is plainly another format, or is not sound Intel HEX:
// every line up to the end-of-file record a whole record with its checksum right, of a known
// type, and no data record under an extended segment address (02) running past offset 0xFFFF.
// LF, CR LF and CR line ends, blanks after a record, blank lines and start address records
// (03, 05) are allowed; what follows the end-of-file record is not read.
std::vector<address_range> hex_file_ranges(const std::string& path);

// The same reading, handing each data record's bytes and first address to visit in file order
// (a record may run past 0xFFFFFFFF; the visitor decides what to keep).
using hex_data_visitor = std::function<void(uint32_t first, std::span<const uint8_t> data)>;
void for_each_hex_data(const std::string& path, const hex_data_visitor& visit);

// The same checks, for a command that has no use for the ranges yet; made before the port is
// opened, so that a refused file never costs a connection.
void check_hex_file(const std::string& path);

// Intel HEX text of the segments by the library's writer (kr_image_write_hex): records of at
// most 32 bytes, an extended linear address record wherever the upper 16 bits change.
std::string hex_text_of(const std::vector<kr_image_segment>& segments);

// Intel HEX text whose data records touch every 256-byte step of each range and its last
// byte, so that the library's erase-by-file flags exactly the sectors the ranges touch (the
// smallest sector is 1 KB).
std::string ranges_as_hex(const std::vector<address_range>& ranges);

} // namespace korrin_cli
