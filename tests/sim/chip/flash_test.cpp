// Flash commands: prepare, copy, erase, page erase, blank check; compare, CRC, FAIM, banks.
#include "host.h"

using namespace sim_test;

namespace {

constexpr uint32_t lpc17_work = 0x10000200;
constexpr uint32_t lpc8_work = 0x10000300;

std::string code(int rc) {
    return num(static_cast<uint32_t>(rc)) + "\r\n";
}

} // namespace

TEST(Flash, CopyNeedsPreparedSectorsAndOnlyClearsBits) {
    bench b("LPC1768");
    b.ready();
    auto data = pattern(256);
    load_ram(b, lpc17_work, data, false);
    std::string copy = "C 4096 " + num(lpc17_work) + " 256\r\n";
    EXPECT_EQ(b.ask(copy), code(9));
    EXPECT_EQ(b.ask("P 1 1\r\n"), code(0));
    b.io.busy_us = 0;
    EXPECT_EQ(b.ask(copy), code(0));
    EXPECT_EQ(b.io.busy_us, 1000u);
    EXPECT_EQ(b.peek(4096, 256), data);
    EXPECT_EQ(b.ask(copy), code(9)) << "a copy uses up the prepare";

    load_ram(b, lpc17_work, std::vector<uint8_t>(256, 0xF0), false);
    b.ask("P 1 1\r\n");
    EXPECT_EQ(b.ask(copy), code(0));
    auto flash = b.peek(4096, 256);
    for (size_t i = 0; i < 256; ++i)
        ASSERT_EQ(flash[i], data[i] & 0xF0) << i;
}

TEST(Flash, CopyChecksItsParameters) {
    struct copy_case {
        std::string_view part;
        std::string_view line;
        int reply;
    };
    const copy_case cases[] = {
        {"LPC1768", "C 4096 268435968", 12},
        {"LPC1768", "C 4100 268435968 256", 3},
        {"LPC1768", "C 4096 268435970 256", 2},
        {"LPC1768", "C 4096 268435968 300", 6},
        {"LPC1768", "C 4096 268435968 8192", 6},
        {"LPC1768", "C 524288 268435968 256", 5},
        {"LPC1768", "C 4096 268468000 1024", 4},
        {"LPC1768", "C 4096 524288 256", 4},
        {"LPC1768", "C 4096 268435968 256", 0},
        {"LPC824M201JHI33", "C 1088 268436224 64", 0},
        {"LPC824M201JHI33", "C 4128 268436224 64", 3},
        {"LPC824M201JHI33", "C 4096 268436224 96", 6},
        {"LPC824M201JHI33", "C 4096 268436224 4096", 6},
        {"LPC1857", "C 436211712 268436224 1024 0", 0},
        {"LPC1857", "C 452988928 268436224 1024 1", 0},
        {"LPC1857", "C 436211712 268436224 1024 2", 12},
    };
    for (const copy_case& cc : cases) {
        SCOPED_TRACE(std::string(cc.part) + ": " + std::string(cc.line));
        bench b(cc.part);
        b.ready();
        std::string bank = std::string(cc.part) == "LPC1857" ? " 0\r\n" : "\r\n";
        b.ask("P 0 3" + bank);
        b.ask("P 0 3 1\r\n");
        EXPECT_EQ(b.ask(std::string(cc.line) + "\r\n"), code(cc.reply));
    }
    bench locked("LPC1768");
    locked.sync();
    locked.ask("A 0\r\n");
    locked.ask("P 1 1\r\n");
    EXPECT_EQ(locked.ask("C 4096 268435968 256\r\n"), code(15));
}

TEST(Flash, LpcEightCopiesCountSixtyFourByteUnits) {
    bench b("LPC824M201JHI33");
    b.ready();
    auto data = pattern(128);
    load_ram(b, lpc8_work, data, true);
    b.ask("P 0 0\r\n");
    b.io.busy_us = 0;
    EXPECT_EQ(b.ask("C 64 " + num(lpc8_work) + " 128\r\n"), code(0));
    EXPECT_EQ(b.io.busy_us, 2000u);
    EXPECT_EQ(b.peek(64, 128), data);
}

