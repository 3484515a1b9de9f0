// The data phases of W and R: UUencoded blocks with checksums and RESEND, and raw bytes.
#include "bench.h"
#include "uu.h"

using namespace sim_test;

namespace {

constexpr uint32_t work = 0x10000200; // above the LPC17xx bootloader's RAM

// Reads count bytes with R on a UUencoded part, answering every block with OK.
std::vector<uint8_t> uu_read(bench& b, uint32_t address, uint32_t count) {
    std::string out = b.ask("R " + std::to_string(address) + " " + std::to_string(count) + "\r\n");
    EXPECT_EQ(out.substr(0, 3), "0\r\n");
    std::vector<uint8_t> data;
    out.erase(0, 3);
    while (data.size() < count) {
        auto block = split_lines(out);
        EXPECT_GE(block.size(), 2u);
        uint32_t sum = 0, got = 0;
        for (size_t i = 0; i + 1 < block.size(); ++i)
            for (uint8_t byte : uu_decode(block[i])) {
                data.push_back(byte);
                sum += byte;
                ++got;
            }
        EXPECT_EQ(block.back(), std::to_string(sum)) << "checksum of a block at " << data.size();
        EXPECT_LE(block.size(), 21u) << "at most 20 lines before a checksum";
        if (got == 0)
            break;
        out = b.ask("OK\r\n");
    }
    return data;
}

} // namespace

TEST(Transfer, UuencodedLineFormat) {
    const uint8_t zeros[3] = {0, 0, 0};
    const uint8_t a[1] = {0x41};
    EXPECT_EQ(uu_encode(zeros, 3), "#````");
    EXPECT_EQ(uu_encode(a, 1), "!00``");
}

TEST(Transfer, UuencodedWriteIsEchoedAndAcknowledgedPerBlock) {
    bench b("LPC1768");
    b.sync();
    b.ask("U 23130\r\n");
    auto data = pattern(1000);
    auto blocks = uu_blocks(data);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(b.ask("W " + std::to_string(work) + " 1000\r\n"),
              "W " + std::to_string(work) + " 1000\r\n0\r\n");
    // Echo on: every data line and checksum line comes back, then OK.
    EXPECT_EQ(b.ask(blocks[0]), blocks[0] + "OK\r\n");
    EXPECT_EQ(b.ask(blocks[1]), blocks[1] + "OK\r\n");
    EXPECT_EQ(b.peek(work, 1000), data);
    EXPECT_TRUE(b.saw(R"("type":"block","direction":"in","address":268436868,"count":100)"));
    EXPECT_EQ(b.ask("K\r\n"), "K\r\n0\r\n1\r\n4\r\n") << "back in command mode";
}

TEST(Transfer, AWrongOrMissingChecksumAsksForTheBlockAgain) {
    auto data = pattern(92, 7);
    std::string good = uu_blocks(data)[0];
    std::string body = good.substr(0, good.rfind("\r\n", good.size() - 3) + 2);
    struct resend_case {
        std::string_view why;
        std::string first_try;
    };
    std::string bad_length = good;
    bad_length.erase(5, 1); // one character short
    std::string bad_char = good;
    bad_char[3] = '~';
    const resend_case cases[] = {
        {"wrong sum", body + "1\r\n"},
        {"not a number", body + "OK\r\n"},
        {"line too short", bad_length},
        {"character outside the alphabet", bad_char},
        {"checksum before the block is complete", good.substr(0, good.find("\r\n") + 2) + "4\r\n"},
    };
    for (const resend_case& rc : cases) {
        SCOPED_TRACE(rc.why);
        bench b("LPC1114");
        b.ready();
        ASSERT_EQ(b.ask("W 268436224 92\r\n"), "0\r\n");
        auto before = b.peek(0x10000300, 92);
        EXPECT_EQ(b.ask(rc.first_try), "RESEND\r\n");
        EXPECT_EQ(b.peek(0x10000300, 92), before) << "a failed block is not stored";
        EXPECT_EQ(b.ask(good), "OK\r\n");
        EXPECT_EQ(b.peek(0x10000300, 92), data);
        EXPECT_EQ(b.ask("K\r\n"), "0\r\n0\r\n7\r\n");
    }
}

TEST(Transfer, ResendOptionRefusesTheFirstChecksums) {
    auto o = options_for("LPC1768");
    o.resend = 2;
    bench b(o);
    b.ready();
    auto data = pattern(40);
    std::string block = uu_blocks(data)[0];
    b.ask("W " + std::to_string(work) + " 40\r\n");
    EXPECT_EQ(b.ask(block), "RESEND\r\n");
    EXPECT_EQ(b.ask(block), "RESEND\r\n");
    EXPECT_EQ(b.ask(block), "OK\r\n");
    EXPECT_EQ(b.peek(work, 40), data);
}

