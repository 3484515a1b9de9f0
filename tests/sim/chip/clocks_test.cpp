// The LPC17xx clock registers code started by G finds: PLL0 enabled and connected as the ROM
// leaves it, UART0 on PCLK = CCLK/4, PLL0CON taking effect only through a whole feed, and the
// erratum that keeps PCLKSEL0 from changing while PLL0 is connected. The program is
// tests/sim/firmware/uart_echo.c.
#include "images.h"
#include "ram_program.h"

using namespace sim_test;

namespace {

#define REQUIRE_PROGRAM()                                                                          \
    if (test_program().empty())                                                                    \
    GTEST_SKIP() << "no cross compiler: the UART test program was not built"

constexpr uint32_t pll0con = 0x400FC080, pll0stat = 0x400FC088, pll0feed = 0x400FC08C,
                   cclkcfg = 0x400FC104, pclksel0 = 0x400FC1A8;
constexpr uint32_t enabled = 1u << 24, connected = 1u << 25, locked = 1u << 26;

std::string read(bench& b, uint32_t address) {
    return b.ask(bytes_of({read_word}) + word_bytes({address}));
}

void write(bench& b, uint32_t address, uint32_t value) {
    ASSERT_EQ(b.ask(bytes_of({write_word}) + word_bytes({address, value})), bytes_of({write_word}));
}

void write_and_feed(bench& b, uint32_t address, uint32_t value) {
    ASSERT_EQ(b.ask(bytes_of({sim_test::write_and_feed}) + word_bytes({address, value})),
              bytes_of({sim_test::write_and_feed}));
}

TEST(Lpc17xxClocks, TheRomLeavesPll0ConnectedAndUart0OnAQuarterOfCclk) {
    REQUIRE_PROGRAM();
    bench b("LPC1768");
    start_program(b, lpc1768);
    // M 295, N 8 (model values), CCLKSEL 19: CCLK 14.7456 MHz; PCLKSEL0 at its reset value.
    EXPECT_EQ(read(b, pll0stat), word_bytes({294 | 7u << 16 | enabled | connected | locked}));
    EXPECT_EQ(read(b, cclkcfg), word_bytes({19}));
    EXPECT_EQ(read(b, pclksel0), word_bytes({0}));
    // 115200 at 3.6864 MHz: DLL 2.
    EXPECT_EQ(b.ask(bytes_of({get_divisors})), bytes_of({2, 0, 0x10}));
}

// Erratum PCLKSELx.1 (ES_LPC176x): with PLL0 enabled and connected the write does not take effect.
// UM10360 §4.5.13: disconnected by a feed, the write takes, and a second feed reconnects PLL0.
TEST(Lpc17xxClocks, Pclksel0ChangesOnlyWhilePll0IsDisconnected) {
    REQUIRE_PROGRAM();
    bench b("LPC1768");
    start_program(b, lpc1768);
    write(b, pclksel0, 0x40);
    EXPECT_EQ(read(b, pclksel0), word_bytes({0}));
    EXPECT_TRUE(b.saw(R"("register":"PCLKSEL0","outcome":"ignored","reason":"erratum PCLKSELx.1)"));
    EXPECT_EQ(b.ask("still 115200"), "still 115200");

    // Enabled, not connected: CCLK is the IRC (3.9988 MHz in the model) over CCLKSEL + 1, and
    // the UART's rate falls with it: the reply already comes at 1562 baud.
    write_and_feed(b, pll0con, 1);
    EXPECT_TRUE(b.saw(R"("type":"baud","rate":1562)"));
    b.baud = 1562;
    EXPECT_EQ(read(b, pll0stat), word_bytes({294 | 7u << 16 | enabled | locked}));
    b.forget_events();
    write(b, pclksel0, 0x40); // UART0 at CCLK: four times the rate
    EXPECT_TRUE(b.saw(R"("register":"PCLKSEL0","value":64)"));
    b.baud = 6248;
    write_and_feed(b, pll0con, 3);
    // Connected again: the same divisors give four times the ROM's rate.
    EXPECT_TRUE(b.saw(R"("type":"baud","rate":460800)"));
    b.baud = 460800;
    EXPECT_EQ(read(b, pll0stat), word_bytes({294 | 7u << 16 | enabled | connected | locked}));
    EXPECT_EQ(read(b, pclksel0), word_bytes({0x40}));
}

// The two feed writes must follow each other on the bus: split by other accesses (here the
// UART's, between two of the program's commands), PLL0CON keeps its effect as before.
TEST(Lpc17xxClocks, ASplitFeedChangesNothing) {
    REQUIRE_PROGRAM();
    bench b("LPC1768");
    start_program(b, lpc1768);
    write(b, pll0con, 1);
    write(b, pll0feed, 0xAA);
    write(b, pll0feed, 0x55);
    EXPECT_EQ(read(b, pll0stat), word_bytes({294 | 7u << 16 | enabled | connected | locked}));
    write(b, pclksel0, 0x40);
    EXPECT_EQ(read(b, pclksel0), word_bytes({0}));
}

// Families whose clock tree is not modelled keep their fixed UART clock and no clock registers.
TEST(Lpc17xxClocks, OtherFamiliesHaveNoPll0) {
    REQUIRE_PROGRAM();
    bench b("LPC4088");
    start_program(b, lpc4088);
    EXPECT_EQ(b.ask(bytes_of({get_divisors})), bytes_of({8, 0, 0x10}));
    EXPECT_EQ(read(b, pll0stat), word_bytes({0}));
}

} // namespace
