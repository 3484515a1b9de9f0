// The parts table and the commands that tell who the chip is: J, K, N, U, P.
#include "bench.h"

#include <cstdio>

using sim_test::bench;
using sim_test::lines;

namespace {

struct part_case {
    std::string_view name;
    uint32_t id;
    int id_words; // J answers with the id, then 0 (flash) or 255 (flashless) on LPC18xx
    uint32_t flash_base;
    uint32_t flash_kb; // per bank
    int banks;
    uint32_t sectors; // per bank
    uint32_t ram_base;
    uint32_t ram_kb;
    std::string_view boot; // "major.minor"
};

// The figures of the target model's parts table.
const part_case parts[] = {
    {"LPC1768", 0x26013F37, 1, 0, 512, 1, 30, 0x10000000, 32, "4.1"},
    {"LPC1751", 0x25001110, 1, 0, 32, 1, 8, 0x10000000, 8, "4.1"},
    {"LPC4088", 0x481D3F47, 1, 0, 512, 1, 30, 0x10000000, 64, "4.1"},
    {"LPC1343", 0x3D00002B, 1, 0, 32, 1, 8, 0x10000000, 8, "5.2"},
    {"LPC1114/302", 0x2540102B, 1, 0, 32, 1, 8, 0x10000000, 8, "7.0"},
    {"LPC1110", 0x0A07102B, 1, 0, 4, 1, 1, 0x10000000, 1, "7.0"},
    {"LPC11U68", 0x00007C08, 1, 0, 256, 1, 29, 0x10000000, 36, "7.0"},
    {"MFA100", 0x2980002B, 1, 0, 32, 1, 8, 0x10000000, 8, "7.0"},
    {"LPC1549", 0x00001549, 1, 0, 256, 1, 64, 0x02000000, 16, "13.1"},
    {"LPC54102J512", 0x00054102, 1, 0, 512, 1, 16, 0x02000000, 64, "15.0"},
    {"LPC54608J512", 0xFFF54608, 1, 0, 512, 1, 16, 0x20000000, 136, "19.1"},
    {"LPC54018", 0x00054018, 1, 0, 0, 0, 0, 0x00000000, 64, "19.1"},
    {"LPC1857", 0xF001D830, 2, 0x1A000000, 512, 2, 15, 0x10000000, 32, "11.2"},
    {"LPC1850", 0xF000D830, 2, 0, 0, 0, 0, 0x10000000, 96, "11.2"},
    {"LPC810M021FN8", 0x00008100, 1, 0, 4, 1, 4, 0x10000000, 1, "13.2"},
    {"LPC824M201JHI33", 0x00008241, 1, 0, 32, 1, 32, 0x10000000, 8, "13.4"},
    {"LPC845M301JBD48", 0x00008452, 1, 0, 64, 1, 64, 0x10000000, 16, "13.6"},
    {"LPC802M001JDH20", 0x00008021, 1, 0, 16, 1, 16, 0x10000000, 2, "13.1"},
};

std::string prepare(const part_case& p, uint32_t last) {
    std::string line = "P 0 " + std::to_string(last);
    if (p.id_words == 2)
        line += " 0";
    return line + "\r\n";
}

} // namespace

TEST(Parts, EveryPartMatchesItsTableRow) {
    std::string names(sim::part_names());
    for (const part_case& p : parts) {
        SCOPED_TRACE(p.name);
        EXPECT_NE(names.find(p.name), std::string::npos);
        bench b(p.name);
        b.ready();
        std::string j = lines({"0", std::to_string(p.id)});
        if (p.id_words == 2)
            j += lines({p.banks ? "0" : "255"});
        EXPECT_EQ(b.ask("J\r\n"), j);
        std::string major(p.boot.substr(0, p.boot.find('.')));
        std::string minor(p.boot.substr(p.boot.find('.') + 1));
        EXPECT_EQ(b.ask("K\r\n"), lines({"0", minor, major}));

        // Flash and RAM end where the table says.
        for (int bank = 0; bank < p.banks; ++bank) {
            uint32_t base = p.flash_base + static_cast<uint32_t>(bank) * 0x01000000;
            uint32_t end = base + p.flash_kb * 1024;
            EXPECT_EQ(b.peek(base, p.flash_kb * 1024).size(), p.flash_kb * 1024);
            EXPECT_TRUE(b.peek(end, 1).empty() || end == p.ram_base);
        }
        uint32_t ram_end = p.ram_base + p.ram_kb * 1024;
        EXPECT_EQ(b.peek(p.ram_base, p.ram_kb * 1024).size(), p.ram_kb * 1024);
        EXPECT_TRUE(b.peek(ram_end, 1).empty());

        if (p.sectors > 0) {
            EXPECT_EQ(b.ask(prepare(p, p.sectors - 1)), "0\r\n");
            EXPECT_EQ(b.ask(prepare(p, p.sectors)), "7\r\n");
        } else {
            EXPECT_EQ(b.ask(prepare(p, 0)), "7\r\n") << "flashless";
        }
    }
}

