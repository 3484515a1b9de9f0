// Flash sector and page commands, one small function per bootloader command. Results: 1 done,
// -2 the command could not be sent (prepare: also its reply missing), -18 refused or a reply
// missing, -5 no sectors; blank check 2 (blank) or 3 (not blank). Failures of unlock are passed
// on unchanged.
//
// When the device needs it the bank number goes as a last number on P, E, X and I. Flash at or
// above the device's bootrom_address is never erased: the sector holding the start of the boot
// ROM is erased page by page up to it.
#pragma once

#include <cstdint>

namespace korrin {

struct session;

// "U 23130": the code the bootloader wants before write, erase and go commands.
int unlock(session& s);

// unlock, tried up to attempts times until it gives 1; the last result.
int unlock_with_retries(session& s, int attempts);

// "S %d" with a bank from 0 to 9; other banks give -18 without sending.
int activate_bank(session& s, int bank);

// "P 0 <last>", last being the sector below the one that holds the boot ROM, if any.
int prepare_all_sectors(session& s);

// Prepares what a copy of size bytes to flash at address needs: the sectors prepare_all_sectors
// takes and, when the copy ends in a sector above those (the user pages of the sector that holds
// the boot ROM), every sector up to that one.
int prepare_sectors_for_copy(session& s, uint32_t address, uint32_t size);

// Sectors above 126 give -18 without sending.
int erase_sector(session& s, int sector);
int erase_all_sectors(session& s);

// Pages from 2048 on give -18 without sending.
int erase_page(session& s, int page);

// out receives bits 23..0 of the first non-blank address (start + the offset the bootloader
// reports), most significant byte first; all 0 unless the result is 3. The word's address and
// contents go to s.blank_word, which is cleared first.
int blank_check_sector(session& s, unsigned start, int sector, uint8_t out[3]);

// CRC of start to end inclusive.
int read_crc_range(session& s, unsigned start, unsigned end, uint32_t* crc);

} // namespace korrin
