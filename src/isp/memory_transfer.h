// Bulk data between host and target: "W" (and "C" to flash) and "R". On the wire the data go as
// UUencoded lines of 45 bytes with a decimal checksum after each block of up to 20 lines and
// "OK"/"RESEND" flow control, or as plain bytes when the device's bootloader transfers binary
// data or the link is binary (the USB probe).
#pragma once

#include <cstdint>

namespace korrin {

struct session;

constexpr uint32_t write_block_ram = 900;   // "W" block without copy: 20 lines
constexpr uint32_t write_block_flash = 512; // "W" block before a copy to flash
constexpr uint32_t read_chunk_size = 900;   // "R" chunk: 20 lines
constexpr int transfer_resend_limit = 3;    // checksum failures per call that end a transfer

// Writes size bytes to RAM at address or, with copy_to_flash, to the RAM work buffer and then
// with "C" to flash at address. The bootloader takes whole words, so the size sent is size
// rounded up to a multiple of 4; only data[0 .. size - 1] is read, the bytes added are 0xFF.
// For a copy, size must be one the bootloader accepts for "C" (the device's copy_block_size).
// A bank without sectors never copies. Size 0 does nothing and gives 1.
// 1 or a negative code: -2, -18, or one passed on from set_echo or prepare_all_sectors.
int write_memory(session& s, uint32_t address, const uint8_t* data, uint32_t size,
                 int copy_to_flash);

// Fills out[0 .. last - first] with the target's bytes from first to last inclusive. Ranges
// that left_unread(s, first) names come back as the device's blank byte without an exchange. 1, -2,
// -18 (also for last below first), -19 (no memory), or -21 (refused with return code 19: code
// read protection).
int read_memory(session& s, uint32_t first, uint32_t last, uint8_t* out);

// True when read_memory gives blank bytes from first on instead of asking the device: first lies
// at or above the boot ROM and outside the device's RAM.
bool left_unread(session& s, uint32_t first);

// The first stretch [from, to] of [first, last] whose addresses left_unread names; false when
// there is none.
bool unread_stretch(session& s, uint32_t first, uint32_t last, uint32_t& from, uint32_t& to);

// "A 1" (read without echo, since the echo is off) or "A 0". 1, -2 (not sent) or -18 (reply
// missing or not "0"). The parser is not reset on a failure.
int set_echo(session& s, int on);

} // namespace korrin
