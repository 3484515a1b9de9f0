// The bootloader's CRC is zlib's, so zlib computes it where the build has it.
#include <zlib.h>

#include <algorithm>

#include "flash_contents.h"

namespace korrin_cli {

uint32_t crc32_of(std::span<const uint8_t> bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes lengths as uInt; sectors are far smaller, but a span may not be.
    for (size_t at = 0; at < bytes.size(); at += 1u << 30) {
        const size_t piece = std::min<size_t>(bytes.size() - at, 1u << 30);
        crc = crc32(crc, bytes.data() + at, static_cast<uInt>(piece));
    }
    return static_cast<uint32_t>(crc);
}

} // namespace korrin_cli
