// The vector mapping of address 0: parts whose boot ROM shows at address 0 in ISP mode have their
// user flash mapped there around the reads and blank checks that reach it.
#pragma once

#include <cstdint>

namespace korrin {

struct session;

// The selected device's mapping routine: user_flash 1 shows the user's flash at address 0,
// 0 gives address 0 back to the boot ROM. 1 or a negative code; 1 when the device has none.
int map_vectors(session& s, int user_flash);

// True when reads below 512 and blank checks of sector 0 need the mapping around them.
bool mapping_condition(session& s);

// A read (as read_memory) and a blank check of a sector (as blank_check_sector) with the
// mapping around them where mapping_condition asks for it.
int read_memory_mapped(session& s, uint32_t first, uint32_t last, uint8_t* out);
int blank_check_sector_mapped(session& s, unsigned start, int sector, uint8_t out[3]);

} // namespace korrin
