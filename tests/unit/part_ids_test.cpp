// The part identification table against the catalogue it names, and the KorrinParts calls a host
// identifies a part and lists the catalogue with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../support/isp_fixture.h"
#include "KorrinParts.h"
#include "devices/catalogue.h"
#include "devices/part_ids.h"

namespace korrin {
namespace {

uint32_t result_word(const kr_status_record* record, int offset) {
    const uint8_t* b = record->result_data + offset;
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

std::vector<int> ids_named(uint32_t part_id, int capacity = 16) {
    std::vector<int> ids(static_cast<size_t>(capacity), -1);
    const uint32_t count = result_word(kr_parts_with_id(part_id, ids.data(), capacity), 0);
    ids.resize(std::min<size_t>(count, ids.size()));
    return ids;
}

int device_id_of(const char* name) {
    for (int i = 0; i < device_table_size(); ++i) {
        if (std::strcmp(device_table()[i].name, name) == 0)
            return static_cast<int>(device_table()[i].device_id);
    }
    return -1;
}

TEST(PartIds, EveryNameIsACataloguedPartAndEveryNumberHasOneRow) {
    std::map<uint32_t, int> rows_per_id;
    for (const part_id_row& row : part_id_rows()) {
        SCOPED_TRACE(row.names);
        ++rows_per_id[row.part_id];
        ASSERT_NE(row.manual, nullptr);
        EXPECT_EQ(std::string(row.manual).substr(0, 2), "UM");
        // Every name of the row resolves, so a misspelt name cannot drop a candidate.
        const std::string names = row.names;
        const int words = 1 + static_cast<int>(std::count(names.begin(), names.end(), ' '));
        EXPECT_FALSE(names.empty() || names.front() == ' ' || names.back() == ' ');
        EXPECT_EQ(device_ids_named(row, nullptr, 0), words);
    }
    for (const auto& [id, count] : rows_per_id)
        EXPECT_EQ(count, 1) << std::hex << id;
}

TEST(PartIds, NumbersFromTheManualsPickTheirParts) {
    struct id_case {
        uint32_t part_id;
        int status;
        std::vector<int> device_ids;
        const char* manual;
    };
    const id_case cases[] = {
        {0x26013F37, KR_PARTS_ONE, {2008}, "UM10360"},           // LPC1768
        {0x25001110, KR_PARTS_ONE, {2000}, "UM10360"},           // LPC1751 without CRP
        {0x00008452, KR_PARTS_ONE, {20014}, "UM11029"},          // LPC845M301JBD48
        {0xFFF54608, KR_PARTS_ONE, {21016}, "UM10912"},          // LPC54608J512
        {0x2540102B, KR_PARTS_SEVERAL, {4017, 4027}, "UM10398"}, // LPC1114/302, LPC11D14/302
        {0x12345678, KR_PARTS_UNKNOWN, {}, ""},
        {0, KR_PARTS_UNKNOWN, {}, ""},
    };
    for (const id_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.part_id));
        EXPECT_EQ(ids_named(c.part_id), c.device_ids);
        kr_status_record* record = kr_parts_with_id(c.part_id, nullptr, 0);
        EXPECT_EQ(record->status, c.status);
        EXPECT_EQ(result_word(record, 0), c.device_ids.size());
        EXPECT_EQ(result_word(record, 4), c.part_id);
        EXPECT_STREQ(record->message, c.manual);
    }
    // A group with more names than the host's array: the count is the whole, the array holds
    // the first ones and nothing past its end is written.
    int ids[3] = {-1, -1, -1};
    kr_status_record* record = kr_parts_with_id(0xF001D830, ids, 2);
    EXPECT_EQ(record->status, KR_PARTS_SEVERAL);
    EXPECT_EQ(result_word(record, 0), 10u);
    EXPECT_EQ(ids[0], device_id_of("LPC1812"));
    EXPECT_EQ(ids[1], device_id_of("LPC1813"));
    EXPECT_EQ(ids[2], -1);
}

TEST(PartIds, APartsOwnNumbers) {
    uint32_t ids[4] = {};
    kr_status_record* record = kr_parts_ids_of(2000, ids, 4); // LPC1751: two revisions
    EXPECT_EQ(record->status, 1);
    EXPECT_EQ(result_word(record, 0), 2u);
    EXPECT_EQ(ids[0], 0x25001118u);
    EXPECT_EQ(ids[1], 0x25001110u);
    EXPECT_STREQ(record->message, "UM10360");

    record = kr_parts_ids_of(19004, ids, 4); // LPC4072: its manual gives none
    EXPECT_EQ(record->status, 1);
    EXPECT_EQ(result_word(record, 0), 0u);
    EXPECT_STREQ(record->message, "");

    record = kr_parts_ids_of(12345, ids, 4);
    EXPECT_EQ(record->status, -5);
    EXPECT_STREQ(record->message, "Invalid value or command sent. Please try the operation again. "
                                  "(device not found)");
}

class PartsIdentify : public korrin_test::isp_test {};

TEST_F(PartsIdentify, TheConnectedPartsAnswerAsANumber) {
    struct identify_case {
        const char* name;
        std::vector<korrin_test::scripted_transport::exchange> script;
        int status;
        uint32_t part_id;
        std::vector<int> device_ids;
        const char* message;
    };
    const identify_case cases[] = {
        {"LPC1768", {{"J", "0\r\n637615927\r\n"}}, KR_PARTS_ONE, 0x26013F37, {2008}, "UM10360"},
        {"unsigned above 2^31",
         {{"J", "0\r\n4294264328\r\n"}},
         KR_PARTS_ONE,
         0xFFF54608,
         {21016},
         "UM10912"},
        {"printed signed",
         {{"J", "0\r\n-702968\r\n"}},
         KR_PARTS_ONE,
         0xFFF54608,
         {21016},
         "UM10912"},
        {"a group",
         {{"J", "0\r\n624955435\r\n"}},
         KR_PARTS_SEVERAL,
         0x2540102B,
         {4017, 4027},
         "UM10398"},
        {"unknown", {{"J", "0\r\n305419896\r\n"}}, KR_PARTS_UNKNOWN, 0x12345678, {}, ""},
        {"hexadecimal", {{"J", "0\r\n0x26013F37\r\n"}}, KR_PARTS_NOT_NUMBER, 0, {}, "0x26013F37"},
        {"two numbers", {{"J", "0\r\n12 34\r\n"}}, KR_PARTS_NOT_NUMBER, 0, {}, "12 34"},
        {"past 32 bits",
         {{"J", "0\r\n99999999999\r\n"}},
         KR_PARTS_NOT_NUMBER,
         0,
         {},
         "99999999999"},
        {"refused",
         std::vector<korrin_test::scripted_transport::exchange>(6, {"J", "1\r\n"}),
         -18,
         0,
         {},
         "Operation Failed. (reading signature)"},
    };
    for (const identify_case& c : cases) {
        SCOPED_TRACE(c.name);
        korrin_test::scripted_transport line;
        line.expect(c.script);
        int ids[4] = {-1, -1, -1, -1};
        kr_status_record* record = kr_parts_identify(ids, 4);
        EXPECT_EQ(record->status, c.status);
        EXPECT_STREQ(record->message, c.message);
        EXPECT_TRUE(line.script_done());
        if (c.status < 0)
            continue;
        EXPECT_EQ(result_word(record, 0), c.device_ids.size());
        EXPECT_EQ(result_word(record, 4), c.part_id);
        EXPECT_EQ(std::vector<int>(ids, ids + c.device_ids.size()), c.device_ids);
    }

    korrin::library_session().link.ops.is_open = [](korrin::transport_link&) { return 0; };
    EXPECT_EQ(kr_parts_identify(nullptr, 0)->status, -7);
}

TEST(PartsList, EveryRecordIsDescribedAsTheCatalogueHoldsIt) {
    kr_status_record* record = kr_parts_count();
    ASSERT_EQ(record->status, 1);
    const int count = static_cast<int>(result_word(record, 0));
    ASSERT_EQ(count, device_table_size());
    for (int i = 0; i < count; ++i) {
        const device_record& d = device_table()[i];
        SCOPED_TRACE(d.name);
        kr_part_facts facts{};
        ASSERT_EQ(kr_parts_describe(i, &facts, sizeof facts)->status, 1);
        EXPECT_STREQ(facts.name, d.name); // no name is cut to fit
        EXPECT_EQ(facts.device_id, d.device_id);
        EXPECT_EQ(facts.banks, static_cast<uint32_t>(count_banks_of(d)));
        // The banks' sectors tile the flash the record counts.
        uint64_t sector_bytes = 0;
        for (int b = 0; b < static_cast<int>(facts.banks); ++b) {
            std::vector<uint32_t> sectors(64 * 2);
            record = kr_parts_sectors(static_cast<int>(d.device_id), b, sectors.data(), 64);
            ASSERT_EQ(record->status, 1);
            const uint32_t n = result_word(record, 0);
            ASSERT_LE(n, 64u);
            EXPECT_EQ(sectors[0], result_word(record, 4));
            EXPECT_EQ(sectors[2 * n - 1], result_word(record, 8));
            for (uint32_t s = 0; s < n; ++s)
                sector_bytes += sectors[2 * s + 1] - sectors[2 * s] + 1;
        }
        EXPECT_EQ(sector_bytes, facts.flash_bytes);
        EXPECT_EQ(kr_parts_sectors(static_cast<int>(d.device_id), static_cast<int>(facts.banks),
                                   nullptr, 0)
                      ->status,
                  -5);
    }
    EXPECT_EQ(kr_parts_describe(count, nullptr, 0)->status, -5);
    EXPECT_EQ(kr_parts_describe(-1, nullptr, 0)->status, -5);
}

TEST(PartsList, FiguresFromTheManuals) {
    kr_part_facts lpc1768{};
    const device_record* record = find_device(2008);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(kr_parts_describe(static_cast<int>(record - device_table()), &lpc1768, sizeof lpc1768)
                  ->status,
              1);
    EXPECT_EQ(lpc1768.flash_bytes, 512u * 1024);
    EXPECT_EQ(lpc1768.ram_start, 0x10000000u);
    EXPECT_EQ(lpc1768.ram_bytes, 32u * 1024);
    EXPECT_EQ(lpc1768.part_id_words, 1u);
    EXPECT_EQ(lpc1768.flags & (KR_PART_HAS_CRC | KR_PART_HAS_EEPROM), 0u);

    uint32_t sectors[64];
    kr_status_record* answer = kr_parts_sectors(2008, 0, sectors, 32);
    EXPECT_EQ(result_word(answer, 0), 30u);
    EXPECT_EQ(sectors[2 * 16], 0x00010000u);
    EXPECT_EQ(sectors[2 * 16 + 1], 0x00017FFFu);
    EXPECT_EQ(result_word(answer, 12), 0x1Cu); // the valid-code checksum word
    EXPECT_EQ(result_word(kr_parts_sectors(2007, 0, nullptr, 0), 0), 22u); // LPC1766, 256 KB

    // LPC1857's second bank starts a layout of its own, numbered from 0.
    answer = kr_parts_sectors(18002, 1, sectors, 32);
    EXPECT_EQ(answer->status, 1);
    EXPECT_EQ(result_word(answer, 0), 15u);
    EXPECT_EQ(sectors[0], 0x1B000000u);

    // A host with an older, shorter record gets only what it has room for.
    unsigned char bytes[sizeof(kr_part_facts) + 1];
    std::memset(bytes, 0xAA, sizeof bytes);
    ASSERT_EQ(kr_parts_describe(0, reinterpret_cast<kr_part_facts*>(bytes), 36)->status, 1);
    uint32_t device_id = 0;
    std::memcpy(&device_id, bytes + 32, 4);
    EXPECT_EQ(device_id, device_table()[0].device_id);
    EXPECT_EQ(bytes[36], 0xAA);
    EXPECT_EQ(kr_parts_sectors(18000, 0, sectors, 32)->status, -5); // LPC1850: no flash
    static_assert(sizeof(kr_part_facts) == 96);
}

} // namespace
} // namespace korrin
