// NXP's part identification numbers (the answer to "J", IAP command 54), from the user manuals'
// tables, and the catalogue records each one names.
#pragma once

#include <cstdint>
#include <span>

#include "KorrinARMCortex.h"
#include "devices/device_record.h"

namespace korrin {

// One number of a manual's table. A number may name several records (the manual gives one
// number for a group, or the catalogue keeps one record per package), and a part may have
// several numbers (revisions); each number has one row.
struct part_id_row {
    uint32_t part_id;
    const char* names;  // catalogue names separated by single spaces
    const char* manual; // the user manual the number comes from
};

std::span<const part_id_row> part_id_rows();

// The row of part_id, or null when no manual the catalogue follows lists it.
const part_id_row* part_id_row_of(uint32_t part_id);

// The catalogue numbers of the records a row names, in the row's order: the first capacity of
// them go to device_ids (which may be null when capacity is 0); returns how many the row names.
int device_ids_named(const part_id_row& row, int* device_ids, int capacity);

// Whether the row names the record.
bool row_names(const part_id_row& row, const device_record& record);

// The numbers of the record, in table order: the first capacity go to ids (null when capacity is
// 0); returns how many there are, and sets manual to the manual of the first (null when none).
int part_ids_of(const device_record& record, uint32_t* ids, int capacity, const char** manual);

// Fills the status record as kr_parts_with_id answers for part_id.
kr_status_record* answer_part_id(uint32_t part_id, int* device_ids, int capacity);

} // namespace korrin