TEST(Flash, EraseNeedsUnlockAndPrepare) {
    bench b("LPC1768");
    b.sync();
    b.ask("A 0\r\n");
    b.ask("P 0 29\r\n");
    EXPECT_EQ(b.ask("E 0 29\r\n"), code(15));
    b.ask("U 23130\r\n");
    EXPECT_EQ(b.ask("E 0 30\r\n"), code(7));
    EXPECT_EQ(b.ask("E 3 2\r\n"), code(7));
    EXPECT_EQ(b.ask("E 0\r\n"), code(12));
    load_ram(b, lpc17_work, pattern(256), false);
    b.ask("P 16 16\r\n");
    ASSERT_EQ(b.ask("C 65536 " + num(lpc17_work) + " 256\r\n"), code(0));
    EXPECT_EQ(b.ask("E 16 16\r\n"), code(9));
    b.ask("P 15 16\r\n");
    b.io.busy_us = 0;
    EXPECT_EQ(b.ask("E 15 16\r\n"), code(0));
    EXPECT_EQ(b.io.busy_us, 200000u);
    EXPECT_EQ(b.peek(65536, 256), std::vector<uint8_t>(256, 0xFF));
    EXPECT_EQ(b.ask("E 15 16\r\n"), code(9)) << "an erase uses up the prepare";
}

TEST(Flash, BlankCheckReportsTheFirstWordInUse) {
    bench b("LPC1768");
    b.ready();
    EXPECT_EQ(b.ask("I 1 29\r\n"), code(0));
    std::vector<uint8_t> data(256, 0xFF);
    data[8] = 1, data[9] = 2, data[10] = 3, data[11] = 4;
    load_ram(b, lpc17_work, data, false);
    b.ask("P 2 2\r\n");
    b.ask("C 8192 " + num(lpc17_work) + " 256\r\n");
    EXPECT_EQ(b.ask("I 1 2\r\n"), lines({"8", "4104", "67305985"}));
    EXPECT_EQ(b.ask("I 2 1\r\n"), code(7));
    EXPECT_EQ(b.ask("I 0 30\r\n"), code(7));
    // Address 0 shows the boot ROM while the bootloader runs.
    EXPECT_EQ(b.ask("I 0 0\r\n"), lines({"8", "0", num(0x10007FE0)}));

    bench lpc8("LPC824M201JHI33");
    lpc8.ready();
    EXPECT_EQ(lpc8.ask("I 0 31\r\n"), code(0)) << "LPC8xx leave flash at 0";
}

TEST(Flash, PageErase) {
    bench b("LPC845M301JBD48");
    b.ready();
    load_ram(b, lpc8_work, std::vector<uint8_t>(1024, 0), true);
    b.ask("P 0 0\r\n");
    ASSERT_EQ(b.ask("C 0 " + num(lpc8_work) + " 1024\r\n"), code(0));
    EXPECT_EQ(b.ask("X 1 1\r\n"), code(9));
    b.ask("P 0 0\r\n");
    EXPECT_EQ(b.ask("X 2 1\r\n"), code(7));
    EXPECT_EQ(b.ask("X 0 1024\r\n"), code(7));
    b.io.busy_us = 0;
    EXPECT_EQ(b.ask("X 1 2\r\n"), code(0));
    EXPECT_EQ(b.io.busy_us, 40000u);
    auto flash = b.peek(0, 1024);
    for (size_t i = 0; i < 1024; ++i)
        ASSERT_EQ(flash[i], i >= 64 && i < 192 ? 0xFF : 0x00) << i;

    bench lpc546("LPC54608J512");
    lpc546.ready();
    lpc546.ask("P 0 0\r\n");
    EXPECT_EQ(lpc546.ask("X 0 127\r\n"), code(0)) << "256-byte pages: 128 in the first sector";
    lpc546.ask("P 0 0\r\n");
    EXPECT_EQ(lpc546.ask("X 127 128\r\n"), code(9)) << "page 128 lies in sector 1";
}

TEST(Flash, Lpc802KeepsTheTopOfItsFlashForTheBootCode) {
    bench b("LPC802M001JDH20");
    b.ready();
    b.ask("P 0 15\r\n");
    EXPECT_EQ(b.ask("E 15 15\r\n"), code(7));
    EXPECT_EQ(b.ask("E 0 15\r\n"), code(7));
    EXPECT_EQ(b.ask("X 248 248\r\n"), code(12));
    EXPECT_EQ(b.ask("X 247 247\r\n"), code(0));
    b.ask("P 15 15\r\n");
    EXPECT_EQ(b.ask("C 15872 " + num(lpc8_work) + " 512\r\n"), code(3));
    EXPECT_EQ(b.ask("C 15360 " + num(lpc8_work) + " 512\r\n"), code(0));
    EXPECT_EQ(b.ask("I 0 14\r\n"), code(0));
    EXPECT_EQ(b.ask("I 15 15\r\n").substr(0, 3), "8\r\n");
}

