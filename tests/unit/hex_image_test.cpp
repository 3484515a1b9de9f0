#include <gtest/gtest.h>

#include <algorithm>

#include "files/memory_image.h"
#include "files/ram_image.h"
#include "frame/session.h"
#include "hex_fixture.h"

namespace korrin {
namespace {

struct window_case {
    const char* name;
    uint32_t bank_start, bank_end, bootrom_address;
    flash_window expected;
};

TEST(FlashWindow, CoversTheBankBelowAnyBootRomInsideIt) {
    const window_case cases[] = {
        {"whole bank", 0x0, 0x7FFFF, 0x1FFF0000, {0x0, 0x80000}},
        {"bank away from zero", 0x1A000000, 0x1A07FFFF, 0x1FFF0000, {0x1A000000, 0x80000}},
        {"boot rom inside the bank", 0x0, 0x3FFF, 0x3E00, {0x0, 0x3E00}},
        {"boot rom at the bank's last byte", 0x0, 0x3FFF, 0x3FFF, {0x0, 0x3FFF}},
        {"boot rom just above the bank", 0x0, 0x3FFF, 0x4000, {0x0, 0x4000}},
        {"no boot rom (address 0)", 0x0, 0xFFF, 0x0, {0x0, 0x1000}},
        {"no flash", 0x0, 0x0, 0x1FFF0000, {0x0, 0}},
    };
    for (const auto& c : cases) {
        const device_record device =
            test::small_device(c.bank_start, c.bank_end, 0, 0, c.bootrom_address);
        const flash_window window = flash_window_of(device, device.banks[0]);
        EXPECT_EQ(window.first, c.expected.first) << c.name;
        EXPECT_EQ(window.length, c.expected.length) << c.name;
    }
    EXPECT_EQ(flash_window_last({0x1A000000, 0x80000}), 0x1A07FFFFu);
}

TEST(FlashImage, AllocatesFilledWithAnOptionalEmptyUsedMap) {
    flash_image image;
    ASSERT_TRUE(flash_image_allocate(image, {0x2000, 256}, 0x5A, true));
    EXPECT_EQ(image.first, 0x2000u);
    const auto bytes = flash_image_bytes(image);
    const auto used = flash_image_used_map(image);
    ASSERT_EQ(bytes.size(), 256u);
    ASSERT_EQ(used.size(), 256u);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0x5A; }));
    EXPECT_TRUE(std::all_of(used.begin(), used.end(), [](uint8_t b) { return b == 0; }));

    ASSERT_TRUE(flash_image_allocate(image, {0x0, 16}, 0xFF, false));
    EXPECT_EQ(flash_image_bytes(image).size(), 16u);
    EXPECT_TRUE(flash_image_used_map(image).empty());

    EXPECT_FALSE(flash_image_allocate(image, {0x0, 0}, 0xFF, true));
    EXPECT_TRUE(flash_image_bytes(image).empty());
}

using RamImage = test::ram_image_test;

TEST_F(RamImage, CoversExactlyTheDeviceRange) {
    const device_record device = test::small_device(0, 0xFFF, 0x10000000, 0x100000FF);
    ASSERT_TRUE(ram_image_acquire(korrin::library_session().ram, device));
    EXPECT_EQ(korrin::library_session().ram.allocated, 1);
    const auto bytes = korrin::ram_image_bytes(korrin::library_session().ram);
    ASSERT_EQ(bytes.size(), 256u);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; }));

    EXPECT_EQ(ram_image_at(korrin::library_session().ram, 0x10000000), &bytes[0]);
    EXPECT_EQ(ram_image_at(korrin::library_session().ram, 0x100000FF), &bytes[255]);
    EXPECT_EQ(ram_image_at(korrin::library_session().ram, 0x10000100), nullptr);
    EXPECT_EQ(ram_image_at(korrin::library_session().ram, 0x0FFFFFFF), nullptr);

    struct {
        uint32_t first, last;
        bool covered;
    } const ranges[] = {
        {0x10000000, 0x100000FF, true},  {0x10000080, 0x10000080, true},
        {0x0FFFFFFF, 0x10000010, false}, {0x100000F0, 0x10000100, false},
        {0x10000010, 0x1000000F, false}, {0x0, 0x0, false},
    };
    for (const auto& r : ranges) {
        EXPECT_EQ(ram_image_covers(korrin::library_session().ram, r.first, r.last), r.covered)
            << std::hex << r.first << ".." << r.last;
    }

    *ram_image_at(korrin::library_session().ram, 0x10000010) = 0x00;
    EXPECT_FALSE(ram_image_is_blank(korrin::library_session().ram, 0x10000010));
    EXPECT_TRUE(ram_image_is_blank(korrin::library_session().ram, 0x10000011));
}

TEST_F(RamImage, SecondAcquireKeepsContentAndReleaseStartsAfresh) {
    const device_record device = test::small_device(0, 0xFFF, 0x20000000, 0x2000003F);
    ASSERT_TRUE(ram_image_acquire(korrin::library_session().ram, device));
    *ram_image_at(korrin::library_session().ram, 0x20000004) = 0x12;
    ASSERT_TRUE(ram_image_acquire(korrin::library_session().ram, device));
    EXPECT_EQ(*ram_image_at(korrin::library_session().ram, 0x20000004), 0x12);

    korrin::release_ram_image(korrin::library_session().ram);
    EXPECT_EQ(korrin::library_session().ram.allocated, 0);
    EXPECT_EQ(ram_image_at(korrin::library_session().ram, 0x20000004), nullptr);
    EXPECT_FALSE(ram_image_covers(korrin::library_session().ram, 0x20000000, 0x20000000));

    // Built again, for whatever device is asked for now.
    const device_record other = test::small_device(0, 0xFFF, 0x10000000, 0x1000001F);
    ASSERT_TRUE(ram_image_acquire(korrin::library_session().ram, other));
    EXPECT_EQ(korrin::ram_image_bytes(korrin::library_session().ram).size(), 32u);
    EXPECT_EQ(*ram_image_at(korrin::library_session().ram, 0x10000004), 0xFF);
    EXPECT_EQ(ram_image_at(korrin::library_session().ram, 0x20000004), nullptr);
}

TEST_F(RamImage, RangeWithoutSizeIsRefused) {
    EXPECT_FALSE(ram_image_acquire(korrin::library_session().ram,
                                   test::small_device(0, 0xFFF, 0x10000100, 0x100000FF)));
    EXPECT_FALSE(ram_image_acquire(korrin::library_session().ram,
                                   test::small_device(0, 0xFFF, 0x0, 0xFFFFFFFF)));
    EXPECT_EQ(korrin::library_session().ram.allocated, 0);
    EXPECT_TRUE(korrin::ram_image_bytes(korrin::library_session().ram).empty());
    // A one-byte RAM is still a range.
    EXPECT_TRUE(
        ram_image_acquire(korrin::library_session().ram, test::small_device(0, 0xFFF, 0x0, 0x0)));
    EXPECT_EQ(korrin::ram_image_bytes(korrin::library_session().ram).size(), 1u);
}

} // namespace
} // namespace korrin
