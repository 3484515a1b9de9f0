// The UUencoded line form in which the bootloader moves data: one length character, then groups
// of four 6-bit characters carrying three bytes each.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace korrin {

constexpr int uu_bytes_per_line = 45;
// Characters of the line that carries n bytes: the length character and a group per 3 bytes.
constexpr int uu_line_length(int n) {
    return 1 + 4 * ((n + 2) / 3);
}
constexpr int uu_line_capacity = uu_line_length(uu_bytes_per_line) + 1; // 61 characters and a NUL

// Encodes data (0 to 45 bytes) as one line followed by a NUL. Returns the line's length in
// characters, or 0 when data is longer than a line or line has no room for the text and the NUL.
int uu_encode_line(std::span<const uint8_t> data, std::span<char> line);

// The byte count a line's length character announces: 0 for "`" or an empty line; values
// outside 1 to 45 are returned as they are, for the caller to reject.
int uu_line_byte_count(std::string_view line);

// Decodes n bytes from line (its length character first) into out. Stops early when the line
// ends, or reaches a NUL, inside a group, and never writes past out. Returns the bytes produced.
int uu_decode_line(std::span<uint8_t> out, int n, std::string_view line);

} // namespace korrin
