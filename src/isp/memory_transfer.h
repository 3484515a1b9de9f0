// Bulk data between host and target: "W" (and "C" to flash) and "R", UUencoded with checksums
// or as raw bytes on binary links.
#pragma once

#include <cstdint>

namespace korrin {

// Writes size bytes (rounded up to a multiple of 4) to RAM at address, or, with copy_to_flash,
// to the RAM work buffer and then to flash at address. 1 or a negative code.
int write_memory(uint32_t address, const uint8_t* data, uint32_t size, int copy_to_flash);

// Fills out[0 .. last - first] with the target's bytes. 1, -2, -18, -19, or -21 (refused by
// code read protection).
int read_memory(uint32_t first, uint32_t last, uint8_t* out);

// "A 1" / "A 0". 1, -2 or -18.
int set_echo(int on);

} // namespace korrin
