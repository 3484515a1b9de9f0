// The host's side of UUencoded transfers, written here from the line format so the chip's own
// codec is checked against something else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim_test {

inline char uu_char(unsigned v) {
    return v == 0 ? '`' : static_cast<char>(v + 32);
}

inline std::string uu_encode(const uint8_t* data, size_t n) {
    std::string line(1, uu_char(static_cast<unsigned>(n)));
    for (size_t i = 0; i < n; i += 3) {
        unsigned a = data[i], b = i + 1 < n ? data[i + 1] : 0, c = i + 2 < n ? data[i + 2] : 0;
        line += uu_char(a >> 2);
        line += uu_char(((a & 3) << 4) | (b >> 4));
        line += uu_char(((b & 15) << 2) | (c >> 6));
        line += uu_char(c & 63);
    }
    return line;
}

inline std::vector<uint8_t> uu_decode(std::string_view line) {
    auto v = [](char ch) { return static_cast<unsigned>((ch - 32) & 63); };
    std::vector<uint8_t> out;
    if (line.empty())
        return out;
    size_t n = v(line[0]);
    for (size_t i = 1; i + 4 <= line.size() && out.size() < n; i += 4) {
        unsigned g = v(line[i]) << 18 | v(line[i + 1]) << 12 | v(line[i + 2]) << 6 | v(line[i + 3]);
        for (int k = 2; k >= 0 && out.size() < n; --k)
            out.push_back(static_cast<uint8_t>(g >> (8 * k)));
    }
    return out;
}

// The host's half of a UUencoded write: blocks of 20 lines of 45 bytes, each followed by its
// checksum line.
inline std::vector<std::string> uu_blocks(const std::vector<uint8_t>& data) {
    std::vector<std::string> blocks;
    for (size_t start = 0; start < data.size(); start += 900) {
        std::string block;
        uint32_t sum = 0;
        size_t end = std::min(data.size(), start + 900);
        for (size_t i = start; i < end; i += 45) {
            size_t n = std::min<size_t>(45, end - i);
            block += uu_encode(&data[i], n) + "\r\n";
            for (size_t k = 0; k < n; ++k)
                sum += data[i + k];
        }
        blocks.push_back(block + std::to_string(sum) + "\r\n");
    }
    return blocks;
}

inline std::vector<uint8_t> pattern(size_t n, uint32_t seed = 1) {
    std::vector<uint8_t> out(n);
    for (auto& b : out) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    return out;
}

inline std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        if (end == std::string_view::npos) {
            out.emplace_back(text.substr(pos));
            break;
        }
        out.emplace_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return out;
}

} // namespace sim_test
