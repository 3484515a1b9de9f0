// The numbers, lists and byte strings users type: addresses, sector lists such as 0-3,8, and
// data such as DEADBEEF. Malformed text is a usage failure naming what was expected.
#pragma once

#include <CLI/CLI.hpp>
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

// The value of one hexadecimal digit of either case, -1 for any other character.
int hex_digit(char c);

// 0x-prefixed, eight upper-case digits.
std::string hex32(uint32_t value);

// The library's short and long timeouts in seconds, "SHORT,LONG". The library raises a short
// one below 4 s and a long one below 15 s without a word, so such values are refused here, as
// are values above an hour.
struct timeout_pair {
    uint32_t short_s;
    uint32_t long_s;
};
constexpr uint32_t least_short_timeout_s = 4;
constexpr uint32_t least_long_timeout_s = 15;
constexpr uint32_t most_timeout_s = 3600;
timeout_pair parse_timeouts(std::string_view text);

// Checks for options' values, as CLI11 runs them before it converts the text. Their messages
// say in words what is allowed; they add nothing to the option's type name in the help.
// A whole number from min to max, as CLI11 reads it (decimal, hexadecimal with 0x, octal with a
// leading 0). A max of INT_MAX is no bound the user needs to hear of.
CLI::Validator whole_number(int64_t min, int64_t max);
// A whole number of at least 1 that an int holds (baud rates).
CLI::Validator positive_whole_number();
// A number, with or without a fraction, from min to max.
CLI::Validator number_between(double min, double max);
// Text that parse_timeouts takes.
CLI::Validator timeouts_text();

} // namespace korrin_cli