TEST(Transfer, EscLeavesAUuencodedDataPhase) {
    bench b("LPC1768");
    b.ready();
    b.ask("W " + std::to_string(work) + " 900\r\n");
    b.ask(uu_encode(pattern(45).data(), 45) + "\r\n");
    EXPECT_EQ(b.ask("\x1bK\r\n"), "0\r\n1\r\n4\r\n");
}

TEST(Transfer, UuencodedReadResendsABlockOnRequest) {
    bench b("LPC1768");
    b.ready();
    auto data = pattern(1800, 3);
    b.ask("W " + std::to_string(work) + " 1800\r\n");
    for (const std::string& block : uu_blocks(data))
        ASSERT_EQ(b.ask(block), "OK\r\n");
    EXPECT_EQ(uu_read(b, work, 1800), data);

    std::string first = b.ask("R " + std::to_string(work) + " 100\r\n");
    EXPECT_EQ(first.substr(0, 3), "0\r\n");
    EXPECT_EQ(b.ask("RESEND\r\n"), first.substr(3)) << "the same block again";
    EXPECT_EQ(b.ask("OK\r\n"), "");
    EXPECT_EQ(b.ask("K\r\n"), "0\r\n1\r\n4\r\n");
}

TEST(Transfer, AReadOfTheBootloadersRamDoesNotMatchItsChecksum) {
    bench b("LPC1768");
    b.ready();
    auto lines = split_lines(b.ask("R 268435456 64\r\n"));
    ASSERT_EQ(lines.size(), 4u); // "0", two data lines, the checksum
    uint32_t sum = 0;
    for (size_t i = 1; i < 3; ++i)
        for (uint8_t byte : uu_decode(lines[i]))
            sum += byte;
    EXPECT_NE(lines[3], std::to_string(sum));
}

TEST(Transfer, ReadSeesTheBootRomAtAddressZeroOnLpc17xx) {
    bench b("LPC1768");
    b.ready();
    auto bytes = uu_read(b, 0, 8);
    ASSERT_EQ(bytes.size(), 8u);
    uint32_t sp = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    EXPECT_EQ(sp, 0x10007FE0u) << "the boot ROM's stack, not erased flash";
    EXPECT_EQ(uu_read(b, 512, 8), std::vector<uint8_t>(8, 0xFF)) << "flash above 512";
}

TEST(Transfer, BinaryWriteAndReadCarryRawBytes) {
    bench b("LPC824M201JHI33");
    b.sync();
    // Raw bytes are data, even ESC, CR and LF.
    std::string raw("\x1b\r\n?\x00\xff\x55\xaa", 8);
    EXPECT_EQ(b.ask("W 268436224 8\r\n"), "W 268436224 8\r\n0\r\n");
    EXPECT_EQ(b.ask(raw), raw) << "echoed while echo is on";
    auto stored = b.peek(0x10000300, 8);
    EXPECT_EQ(std::string(stored.begin(), stored.end()), raw);
    EXPECT_TRUE(b.saw(R"("type":"data","direction":"in","address":268436224,"count":8)"));

    b.ask("A 0\r\n");
    EXPECT_EQ(b.ask("W 268436232 4\r\n"), "0\r\n");
    EXPECT_EQ(b.ask("abcd"), "");
    EXPECT_EQ(b.ask("R 268436224 12\r\n"), "0\r\n" + raw + "abcd");
    EXPECT_EQ(b.ask("K\r\n"), "0\r\n4\r\n13\r\n");
}

TEST(Transfer, WriteAndReadCheckTheirParameters) {
    struct param_case {
        std::string_view part;
        std::string_view line;
        std::string_view reply;
    };
    const param_case cases[] = {
        {"LPC1768", "W 268436225 4", "13"},
        {"LPC1768", "W 268436224 6", "6"},
        {"LPC1768", "W 268468224 4", "14"}, // RAM ends at 0x10008000
        {"LPC1768", "W 268468220 8", "14"},
        {"LPC1768", "W 0 4", "14"}, // flash is not RAM
        {"LPC1768", "W 268436224", "12"},
        {"LPC1768", "W x 4", "12"},
        {"LPC1768", "W 4294967292 8", "14"},
        {"LPC1768", "R 2 4", "13"},
        {"LPC1768", "R 0 5", "6"},
        {"LPC1768", "R 524288 4", "14"}, // flash ends at 0x80000
        {"LPC1768", "R 4294967292 8", "14"},
        {"LPC1768", "R 0", "12"},
        {"LPC54608J512", "R 0 4", "13"}, // the first word of flash is not readable
        {"LPC54608J512", "R 0 8", "13"},
        {"LPC54608J512", "R 4 4", "0"},
        {"LPC54102J512", "R 0 1024", "13"},
    };
    for (const param_case& pc : cases) {
        SCOPED_TRACE(std::string(pc.part) + ": " + std::string(pc.line));
        bench b(pc.part);
        b.ready();
        std::string out = b.ask(std::string(pc.line) + "\r\n");
        EXPECT_EQ(out.substr(0, out.find("\r\n")), pc.reply);
        b.ask("\x1b");
    }
}
