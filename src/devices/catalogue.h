// The device catalogue and the current choice of device and bank.
#pragma once

#include <cstdint>

#include "devices/device_record.h"
#include "devices/sector_layouts.h"

namespace korrin {

// The catalogue's records, closed by a record whose device_id is 0.
const device_record* device_table();
int device_table_size(); // records without the closing one

// The record with this catalogue number, or null.
const device_record* find_device(uint32_t device_id);

// Where data and downloaded routines go in the device's RAM; the RAM below it, from ram_start,
// is the bootloader's own.
uint32_t work_buffer_address(const device_record& device);

// The part identification ("J") of an early LPC1751 (0x25001110), whose bootloader knows no code
// read protection.
constexpr const char* part_id_without_crp = "620761360";

// The part and bank the host selected, and the sector layout of that bank.
struct target_choice {
    int32_t device_index = 0; // into the catalogue; out of range counts as the first record
    int32_t bank_index = 0;
    const sector_row* layout = nullptr; // null until a part is selected
};

const device_record& device_of(const target_choice& target);
const bank_descriptor& bank_of(const target_choice& target);

// The layout of the target's bank.
const sector_row* layout_of_bank(const target_choice& target);

// Sectors of the selected bank: the first rows of current_layout that start inside the bank.
// 0 when no layout is selected yet or the bank slot is not in use (a part without flash).
uint32_t count_sectors(const target_choice& target);

// Bank slots in use, 0 to max_banks.
int count_banks(const target_choice& target);
int count_banks_of(const device_record& device);

// 1 when the bootloader commands of the selected device carry the bank number.
int bank_arg_needed(const target_choice& target);

} // namespace korrin
