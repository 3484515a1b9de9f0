// Small device records for the memory-image and Intel HEX tests, so that every image is a few
// hundred bytes and each test says which addresses matter.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "devices/device_record.h"
#include "files/ram_image.h"
#include "frame/session.h"

namespace korrin::test {

inline device_record small_device(uint32_t bank_start, uint32_t bank_end, uint32_t ram_start,
                                  uint32_t ram_end, uint32_t bootrom_address = 0x1FFF0000) {
    device_record device{};
    device.device_id = 1;
    device.name = "test part";
    device.banks[0].start = bank_start;
    device.banks[0].end = bank_end;
    device.ram_start = ram_start;
    device.ram_end = ram_end;
    device.bootrom_address = bootrom_address;
    return device;
}

// Leaves the library-wide RAM image released, whatever a test did with it.
class ram_image_test : public ::testing::Test {
protected:
    void SetUp() override { korrin::release_ram_image(korrin::library_session().ram); }
    void TearDown() override { korrin::release_ram_image(korrin::library_session().ram); }
};

} // namespace korrin::test
