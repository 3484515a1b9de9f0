// How a programmed image vouches for itself: the valid-code checksum word that makes the first
// eight vector-table words sum to 0 (the bootloader starts only such code), the same word in a
// RAM image, and the per-sector adjuster bytes that make each sector's bytes sum to 0xAB.
#pragma once

#include <cstdint>
#include <span>

#include "devices/device_record.h"
#include "files/memory_image.h"

namespace korrin {

constexpr int vector_table_words = 8;
constexpr uint32_t vector_table_bytes = 4 * vector_table_words;
// Which image bytes count as unused when deciding whether the vector table holds code: the blank
// value and, when the image was filled, the fill value too.
struct unused_rule {
    uint8_t blank;
    bool filled;
    uint8_t fill;
};

// The two's complement of the sum of the eight little-endian words at the start of vectors,
// leaving out the word at checksum_offset. vectors must hold at least vector_table_bytes.
uint32_t vector_checksum(std::span<const uint8_t> vectors, uint32_t checksum_offset);

// Stores vector_checksum little-endian at checksum_offset. Does nothing when vectors is too short
// for the table or the word.
void store_vector_checksum(std::span<uint8_t> vectors, uint32_t checksum_offset);

// Stores the valid-code checksum in a flash image when it needs one: some byte before the
// checksum word is not unused, and (with checksum_if_blank) the image does not supply a checksum
// word of its own. True when it stored the word.
bool complete_valid_code_checksum(std::span<uint8_t> image, uint32_t checksum_offset,
                                  bool checksum_if_blank, unused_rule unused);

// (the adjuster sum, 0xAB, minus the sum of every byte of sector but the one at adjuster)
// mod 256.
uint8_t sector_adjuster_value(std::span<const uint8_t> sector, size_t adjuster);

// For each of the first sectors rows of layout that lies wholly inside the image and holds a byte
// other than blank (its adjuster byte, the row's end_again, aside): stores the adjuster there.
// Returns how many it stored.
int insert_sector_adjusters(const flash_image& image, const sector_row* layout, uint32_t sectors,
                            uint8_t blank);

} // namespace korrin
