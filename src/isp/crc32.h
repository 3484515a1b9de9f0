// The CRC-32 the bootloader's "S" command and the RAM loader compute: zlib's (reflected
// polynomial 0xEDB88320, all ones in and out).
#pragma once

#include <cstdint>
#include <span>

namespace korrin {

// Continued from crc (0 to start).
uint32_t crc32(std::span<const uint8_t> bytes, uint32_t crc = 0);

} // namespace korrin
