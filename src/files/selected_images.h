// The images of the device and bank chosen with kr_select_device.
#pragma once

#include "devices/catalogue.h"
#include "files/memory_image.h"
#include "files/ram_image.h"

namespace korrin {

inline flash_window selected_flash_window() {
    return flash_window_of(selected_device_record(), selected_bank_descriptor());
}

inline bool ram_image_acquire() {
    return ram_image_acquire(selected_device_record());
}

} // namespace korrin
