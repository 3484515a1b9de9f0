// For a build without zlib (the Windows cross build): the same CRC-32, reflected, polynomial
// 0x04C11DB7, initial and final value 0xFFFFFFFF, bit by bit (a sector is at most 32 KB).
#include "flash_contents.h"

namespace korrin_cli {

uint32_t crc32_of(std::span<const uint8_t> bytes) {
    uint32_t crc = 0xFFFFFFFF;
    for (const uint8_t b : bytes) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

} // namespace korrin_cli
