// The host image of the selected device's RAM range. Byte i holds the value for address
// ram_start + i. The session owns the store; these take it as their first argument.
#pragma once

#include <cstdint>
#include <span>

#include "devices/device_record.h"

namespace korrin {

struct ram_image_store {
    uint8_t* bytes = nullptr; // owned; released by release_ram_image
    int32_t allocated = 0;
    uint32_t first = 0; // the RAM range the image was built for, and its blank value
    uint32_t size = 0;
    uint8_t blank = 0;
};

// Builds the image for device's RAM range, every byte blank_byte. An image that already exists
// is kept with its content. False, with no image left, when the range is empty or reversed or
// the memory cannot be obtained.
bool ram_image_acquire(ram_image_store& store, const device_record& device);

// Frees the image, so that the next operation builds it for the device selected then.
void release_ram_image(ram_image_store& store);

// The whole image, empty when none is allocated.
std::span<uint8_t> ram_image_bytes(const ram_image_store& store);

// The image byte for address, or null when there is no image or address is outside its range.
uint8_t* ram_image_at(const ram_image_store& store, uint32_t address);

// True when the image byte at address holds the blank value; an address the image does not
// cover holds no data and counts as blank.
bool ram_image_is_blank(const ram_image_store& store, uint32_t address);

// The span of the image that holds data, in whole words: first is the lowest non-blank byte's
// address rounded down to 4, end the highest's plus 1 rounded up to 4 (64 bits wide, so the top
// of the address space does not wrap). False when there is no image or it is all blank.
struct ram_data_span {
    uint64_t first;
    uint64_t end;
};
bool ram_image_data_span(const ram_image_store& store, ram_data_span& span);

// True when an image exists and first..last (first <= last) lies wholly inside its range.
bool ram_image_covers(const ram_image_store& store, uint32_t first, uint32_t last);

} // namespace korrin
