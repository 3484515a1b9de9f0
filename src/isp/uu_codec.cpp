#include "isp/uu_codec.h"

#include <array>

namespace korrin {

namespace {

// A 6-bit value of 0 goes out as "`" rather than a space, so that no line ends in blanks.
char uu_char(unsigned value) {
    value &= 0x3F;
    return value == 0 ? '`' : static_cast<char>(value + 32);
}

// Both "`" and a space stand for 0; masking keeps stray characters from spilling into the
// neighbouring bits.
unsigned uu_value(char c) {
    return (static_cast<unsigned char>(c) - 32u) & 0x3Fu;
}

} // namespace

int uu_encode_line(std::span<const uint8_t> data, std::span<char> line) {
    const size_t n = data.size();
    if (n > uu_bytes_per_line) {
        return 0;
    }
    const size_t groups = (n + 2) / 3;
    const auto length = static_cast<size_t>(uu_line_length(static_cast<int>(n)));
    if (line.size() < length + 1) {
        return 0;
    }
    line[0] = uu_char(static_cast<unsigned>(n));
    for (size_t g = 0; g < groups; ++g) {
        std::array<unsigned, 3> b{};
        for (size_t i = 0; i < 3 && 3 * g + i < n; ++i) {
            b[i] = data[3 * g + i];
        }
        char* out = &line[1 + 4 * g];
        out[0] = uu_char(b[0] >> 2);
        out[1] = uu_char((b[0] << 4) | (b[1] >> 4));
        out[2] = uu_char((b[1] << 2) | (b[2] >> 6));
        out[3] = uu_char(b[2]);
    }
    line[length] = '\0';
    return static_cast<int>(length);
}

int uu_line_byte_count(std::string_view line) {
    if (line.empty() || line[0] == '`') {
        return 0;
    }
    return static_cast<unsigned char>(line[0]) - 32;
}

int uu_decode_line(std::span<uint8_t> out, int n, std::string_view line) {
    const size_t end = line.find('\0');
    if (end != std::string_view::npos) {
        line = line.substr(0, end);
    }
    size_t wanted = n > 0 ? static_cast<size_t>(n) : 0;
    if (wanted > out.size()) {
        wanted = out.size();
    }
    size_t produced = 0;
    for (size_t pos = 1; produced < wanted && pos + 4 <= line.size(); pos += 4) {
        const unsigned v0 = uu_value(line[pos]), v1 = uu_value(line[pos + 1]);
        const unsigned v2 = uu_value(line[pos + 2]), v3 = uu_value(line[pos + 3]);
        const std::array<uint8_t, 3> bytes = {static_cast<uint8_t>((v0 << 2) | (v1 >> 4)),
                                              static_cast<uint8_t>((v1 << 4) | (v2 >> 2)),
                                              static_cast<uint8_t>((v2 << 6) | v3)};
        for (size_t i = 0; i < 3 && produced < wanted; ++i) {
            out[produced++] = bytes[i];
        }
    }
    return static_cast<int>(produced);
}

} // namespace korrin
