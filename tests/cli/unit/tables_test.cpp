// The tool's own tables: the part identification numbers against the catalogue, and the sector
// lists the catalogue export gives.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "device_list.h"
#include "part_ids.h"

namespace korrin_cli {
namespace {

TEST(PartIds, EveryNameIsACataloguedPartAndEveryNumberHasOneRow) {
    std::map<uint32_t, int> rows_per_id;
    for (const part_id_row& row : part_id_table()) {
        ++rows_per_id[row.part_id];
        EXPECT_NE(row.manual, nullptr);
        std::istringstream names(row.names);
        std::string name;
        int count = 0;
        while (names >> name) {
            ++count;
            EXPECT_NE(find_device(name), nullptr) << name << " is not in the catalogue";
        }
        EXPECT_GT(count, 0);
    }
    for (const auto& [id, count] : rows_per_id)
        EXPECT_EQ(count, 1) << std::hex << id;
}

TEST(PartIds, NumbersFromTheManualsPickTheirParts) {
    const std::pair<uint32_t, std::vector<std::string>> cases[] = {
        {0x26013F37, {"LPC1768"}},
        {0x25001110, {"LPC1751"}},
        {0x481D3F47, {"LPC4088"}},
        {0x00008452, {"LPC845M301JBD48"}},
        {0xFFF54608, {"LPC54608J512"}},
        {0x2540102B, {"LPC1114/302", "LPC11D14/302"}},
        {0x12345678, {}},
    };
    for (const auto& [id, names] : cases) {
        std::vector<std::string> found;
        for (const device_entry* d : parts_with_id(id).candidates)
            found.push_back(d->name);
        EXPECT_EQ(found, names) << std::hex << id;
    }
}

TEST(PartIds, TheLibrarysTextIsDecimalSignedOrUnsigned) {
    uint32_t id = 0;
    EXPECT_TRUE(parse_part_id("637615927", id));
    EXPECT_EQ(id, 0x26013F37u);
    EXPECT_TRUE(parse_part_id("4294264328", id));
    EXPECT_EQ(id, 0xFFF54608u);
    EXPECT_TRUE(parse_part_id("-702968", id));
    EXPECT_EQ(id, 0xFFF54608u);
    for (const char* text : {"", "0x26013F37", "12 34", "99999999999"})
        EXPECT_FALSE(parse_part_id(text, id)) << text;
}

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
