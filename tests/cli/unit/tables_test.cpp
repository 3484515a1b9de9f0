// The tool's own tables: the sector lists the catalogue export gives and the parts found by name
// or number.
#include <gtest/gtest.h>

#include "device_list.h"

namespace korrin_cli {
namespace {

TEST(Sectors, BanksTakeTheRowsOfTheirLayoutThatStartInside) {
    const device_entry* lpc1768 = find_device("LPC1768");
    ASSERT_NE(lpc1768, nullptr);
    const std::vector<sector> all = sectors_of(*lpc1768, 0);
    ASSERT_EQ(all.size(), 30u);
    EXPECT_EQ(all[16].start, 0x00010000u);
    EXPECT_EQ(all[16].end, 0x00017FFFu);
    EXPECT_EQ(sectors_of(*find_device("LPC1766"), 0).size(), 22u);

    const device_entry* lpc1857 = find_device("lpc1857");
    ASSERT_NE(lpc1857, nullptr);
    const std::vector<sector> bank_b = sectors_of(*lpc1857, 1);
    ASSERT_EQ(bank_b.size(), 15u);
    EXPECT_EQ(bank_b[0].start, 0x1B000000u);
    EXPECT_EQ(bank_b[0].number, 0u);
    EXPECT_EQ(sectors_of(*lpc1857, 7).front().start, 0x1B000000u); // clamped, as the library
    EXPECT_TRUE(sectors_of(*find_device("LPC1850"), 0).empty());
}

TEST(Devices, FoundByNameInAnyCaseOrByNumber) {
    EXPECT_EQ(find_device("lpc1768"), find_device("2008"));
    EXPECT_EQ(find_device("LPC1768")->device_id, 2008u);
    EXPECT_EQ(find_device("LPC176"), nullptr);
    EXPECT_EQ(find_device("2008x"), nullptr);
}

} // namespace
} // namespace korrin_cli