TEST(Flash, CompareReportsTheFirstDifference) {
    bench b("LPC1768");
    b.ready();
    auto data = pattern(64);
    load_ram(b, lpc17_work, data, false);
    data[21] ^= 1;
    load_ram(b, lpc17_work + 64, data, false);
    std::string a = num(lpc17_work), c = num(lpc17_work + 64);
    EXPECT_EQ(b.ask("M " + a + " " + c + " 20\r\n"), code(0));
    EXPECT_EQ(b.ask("M " + a + " " + c + " 64\r\n"), lines({"10", "20"}));
    EXPECT_EQ(b.ask("M 268435970 " + c + " 4\r\n"), code(2));
    EXPECT_EQ(b.ask("M " + a + " 268435970 4\r\n"), code(3));
    EXPECT_EQ(b.ask("M " + a + " " + c + " 6\r\n"), code(6));
    EXPECT_EQ(b.ask("M 524288 " + c + " 4\r\n"), code(4));
    EXPECT_EQ(b.ask("M " + a + " 524288 4\r\n"), code(5));
    EXPECT_EQ(b.ask("M " + a + " " + c + "\r\n"), code(12));
}

TEST(Flash, CrcOfARange) {
    bench b("LPC824M201JHI33");
    b.ready();
    std::string text = "123456789abc";
    load_ram(b, lpc8_work, std::vector<uint8_t>(text.begin(), text.end()), true);
    // zlib.crc32(b"123456789abc") and of 1024 bytes of 0xFF.
    EXPECT_EQ(b.ask("S " + num(lpc8_work) + " 12\r\n"), lines({"0", "3182477540"}));
    EXPECT_EQ(b.ask("S 0 1024\r\n"), lines({"0", "3090874356"}));
    EXPECT_EQ(b.ask("S 2 4\r\n"), code(13));
    EXPECT_EQ(b.ask("S 0 6\r\n"), code(6));
    EXPECT_EQ(b.ask("S 32768 4\r\n"), code(14));
    EXPECT_EQ(b.ask("S 0\r\n"), code(12));
}

TEST(Flash, TwoBanksTakeTheBankNumber) {
    bench b("LPC1857");
    b.ready();
    auto data = pattern(1024);
    load_ram(b, 0x10000300, data, false);
    EXPECT_EQ(b.ask("P 0 0 1\r\n"), code(0));
    EXPECT_EQ(b.ask("C 452984832 268436224 1024 1\r\n"), code(0));
    EXPECT_EQ(b.peek(0x1B000000, 1024), data);
    EXPECT_EQ(b.peek(0x1A000000, 4), std::vector<uint8_t>(4, 0xFF));
    EXPECT_EQ(b.ask("I 0 0 1\r\n").substr(0, 3), "8\r\n");
    EXPECT_EQ(b.ask("I 0 14 0\r\n"), code(0));
    EXPECT_EQ(b.ask("E 0 0 1\r\n"), code(9));
    b.ask("P 0 0 1\r\n");
    EXPECT_EQ(b.ask("E 0 0 1\r\n"), code(0));
    EXPECT_EQ(b.ask("I 0 14 1\r\n"), code(0));
    EXPECT_EQ(b.ask("S 1\r\n"), code(0));
    EXPECT_EQ(b.ask("S 2\r\n"), code(12));
    EXPECT_EQ(b.ask("G 436207616 T 2\r\n"), code(12));
}

TEST(Flash, FaimWordsReadAndWrite) {
    bench b("LPC845M301JBD48");
    b.ready();
    EXPECT_EQ(b.ask("O 0 3\r\n"), "0\r\n\xff\xff\xff\xff");
    EXPECT_EQ(b.ask("O 1 3\r\n"), "0\r\n");
    EXPECT_EQ(b.ask("abcd"), "0\r\n");
    EXPECT_EQ(b.ask("O 0 3\r\n"), "0\r\nabcd");
    auto faim = sim::chip_peek(b.c(), sim::store::faim, 12, 4);
    EXPECT_EQ(std::string(faim.begin(), faim.end()), "abcd");
    EXPECT_EQ(b.ask("O 0 8\r\n"), code(12));
    EXPECT_EQ(b.ask("O 2 0\r\n"), code(12));
    EXPECT_EQ(b.ask("O 1\r\n"), code(12));
}
