// Loading flash images and dumping the memories.
#include "bench.h"
#include "images.h"

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace sim_test;

namespace {

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool load(bench& b, const std::string& name, const std::string& text, std::string& error) {
    return sim::chip_load_flash(b.c(), write_temp(name, text), error);
}

} // namespace

TEST(Images, IntelHexRecordsPlaceTheirData) {
    bench b("LPC1768");
    std::string error;
    // Data at 0x10, at 0x1230 + 0x100 * 16 through a segment record, at 0x20040 through a
    // linear record; the start address record is accepted and ignored.
    const std::string hex = ":0400100001020304E2\n"
                            ":020000020100FB\n"
                            ":02123000AABB57\n"
                            ":020000040002F8\n"
                            ":0100400055 6A\n";
    EXPECT_FALSE(load(b, "spaces.hex", hex, error)) << "a space inside a record";
    const std::string good = ":0400100001020304E2\r\n"
                             ":020000020100FB\r\n"
                             ":02123000AABB57\r\n"
                             ":020000040002F8\r\n"
                             ":01004000556A\r\n"
                             ":0400000500000101F5\r\n"
                             ":00000001FF\r\n";
    ASSERT_TRUE(load(b, "good.hex", good, error)) << error;
    EXPECT_EQ(b.peek(0x10, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(b.peek(0x1000 + 0x1230, 2), (std::vector<uint8_t>{0xAA, 0xBB}));
    EXPECT_EQ(b.peek(0x20040, 1), (std::vector<uint8_t>{0x55}));
}

TEST(Images, BadImagesAreRefusedWithAReason) {
    struct bad_case {
        std::string_view part;
        std::string_view name;
        std::string text;
        std::string_view reason;
    };
    const bad_case cases[] = {
        {"LPC1768", "sum.hex", ":0400100001020304E3\n", "checksum error at line 1"},
        {"LPC1768", "count.hex", ":0500100001020304E2\n", "record length"},
        {"LPC1768", "digit.hex", ":04001000010203G4E2\n", "bad hex digit"},
        {"LPC1768", "type.hex", ":00000006FA\n", "unknown record type"},
        {"LPC1768", "outside.hex", ":020000041000EA\n:0100000000FF\n", "outside flash"},
        {"LPC1768", "short.hex", ":00\n", "not an Intel HEX record"},
        {"LPC1768", "wrap.hex", ":020000020800F4\n:10FFF80000000000000000000000000000000000F9\n",
         "record wraps its 64 KB segment at line 2"},
        {"LPC810M021FN8", "big.bin", std::string(4097, 'x'), "does not fit"},
        {"LPC54018", "any.bin", "x", "has no flash"},
    };
    for (const bad_case& bc : cases) {
        SCOPED_TRACE(bc.name);
        bench b(bc.part);
        std::string error;
        EXPECT_FALSE(load(b, std::string(bc.name), bc.text, error));
        EXPECT_NE(error.find(bc.reason), std::string::npos) << error;
    }
    bench b("LPC1768");
    std::string error;
    EXPECT_FALSE(sim::chip_load_flash(b.c(), "/nonexistent/image.bin", error));
    EXPECT_NE(error.find("cannot open"), std::string::npos);
}

TEST(Images, BinaryImagesStartAtFlashStart) {
    bench b("LPC1857");
    std::string error;
    ASSERT_TRUE(load(b, "bank_a.bin", "abcd", error)) << error;
    EXPECT_EQ(b.peek(0x1A000000, 4), (std::vector<uint8_t>{'a', 'b', 'c', 'd'}));
}

TEST(Images, DumpWritesEveryMemoryThePartHas) {
    struct dump_case {
        std::string_view part;
        size_t flash, flash_b, eeprom, faim;
    };
    const dump_case cases[] = {
        {"LPC1768", 512 * 1024, 0, 0, 0},  {"LPC1857", 512 * 1024, 512 * 1024, 0, 0},
        {"MFA100", 32 * 1024, 0, 4096, 0}, {"LPC845M301JBD48", 64 * 1024, 0, 0, 32},
        {"LPC54018", 0, 0, 0, 0},
    };
    for (const dump_case& dc : cases) {
        SCOPED_TRACE(dc.part);
        auto o = options_for(dc.part);
        o.crp_level = 1;
        bench b(o);
        std::filesystem::path dir = ::testing::TempDir() + "dump_" + std::string(dc.part);
        std::filesystem::remove_all(dir);
        std::string error;
        ASSERT_TRUE(sim::chip_dump(b.c(), dir.string(), error)) << error;
        EXPECT_EQ(read_all(dir / "flash.bin").size(), dc.flash);
        EXPECT_EQ(std::filesystem::exists(dir / "flash_b.bin"), dc.flash_b > 0);
        EXPECT_EQ(std::filesystem::exists(dir / "eeprom.bin"), dc.eeprom > 0);
        EXPECT_EQ(std::filesystem::exists(dir / "faim.bin"), dc.faim > 0);
        if (dc.eeprom) {
            EXPECT_EQ(read_all(dir / "eeprom.bin"), std::string(dc.eeprom, '\xff'));
        }
        if (dc.faim) {
            EXPECT_EQ(read_all(dir / "faim.bin").size(), dc.faim);
        }
        EXPECT_FALSE(read_all(dir / "ram.bin").empty());
        std::string state = read_all(dir / "state.json");
        EXPECT_NE(state.find(R"("part":")" + std::string(dc.part) + "\""), std::string::npos);
        if (dc.flash) {
            EXPECT_EQ(read_all(dir / "flash.bin").substr(0x2FC, 4), "\x78\x56\x34\x12");
            EXPECT_NE(state.find(R"("crp":"CRP1")"), std::string::npos) << state;
        }
    }
}
