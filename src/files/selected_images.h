// The images of the device and bank chosen with kr_select_device.
#pragma once

#include "devices/catalogue.h"
#include "files/memory_image.h"
#include "files/ram_image.h"
#include "frame/session.h"

namespace korrin {

inline flash_window selected_flash_window(const target_choice& target) {
    return flash_window_of(device_of(target), bank_of(target));
}

inline bool ram_image_acquire(session& s) {
    return ram_image_acquire(s.ram, device_of(s.target));
}

} // namespace korrin
