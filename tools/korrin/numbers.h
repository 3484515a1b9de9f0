// The numbers, lists and byte strings users type: addresses, sector lists such as 0-3,8, and
// data such as DEADBEEF. Malformed text is a usage failure naming what was expected.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korrin_cli {

// A 32-bit unsigned number: decimal, or hexadecimal with 0x. what names it in the error.
uint32_t parse_number(std::string_view text, std::string_view what);

// Numbers and inclusive ranges separated by commas ("0-3,8"), each at most max, in ascending
// order without repeats.
std::vector<uint32_t> parse_list(std::string_view text, std::string_view what, uint32_t max);

// Hexadecimal bytes, two digits each, optionally separated by spaces, colons, commas or
// underscores ("DEADBEEF", "de:ad:be:ef").
std::vector<uint8_t> parse_hex_bytes(std::string_view text, std::string_view what);

// "LEFT=RIGHT" split at the first '='; a failure when there is none or either side is empty.
std::pair<std::string, std::string> split_assignment(std::string_view text, std::string_view what);

// 0x-prefixed, eight upper-case digits.
std::string hex32(uint32_t value);

} // namespace korrin_cli
