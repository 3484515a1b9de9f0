// The host-side image of a flash bank: the flash window the image covers, its bytes and, for
// verifying, the map of which bytes the HEX input supplied.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "devices/device_record.h"

namespace korrin {

struct flash_window {
    uint32_t first;  // the bank's start
    uint32_t length; // 0: the bank has no flash window
};

// The window of bank on device. It stops just below the boot ROM when the boot ROM lies inside
// the bank, so that nothing is ever written over it.
flash_window flash_window_of(const device_record& device, const bank_descriptor& bank);

// The window's last address; only meaningful when length is not 0.
uint32_t flash_window_last(flash_window window);

struct flash_image {
    uint32_t first = 0;  // device address of bytes[0]
    uint32_t length = 0; // bytes in the image and, when present, in used_map
    std::unique_ptr<uint8_t[]> bytes;
    std::unique_ptr<uint8_t[]> used_map; // 1 = the HEX input supplied this byte
};

// Allocates image for window, every byte fill, and with_used_map an all-zero used_map beside it.
// False, with image left empty, when window has no length or memory cannot be obtained.
bool flash_image_allocate(flash_image& image, flash_window window, uint8_t fill,
                          bool with_used_map);

void flash_image_release(flash_image& image);

std::span<uint8_t> flash_image_bytes(const flash_image& image);
std::span<uint8_t> flash_image_used_map(const flash_image& image); // empty without a map

} // namespace korrin