TEST(Parts, NamesMatchExactlyOrByAUniquePrefix) {
    sim_test::recorder io;
    EXPECT_TRUE(sim::make_chip(sim_test::options_for("lpc1768"), io));
    EXPECT_TRUE(sim::make_chip(sim_test::options_for("LPC1114"), io));
    EXPECT_TRUE(sim::make_chip(sim_test::options_for("LPC845"), io));
    EXPECT_FALSE(sim::make_chip(sim_test::options_for("LPC18"), io)) << "two parts match";
    EXPECT_FALSE(sim::make_chip(sim_test::options_for("LPC2148"), io));
    EXPECT_FALSE(sim::make_chip(sim_test::options_for(""), io));
}

TEST(Identity, SerialNumberIsFourWordsExceptOnLpc5410x) {
    bench b("LPC1768");
    b.ready();
    std::string n = b.ask("N\r\n");
    int line_count = 0;
    for (char ch : n)
        line_count += ch == '\n';
    EXPECT_EQ(line_count, 5);
    EXPECT_EQ(n.substr(0, 3), "0\r\n");
    EXPECT_EQ(b.ask("N\r\n"), n) << "a fixed model value";
    bench other("LPC1114");
    other.ready();
    EXPECT_NE(other.ask("N\r\n"), n) << "different per part";

    bench lpc5410x("LPC54102J512");
    lpc5410x.ready();
    EXPECT_EQ(lpc5410x.ask("N\r\n"), "1\r\n");
}

TEST(Identity, UnlockCodes) {
    bench b("LPC1768");
    b.sync();
    b.ask("A 0\r\n");
    EXPECT_EQ(b.ask("U 1234\r\n"), "16\r\n");
    EXPECT_EQ(b.ask("U\r\n"), "12\r\n");
    EXPECT_EQ(b.ask("U abc\r\n"), "12\r\n");
    EXPECT_EQ(b.ask("U 99999999999\r\n"), "12\r\n");
    EXPECT_EQ(b.ask("U 23130\r\n"), "0\r\n");
}

TEST(Identity, PrepareChecksItsSectors) {
    struct prepare_case {
        std::string_view part;
        std::string_view line;
        std::string_view reply;
    };
    const prepare_case cases[] = {
        {"LPC1768", "P 0 29", "0"},   {"LPC1768", "P 5 4", "7"},   {"LPC1768", "P 30 30", "7"},
        {"LPC1768", "P 0", "12"},     {"LPC1768", "P a 1", "12"},  {"LPC1768", "P -1 1", "12"},
        {"LPC1857", "P 0 14 1", "0"}, {"LPC1857", "P 0 14", "12"}, {"LPC1857", "P 0 0 2", "12"},
        {"LPC1857", "P 0 15 0", "7"}, {"LPC1850", "P 0 0 0", "7"}, {"LPC54018", "P 0 0", "7"},
    };
    for (const prepare_case& pc : cases) {
        SCOPED_TRACE(std::string(pc.part) + ": " + std::string(pc.line));
        bench b(pc.part);
        b.sync();
        b.ask("A 0\r\n"); // no unlock: P does not need it
        EXPECT_EQ(b.ask(std::string(pc.line) + "\r\n"), std::string(pc.reply) + "\r\n");
    }
}
