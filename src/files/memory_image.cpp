#include "files/memory_image.h"

#include <cstring>
#include <new>

namespace korrin {

flash_window flash_window_of(const device_record& device, const bank_descriptor& bank) {
    if (bank.end == 0 || bank.end < bank.start) {
        return {bank.start, 0};
    }
    uint32_t length = bank.end - bank.start + 1; // wraps to 0 only for a bank of 4 GB
    // A boot ROM address of 0 means the part has none, as the read path takes it.
    const uint32_t bootrom = device.bootrom_address;
    if (bootrom != 0 && bootrom >= bank.start && bootrom <= bank.end) {
        length = bootrom - bank.start;
    }
    return {bank.start, length};
}

uint32_t flash_window_last(flash_window window) {
    return window.first + window.length - 1;
}

bool flash_image_allocate(flash_image& image, flash_window window, uint8_t fill,
                          bool with_used_map) {
    flash_image_release(image);
    if (window.length == 0) {
        return false;
    }
    image.bytes.reset(new (std::nothrow) uint8_t[window.length]);
    if (with_used_map) {
        image.used_map.reset(new (std::nothrow) uint8_t[window.length]);
    }
    if (image.bytes == nullptr || (with_used_map && image.used_map == nullptr)) {
        flash_image_release(image);
        return false;
    }
    std::memset(image.bytes.get(), fill, window.length);
    if (with_used_map) {
        std::memset(image.used_map.get(), 0, window.length);
    }
    image.first = window.first;
    image.length = window.length;
    return true;
}

void flash_image_release(flash_image& image) {
    image.bytes.reset();
    image.used_map.reset();
    image.first = 0;
    image.length = 0;
}

std::span<uint8_t> flash_image_bytes(const flash_image& image) {
    if (image.bytes == nullptr) {
        return {};
    }
    return {image.bytes.get(), image.length};
}

std::span<uint8_t> flash_image_used_map(const flash_image& image) {
    if (image.bytes == nullptr || image.used_map == nullptr) {
        return {};
    }
    return {image.used_map.get(), image.length};
}

} // namespace korrin
