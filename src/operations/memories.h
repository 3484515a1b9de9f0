// EEPROM and FAIM, the memories beside the flash sectors. The EEPROM has no bootloader command:
// a small routine in the target's RAM calls the chip's IAP entry to move each chunk between the
// EEPROM and RAM. The FAIM is read and written one 4-byte word per "O" command.
#pragma once

#include <array>
#include <cstdint>

#include "KorrinARMCortex.h"

namespace korrin {

struct session;

constexpr uint8_t iap_write_eeprom = 61;
constexpr uint8_t iap_read_eeprom = 62;
constexpr uint32_t iap_entry = 0x1FFF1FF1;
constexpr uint32_t iap_clock_khz = 12000;
constexpr uint32_t eeprom_read_chunk_size = 512;
constexpr uint32_t eeprom_data_offset = 256; // chunk data lie this far above the routine
constexpr uint32_t faim_word_size = 4;

// Thumb code that calls IAP with {command, eeprom_address, ram_address, length, 12000} built on
// the stack, followed by its literals. The IAP result is not read back.
std::array<uint8_t, 56> eeprom_routine(uint8_t command, uint32_t eeprom_address,
                                       uint32_t ram_address, uint32_t length);

// RAM work buffer of the selected device, where the routine goes; its data lie 256 bytes above.
uint32_t eeprom_routine_address(session& s);
uint32_t eeprom_data_address(session& s);

// One chunk through RAM: 1, or the negative code of the transfer or the go.
int eeprom_write_chunk(session& s, const uint8_t* data, uint32_t address, uint32_t length);
int eeprom_read_chunk(session& s, uint8_t* data, uint32_t address, uint32_t length);

// Words 0 to size/4 - 1 (a remainder of 1 to 3 bytes is left alone). 1, -2, -18; faim_write
// also -19. faim_write first reads the whole range and sends only the words that differ.
int faim_read(session& s, uint8_t* data, uint32_t size);
int faim_write(session& s, const uint8_t* data, uint32_t size);

} // namespace korrin
