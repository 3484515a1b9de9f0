#include "files/ram_image.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace korrin {

bool ram_image_acquire(ram_image_store& store, const device_record& device) {
    if (store.allocated != 0 && store.bytes != nullptr) {
        return true;
    }
    release_ram_image(store);
    // A reversed range, or one spanning the whole address space, has no size to allocate.
    if (device.ram_end < device.ram_start || device.ram_end - device.ram_start == UINT32_MAX) {
        return false;
    }
    const uint32_t size = device.ram_end - device.ram_start + 1;
    uint8_t* buffer = new (std::nothrow) uint8_t[size];
    if (buffer == nullptr) {
        return false;
    }
    std::memset(buffer, blank_byte, size);
    store.bytes = buffer;
    store.first = device.ram_start;
    store.size = size;
    store.blank = blank_byte;
    store.allocated = 1;
    return true;
}

void release_ram_image(ram_image_store& store) {
    delete[] store.bytes;
    store.bytes = nullptr;
    store.allocated = 0;
    store.first = 0;
    store.size = 0;
}

std::span<uint8_t> ram_image_bytes(const ram_image_store& store) {
    if (store.allocated == 0 || store.bytes == nullptr) {
        return {};
    }
    return {store.bytes, store.size};
}

uint8_t* ram_image_at(const ram_image_store& store, uint32_t address) {
    const std::span<uint8_t> image = ram_image_bytes(store);
    const uint32_t index = address - store.first;
    if (address < store.first || index >= image.size()) {
        return nullptr;
    }
    return &image[index];
}

bool ram_image_is_blank(const ram_image_store& store, uint32_t address) {
    const uint8_t* byte = ram_image_at(store, address);
    return byte == nullptr || *byte == store.blank;
}

bool ram_image_data_span(const ram_image_store& store, ram_data_span& span) {
    const std::span<const uint8_t> image = ram_image_bytes(store);
    const auto is_data = [&store](uint8_t b) { return b != store.blank; };
    const auto lowest = std::find_if(image.begin(), image.end(), is_data);
    if (lowest == image.end()) {
        return false;
    }
    const auto highest = std::find_if(image.rbegin(), image.rend(), is_data);
    const uint64_t base = store.first;
    span.first = (base + static_cast<uint64_t>(lowest - image.begin())) & ~uint64_t{3};
    span.end = (base + static_cast<uint64_t>(image.rend() - highest) + 3) & ~uint64_t{3};
    return true;
}

bool ram_image_covers(const ram_image_store& store, uint32_t first, uint32_t last) {
    return first <= last && ram_image_at(store, first) != nullptr &&
           ram_image_at(store, last) != nullptr;
}

} // namespace korrin
