// The device catalogue and the current choice of device and bank.
#pragma once

#include <cstdint>

#include "devices/device_record.h"

namespace korrin {

// The catalogue's records, closed by a record whose device_id is 0.
const device_record* device_table();
int device_table_size(); // records without the closing one

// The record with this catalogue number, or null.
const device_record* find_device(uint32_t device_id);

// The record and bank that settings.selected_device and settings.selected_bank name.
const device_record& selected_device_record();
const bank_descriptor& selected_bank_descriptor();

} // namespace korrin
