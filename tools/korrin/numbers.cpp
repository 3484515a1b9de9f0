#include "numbers.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdio>
#include <set>

#include "failure.h"

namespace korrin_cli {

namespace {

std::string quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

} // namespace

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

uint32_t parse_number(std::string_view text, std::string_view what) {
    std::string_view digits = trimmed(text);
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    uint32_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (digits.empty() || error == std::errc::result_out_of_range)
        usage_error("malformed " + std::string(what) + " " + quoted(text) +
                    (digits.empty() ? "" : ": more than 32 bits"));
    if (error != std::errc() || end != digits.data() + digits.size())
        usage_error("malformed " + std::string(what) + " " + quoted(text) +
                    ": expected a number such as 4096 or 0x1000");
    return value;
}

std::vector<uint32_t> parse_list(std::string_view text, std::string_view what, uint32_t max) {
    std::set<uint32_t> values;
    std::string_view rest = text;
    if (trimmed(rest).empty())
        usage_error("empty " + std::string(what) + " list");
    while (true) {
        const size_t comma = rest.find(',');
        const std::string_view item = trimmed(rest.substr(0, comma));
        const size_t dash = item.find('-');
        const uint32_t first = parse_number(item.substr(0, dash), what);
        const uint32_t last =
            dash == std::string_view::npos ? first : parse_number(item.substr(dash + 1), what);
        if (last < first)
            usage_error("malformed " + std::string(what) + " range " + quoted(item) +
                        ": the first number is the larger");
        if (last > max)
            usage_error(std::string(what) + " " + std::to_string(last) + " in " + quoted(text) +
                        " is beyond the last one, " + std::to_string(max));
        for (uint32_t v = first; v <= last; ++v)
            values.insert(v);
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    return {values.begin(), values.end()};
}

std::vector<uint8_t> parse_hex_bytes(std::string_view text, std::string_view what) {
    std::vector<uint8_t> bytes;
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == ',' || c == '_') {
            if (high >= 0)
                usage_error("malformed " + std::string(what) + " " + quoted(text) +
                            ": every byte takes two hexadecimal digits");
            continue;
        }
        const int digit = hex_digit(c);
        if (digit < 0)
            usage_error("malformed " + std::string(what) + " " + quoted(text) +
                        ": not a hexadecimal digit: '" + std::string(1, c) + "'");
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    if (high >= 0)
        usage_error("malformed " + std::string(what) + " " + quoted(text) +
                    ": every byte takes two hexadecimal digits");
    if (bytes.empty())
        usage_error("empty " + std::string(what) + " " + quoted(text));
    return bytes;
}

std::pair<std::string, std::string> split_assignment(std::string_view text, std::string_view what) {
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0 || equals + 1 == text.size())
        usage_error("malformed " + std::string(what) + " " + quoted(text) +
                    ": expected ADDRESS=VALUE");
    return {std::string(text.substr(0, equals)), std::string(text.substr(equals + 1))};
}

std::string hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

timeout_pair parse_timeouts(std::string_view text) {
    const size_t comma = text.find(',');
    if (comma == std::string_view::npos)
        usage_error(quoted(text) + " is not SHORT,LONG: give two numbers of seconds, such as 4,60");
    const timeout_pair pair{parse_number(text.substr(0, comma), "short timeout"),
                            parse_number(text.substr(comma + 1), "long timeout")};
    if (pair.short_s < least_short_timeout_s || pair.long_s < least_long_timeout_s)
        usage_error(quoted(text) + ": the short timeout is at least " +
                    std::to_string(least_short_timeout_s) + " seconds and the long one at least " +
                    std::to_string(least_long_timeout_s));
    if (pair.short_s > most_timeout_s || pair.long_s > most_timeout_s)
        usage_error(quoted(text) + ": each timeout is at most " + std::to_string(most_timeout_s) +
                    " seconds (an hour)");
    return pair;
}

namespace {

std::string number_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

} // namespace

CLI::Validator whole_number(int64_t min, int64_t max) {
    return CLI::Validator(
        [min, max](std::string& input) -> std::string {
            int64_t value = 0;
            if (!CLI::detail::lexical_cast(input, value))
                return quoted(std::string_view(input)) + " is not a whole number";
            if (value >= min && value <= max)
                return {};
            if (max == INT_MAX)
                return value > max ? input + " is too large"
                                   : input + " is not allowed: give a whole number of at least " +
                                         std::to_string(min);
            return input + " is not allowed: give a whole number from " + std::to_string(min) +
                   " to " + std::to_string(max);
        },
        "");
}

CLI::Validator positive_whole_number() {
    return whole_number(1, INT_MAX);
}

CLI::Validator number_between(double min, double max) {
    return CLI::Validator(
        [min, max](std::string& input) -> std::string {
            double value = 0;
            if (!CLI::detail::lexical_cast(input, value))
                return quoted(std::string_view(input)) + " is not a number";
            if (value >= min && value <= max)
                return {};
            return input + " is not allowed: give a number from " + number_text(min) + " to " +
                   number_text(max);
        },
        "");
}

CLI::Validator timeouts_text() {
    return CLI::Validator(
        [](std::string& input) -> std::string {
            try {
                parse_timeouts(input);
            } catch (const failure& refused) {
                return refused.what();
            }
            return {};
        },
        "");
}

} // namespace korrin_cli
