// Making the target execute code: go, RAM routines, the vector mapping of address 0, and
// starting the application.
#pragma once

#include <cstdint>

namespace korrin {

int run_at(uint32_t address, int thumb);
int go_command(uint32_t address, int thumb);
int start_via_vector_table(uint32_t vector_table, uint32_t ram_address);
int poke_word(uint32_t address, uint32_t value);

// The selected device's mapping routine: user_flash 1 shows the user's flash at address 0,
// 0 gives address 0 back to the boot ROM. 1 or a negative code; 1 when the device has none.
int map_vectors(int user_flash);

// True when reads below 512 and blank checks of sector 0 need the mapping around them.
bool mapping_condition();

int read_serial_via_ram(char* text);
int read_memory_mapped(uint32_t first, uint32_t last, uint8_t* out);
int blank_check_sector_mapped(unsigned start, int sector, uint8_t out[3]);

} // namespace korrin
