// Flash sector and page commands. Results: 1 done, -2 send failed, -18 refused or reply missing,
// -5 no sectors; blank check 2 (blank) or 3 (not blank).
#pragma once

#include <cstdint>

namespace korrin {

int unlock();
int activate_bank(int bank);
int prepare_all_sectors();
int erase_sector(int sector);
int erase_all_sectors();
int erase_page(int page);
// out receives bits 23..0 of the first non-blank address, most significant byte first.
int blank_check_sector(unsigned start, int sector, uint8_t out[3]);
int read_crc_range(unsigned start, unsigned end, uint32_t* crc);

} // namespace korrin
