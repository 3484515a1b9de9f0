#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "KorrinARMCortex.h"
#include "devices/catalogue.h"
#include "files/ram_image.h"
#include "frame/session.h"
#include "frame/status.h"

namespace korrin {
namespace {

class DeviceSelection : public ::testing::Test {
protected:
    void TearDown() override { korrin::release_ram_image(korrin::library_session().ram); }

    // Stands in for a RAM image built by an earlier operation.
    static void build_ram_image() {
        korrin::release_ram_image(korrin::library_session().ram);
        korrin::library_session().ram.bytes = new uint8_t[16];
        korrin::library_session().ram.allocated = 1;
    }
};

TEST_F(DeviceSelection, SelectsDeviceBankAndLayout) {
    struct selection_case {
        int device_id;
        unsigned int bank;
        const char* name;
        int selected_bank;
        int layout;
        uint32_t bank_start;
        uint32_t sectors;
        int banks;
        int bank_arg;
    };
    const selection_case cases[] = {
        {2008, 0, "LPC1768", 0, 0, 0x00000000, 30, 1, 0},
        {2007, 0, "LPC1766", 0, 0, 0x00000000, 22, 1, 0}, // layout rows 22 to 29 lie beyond
        {18002, 0, "LPC1857", 0, 2, 0x1A000000, 15, 2, 1},
        {18002, 1, "LPC1857", 1, 3, 0x1B000000, 15, 2, 1},
        {18009, 1, "LPC1825", 1, 3, 0x1B000000, 13, 2, 1},
        {18011, 0, "LPC1822", 0, 2, 0x1A000000, 11, 1, 1},
        {4072, 0, "LPC11U68", 0, 5, 0x00000000, 29, 1, 0},
        {20029, 0, "LPC8N04", 0, 4, 0x00000000, 30, 1, 0},
        {21006, 0, "LPC54113J128", 0, 6, 0x00000000, 4, 1, 0},
        // Banks beyond the device's are clamped to its last bank, a negative one too.
        {18002, 7, "LPC1857", 1, 3, 0x1B000000, 15, 2, 1},
        {18002, UINT_MAX, "LPC1857", 1, 3, 0x1B000000, 15, 2, 1},
        {2008, 5, "LPC1768", 0, 0, 0x00000000, 30, 1, 0},
        // No flash: the empty slot 0, whose layout is not the part's flash.
        {18000, 3, "LPC1850", 0, 2, 0x00000000, 0, 0, 0},
        {21024, 1, "LPC54018", 0, 6, 0x00000000, 0, 0, 0},
    };
    for (const selection_case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " bank " + std::to_string(c.bank));
        kr_status_record* record = kr_select_device(c.device_id, c.bank);
        ASSERT_EQ(record, &status);
        EXPECT_EQ(record->status, 1);
        EXPECT_STREQ(korrin::device_of(korrin::library_session().target).name, c.name);
        EXPECT_EQ(korrin::library_session().target.bank_index, c.selected_bank);
        EXPECT_EQ(korrin::library_session().target.layout, sector_layout(c.layout));
        EXPECT_EQ(korrin::bank_of(korrin::library_session().target).start, c.bank_start);
        EXPECT_EQ(korrin::count_sectors(korrin::library_session().target), c.sectors);
        EXPECT_EQ(korrin::count_banks(korrin::library_session().target), c.banks);
        EXPECT_EQ(korrin::bank_arg_needed(korrin::library_session().target), c.bank_arg);
    }
}

TEST_F(DeviceSelection, SectorNumbersAreLayoutRows) {
    kr_select_device(2008, 0);
    const sector_row& sector_16 = korrin::library_session().target.layout[16];
    EXPECT_EQ(sector_16.start, 0x00010000u);
    EXPECT_EQ(sector_16.end, 0x00017FFFu);
    EXPECT_EQ(korrin::library_session()
                  .target.layout[korrin::count_sectors(korrin::library_session().target) - 1]
                  .end,
              korrin::bank_of(korrin::library_session().target).end);

    kr_select_device(18002, 1);
    EXPECT_EQ(korrin::library_session()
                  .target.layout[korrin::count_sectors(korrin::library_session().target) - 1]
                  .end,
              0x1B07FFFFu);
}

TEST_F(DeviceSelection, SuccessLeavesMessageAndResultData) {
    set_message("earlier message");
    status.result_data[0] = 0xA5;
    kr_select_device(2008, 0);
    EXPECT_EQ(status.status, 1);
    EXPECT_STREQ(status.message, "earlier message");
    EXPECT_EQ(status.result_data[0], 0xA5);
}

TEST_F(DeviceSelection, UnknownIdKeepsTheSelectionAndItsRamImage) {
    for (int unknown : {12345, 0, -1}) {
        SCOPED_TRACE(unknown);
        ASSERT_EQ(kr_select_device(18002, 1)->status, 1);
        build_ram_image();
        uint8_t* image = korrin::library_session().ram.bytes;

        kr_status_record* record = kr_select_device(unknown, 0);
        EXPECT_EQ(record->status, -5);
        EXPECT_STREQ(record->message,
                     "Invalid value or command sent. Please try the operation again. "
                     "(device not found)");
        EXPECT_STREQ(korrin::device_of(korrin::library_session().target).name, "LPC1857");
        EXPECT_EQ(korrin::library_session().target.bank_index, 1);
        EXPECT_EQ(korrin::library_session().target.layout, sector_layout(3));
        EXPECT_EQ(korrin::count_sectors(korrin::library_session().target), 15u);
        EXPECT_EQ(korrin::library_session().ram.bytes, image);
        EXPECT_EQ(korrin::library_session().ram.allocated, 1);
    }
}

TEST_F(DeviceSelection, ReselectingReleasesTheRamImage) {
    kr_select_device(2008, 0);
    build_ram_image();
    kr_select_device(2007, 0);
    EXPECT_EQ(korrin::library_session().ram.bytes, nullptr);
    EXPECT_EQ(korrin::library_session().ram.allocated, 0);
}

TEST_F(DeviceSelection, NoSectorsBeforeTheFirstSelection) {
    kr_select_device(2008, 0);
    korrin::library_session().target.layout = nullptr; // as at load
    EXPECT_EQ(korrin::count_sectors(korrin::library_session().target), 0u);
}

} // namespace
} // namespace korrin
