// Line codecs of the bootloader: UUencoded data lines and the CRC-32 of "S".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

constexpr uint32_t uu_line_bytes = 45;

// One data line (without its line end) for 1 to 45 bytes.
std::string uu_encode_line(std::span<const uint8_t> bytes);

struct uu_line {
    uint32_t count = 0;         // bytes the line says it carries (what the block counts)
    std::vector<uint8_t> bytes; // count bytes, as far as they could be decoded
    bool valid = false;         // length, length character and every character are right
};
// remaining: bytes the transfer still expects; a line never counts for more.
uu_line uu_decode_line(std::string_view line, uint32_t remaining);

// The common CRC-32 (reflected, polynomial 0x04C11DB7, initial and final value 0xFFFFFFFF).
uint32_t crc32(std::span<const uint8_t> bytes);

} // namespace sim
