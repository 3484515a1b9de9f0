// The images the Intel HEX readers fill, for a device chosen by the input.
#pragma once

#include <cstdint>

#include "devices/catalogue.h"
#include "files/memory_image.h"
#include "files/ram_image.h"
#include "frame/session.h"
#include "fuzz_harness.h"

namespace korrin_fuzz {

struct hex_images {
    korrin::flash_image flash;
    bool has_flash = false;
    uint8_t fill = 0;
};

// Device record index % size, bank; the flash image (filled with fill, with a used map) unless
// without_flash; the RAM image acquired.
inline void prepare_hex_images(hex_images& images, unsigned device_index, unsigned bank,
                               bool without_flash, uint8_t fill) {
    fresh_library(false);
    select_device_by_index(device_index, bank);
    const korrin::device_record& device = korrin::device_of(korrin::library_session().target);
    const korrin::flash_window window =
        korrin::flash_window_of(device, korrin::bank_of(korrin::library_session().target));
    images.fill = fill;
    images.has_flash = !without_flash && window.length != 0 &&
                       korrin::flash_image_allocate(images.flash, window, fill, true);
    if (!korrin::ram_image_acquire(korrin::library_session().ram, device))
        fuzz_fail("RAM image not acquired");
}

} // namespace korrin_fuzz
