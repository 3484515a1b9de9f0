// What the tool needs to know of an Intel HEX file before the library reads it: the address
// ranges its data records cover (for erasing ahead of programming and for the progress total).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korrin_cli {

struct address_range {
    uint32_t first;
    uint32_t last; // inclusive
};

// Adds a range, merging it with those it touches or overlaps; the list stays sorted.
void add_range(std::vector<address_range>& ranges, address_range range);

// The ranges of the data records of an Intel HEX file (record types 00, 02, 04), merged.
// Lines that are not valid records are left out, as the library's reader leaves them out. A
// usage failure when the file cannot be read.
std::vector<address_range> hex_file_ranges(const std::string& path);

// Intel HEX text whose data records touch every 256-byte step of each range and its last
// byte, so that the library's erase-by-file flags exactly the sectors the ranges touch (the
// smallest sector is 1 KB).
std::string ranges_as_hex(const std::vector<address_range>& ranges);

} // namespace korrin_cli
