#include "operations/program_checksums.h"

#include <algorithm>

// What every sector with adjusters sums to. It is set here alone, so that what korrin and Python
// program and verify follows it; a test build plants another value to show that they do.
#ifndef KORRIN_ADJUSTER_SUM_FOR_TESTS
#define KORRIN_ADJUSTER_SUM_FOR_TESTS 0xAB
#endif

namespace korrin {

namespace {

constexpr uint8_t sector_sum_target = KORRIN_ADJUSTER_SUM_FOR_TESTS;

uint32_t word_at(std::span<const uint8_t> bytes, size_t offset) {
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 |
           static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

bool is_unused(uint8_t byte, unused_rule unused) {
    return byte == unused.blank || (unused.filled && byte == unused.fill);
}

bool table_fits(std::span<const uint8_t> vectors, uint32_t checksum_offset) {
    return vectors.size() >= vector_table_bytes &&
           static_cast<uint64_t>(checksum_offset) + 4 <= vectors.size();
}

} // namespace

uint32_t vector_checksum(std::span<const uint8_t> vectors, uint32_t checksum_offset) {
    uint32_t sum = 0;
    for (uint32_t offset = 0; offset < vector_table_bytes; offset += 4) {
        if (offset != checksum_offset) {
            sum += word_at(vectors, offset);
        }
    }
    return 0u - sum;
}

void store_vector_checksum(std::span<uint8_t> vectors, uint32_t checksum_offset) {
    if (!table_fits(vectors, checksum_offset)) {
        return;
    }
    const uint32_t word = vector_checksum(vectors, checksum_offset);
    for (int i = 0; i < 4; ++i) {
        vectors[checksum_offset + i] = static_cast<uint8_t>(word >> (8 * i));
    }
}

bool complete_valid_code_checksum(std::span<uint8_t> image, uint32_t checksum_offset,
                                  bool checksum_if_blank, unused_rule unused) {
    if (!table_fits(image, checksum_offset)) {
        return false;
    }
    const auto used = [unused](uint8_t byte) { return !is_unused(byte, unused); };
    const auto before = image.first(checksum_offset);
    if (std::none_of(before.begin(), before.end(), used)) {
        return false;
    }
    const auto word = image.subspan(checksum_offset, 4);
    if (checksum_if_blank && std::any_of(word.begin(), word.end(), used)) {
        return false;
    }
    store_vector_checksum(image, checksum_offset);
    return true;
}

uint8_t sector_adjuster_value(std::span<const uint8_t> sector, size_t adjuster) {
    unsigned sum = 0;
    for (size_t i = 0; i < sector.size(); ++i) {
        if (i != adjuster) {
            sum += sector[i];
        }
    }
    return static_cast<uint8_t>(sector_sum_target - sum);
}

int insert_sector_adjusters(const flash_image& image, const sector_row* layout, uint32_t sectors,
                            uint8_t blank) {
    const std::span<uint8_t> bytes = flash_image_bytes(image);
    if (bytes.empty() || layout == nullptr) {
        return 0;
    }
    const uint64_t window_first = image.first;
    const uint64_t window_last = window_first + image.length - 1;
    int stored = 0;
    for (uint32_t k = 0; k < sectors && layout[k].end != 0; ++k) {
        const sector_row& row = layout[k];
        if (row.start < window_first || row.end > window_last || row.end < row.start ||
            row.end_again < row.start || row.end_again > row.end) {
            continue;
        }
        const auto sector = bytes.subspan(row.start - window_first, row.end - row.start + 1);
        const size_t adjuster = row.end_again - row.start;
        bool holds_data = false;
        for (size_t i = 0; i < sector.size() && !holds_data; ++i) {
            holds_data = i != adjuster && sector[i] != blank;
        }
        if (holds_data) {
            sector[adjuster] = sector_adjuster_value(sector, adjuster);
            ++stored;
        }
    }
    return stored;
}

} // namespace korrin
