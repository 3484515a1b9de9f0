#include "hex_ranges.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "failure.h"

namespace korrin_cli {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The bytes of one record line (without the colon); false when it is not a valid record.
bool record_bytes(const std::string& line, std::vector<uint8_t>& bytes) {
    bytes.clear();
    size_t at = line.find(':');
    if (at == std::string::npos)
        return false;
    std::string digits = line.substr(at + 1);
    while (!digits.empty() && (digits.back() == '\r' || digits.back() == ' '))
        digits.pop_back();
    if (digits.size() < 10 || digits.size() % 2 != 0)
        return false;
    uint8_t sum = 0;
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int high = hex_value(digits[i]);
        const int low = hex_value(digits[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
        sum = static_cast<uint8_t>(sum + bytes.back());
    }
    return sum == 0 && bytes[0] + 5u == bytes.size();
}

void append_record(std::string& text, uint8_t type, uint16_t address,
                   const std::vector<uint8_t>& data) {
    char part[8];
    uint8_t sum = static_cast<uint8_t>(data.size() + (address >> 8) + (address & 0xFF) + type);
    std::snprintf(part, sizeof part, ":%02zX", data.size());
    text += part;
    std::snprintf(part, sizeof part, "%04X%02X", address, type);
    text += part;
    for (uint8_t b : data) {
        std::snprintf(part, sizeof part, "%02X", b);
        text += part;
        sum = static_cast<uint8_t>(sum + b);
    }
    std::snprintf(part, sizeof part, "%02X\n", static_cast<uint8_t>(-sum) & 0xFF);
    text += part;
}

} // namespace

void add_range(std::vector<address_range>& ranges, address_range range) {
    auto at = std::lower_bound(
        ranges.begin(), ranges.end(), range,
        [](const address_range& a, const address_range& b) { return a.first < b.first; });
    at = ranges.insert(at, range);
    // Merge with the neighbours it touches.
    if (at != ranges.begin() && (at - 1)->last != UINT32_MAX && (at - 1)->last + 1 >= at->first) {
        (at - 1)->last = std::max((at - 1)->last, at->last);
        at = ranges.erase(at) - 1;
    }
    while (at + 1 != ranges.end() && at->last != UINT32_MAX && at->last + 1 >= (at + 1)->first) {
        at->last = std::max(at->last, (at + 1)->last);
        ranges.erase(at + 1);
    }
}

std::vector<address_range> hex_file_ranges(const std::string& path) {
    std::ifstream file(path);
    if (!file)
        usage_error("cannot read the Intel HEX file \"" + path + "\"");
    std::vector<address_range> ranges;
    std::vector<uint8_t> bytes;
    uint32_t base = 0;
    std::string line;
    while (std::getline(file, line)) {
        if (!record_bytes(line, bytes))
            continue;
        const uint32_t count = bytes[0];
        const uint32_t offset = uint32_t{bytes[1]} << 8 | bytes[2];
        const uint8_t type = bytes[3];
        if (type == 0x00 && count > 0) {
            const uint32_t first = base + offset;
            add_range(ranges, {first, first + count - 1});
        } else if ((type == 0x02 || type == 0x04) && count == 2) {
            const uint32_t value = uint32_t{bytes[4]} << 8 | bytes[5];
            base = type == 0x02 ? value << 4 : value << 16;
        }
    }
    return ranges;
}

std::string ranges_as_hex(const std::vector<address_range>& ranges) {
    std::string text;
    uint32_t upper = 0;
    auto touch = [&](uint32_t address) {
        if (address >> 16 != upper) {
            upper = address >> 16;
            append_record(text, 0x04, 0,
                          {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)});
        }
        append_record(text, 0x00, static_cast<uint16_t>(address & 0xFFFF), {0xFF});
    };
    for (const address_range& r : ranges) {
        for (uint64_t a = r.first; a <= r.last; a += 256)
            touch(static_cast<uint32_t>(a));
        touch(r.last);
    }
    append_record(text, 0x01, 0, {});
    return text;
}

} // namespace korrin_cli
