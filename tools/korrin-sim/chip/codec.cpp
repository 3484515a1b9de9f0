#include "codec.h"

#include <algorithm>

namespace sim {
namespace {

char uu_char(uint32_t value) {
    return value == 0 ? '`' : static_cast<char>(value + 0x20);
}

// Space and "`" both stand for 0.
bool uu_value(char ch, uint32_t& value) {
    auto u = static_cast<unsigned char>(ch);
    if (u < 0x20 || u > 0x60)
        return false;
    value = (u - 0x20u) & 0x3Fu;
    return true;
}

} // namespace

std::string uu_encode_line(std::span<const uint8_t> bytes) {
    std::string line(1, uu_char(static_cast<uint32_t>(bytes.size())));
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t group = 0;
        for (size_t k = 0; k < 3; ++k)
            group = group << 8 | (i + k < bytes.size() ? bytes[i + k] : 0u);
        for (int shift = 18; shift >= 0; shift -= 6)
            line += uu_char((group >> shift) & 0x3F);
    }
    return line;
}

uu_line uu_decode_line(std::string_view line, uint32_t remaining) {
    uu_line out;
    uint32_t declared = 0;
    bool length_ok =
        !line.empty() && uu_value(line[0], declared) && declared >= 1 && declared <= uu_line_bytes;
    // A line whose length character is unusable still stands for a full line, as the host
    // meant to send one.
    out.count = std::min(length_ok ? declared : uu_line_bytes, remaining);
    out.valid = length_ok && declared <= remaining && line.size() == 1 + 4 * ((declared + 2) / 3);
    out.bytes.assign(out.count, 0);
    size_t pos = 1;
    for (uint32_t i = 0; i < out.count && pos < line.size(); i += 3, pos += 4) {
        uint32_t group = 0;
        for (size_t k = 0; k < 4; ++k) {
            uint32_t v = 0;
            if (pos + k >= line.size() || !uu_value(line[pos + k], v))
                out.valid = false;
            group = group << 6 | v;
        }
        for (uint32_t k = 0; k < 3 && i + k < out.count; ++k)
            out.bytes[i + k] = static_cast<uint8_t>(group >> (16 - 8 * k));
    }
    return out;
}

uint32_t crc32(std::span<const uint8_t> bytes) {
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

} // namespace sim
