// Code started by G that keeps running and drives the ISP UART: echo, divisor changes at the
// rate the divisors give, the receive buffer's overrun, IAP flash calls and the reset request.
// The program is tests/sim/firmware/uart_echo.c; its commands are bytes from 0xF0 up.
#include "images.h"
#include "ram_program.h"

using namespace sim_test;

namespace {

bool have_program() {
    return !test_program().empty();
}

#define REQUIRE_PROGRAM()                                                                          \
    if (!have_program())                                                                           \
    GTEST_SKIP() << "no cross compiler: the UART test program was not built"

// The program's answer to one IAP call: three result words.
std::string iap(bench& b, std::initializer_list<uint32_t> command) {
    std::vector<uint32_t> words(command);
    words.resize(5, 0);
    return b.ask(bytes_of({call_iap}) +
                 word_bytes({words[0], words[1], words[2], words[3], words[4]}));
}

class RamCode : public ::testing::TestWithParam<program_target> {};

TEST_P(RamCode, EchoesWhatTheUartReceives) {
    REQUIRE_PROGRAM();
    bench b(GetParam().part);
    start_program(b, GetParam());
    EXPECT_EQ(b.ask("hello"), "hello");
    EXPECT_EQ(b.ask("again\r\n"), "again\r\n");
    EXPECT_TRUE(b.saw(R"("state":"ram_code")"));
}

// The program acknowledges at the old rate and then talks at the rate its divisors give: a
// host that follows keeps its echo, a host that stays behind gets other bytes.
TEST_P(RamCode, TalksAtTheRateItsDivisorsGive) {
    REQUIRE_PROGRAM();
    const program_target& t = GetParam();
    struct step {
        uint8_t a, b, c;
        uint32_t rate;
    };
    // 16550: DLL, DLM, FDR; USART: BRG low, BRG high, OSR.
    // LPC17xx: UART0 at PCLK = CCLK/4 = 3.6864 MHz; LPC40xx at 14.7456 MHz.
    const bool lpc17 = std::string(t.part) == "LPC1768";
    const bool lpc40 = std::string(t.part) == "LPC4088";
    const step to = t.usart ? step{1, 0, 12, 461538}
                    : lpc17 ? step{1, 0, 0x10, 230400}
                    : lpc40 ? step{2, 0, 0x10, 460800}
                            : step{3, 0, 0xC1, 230769};
    bench b(t.part);
    start_program(b, t);
    EXPECT_EQ(b.ask(bytes_of({set_divisors, to.a, to.b, to.c})), bytes_of({set_divisors}));
    EXPECT_TRUE(b.saw(R"("type":"baud","rate":)" + std::to_string(to.rate) + "}"));
    EXPECT_NE(b.ask("slow"), "slow") << "the host stayed at 115200";
    b.baud = to.rate;
    EXPECT_EQ(b.ask("fast"), "fast");
}

// The ROM leaves the divisors for the rate the host synchronised at: the closest the family's
// UART clock allows (PCLK = CCLK/4 = 3.6864 MHz on LPC17xx, 12 MHz elsewhere).
TEST(RamCodeDivisors, TheRomLeavesTheDivisorsOfTheSynchronisedRate) {
    REQUIRE_PROGRAM();
    struct row {
        program_target target;
        uint32_t rate;
        std::string divisors; // DLL DLM FDR, or BRG low, BRG high, OSR
    } rows[] = {
        {lpc1768, 115200, bytes_of({2, 0, 0x10})}, {lpc1768, 9600, bytes_of({24, 0, 0x10})},
        {lpc1114, 115200, bytes_of({6, 0, 0xC1})}, {lpc1114, 57600, bytes_of({13, 0, 0x10})},
        {lpc824, 115200, bytes_of({7, 0, 12})},    {lpc845, 9600, bytes_of({124, 0, 9})},
    };
    for (const row& r : rows) {
        bench b(r.target.part);
        b.baud = r.rate;
        start_program(b, r.target);
        EXPECT_EQ(b.ask(bytes_of({get_divisors})), r.divisors) << r.target.part << " " << r.rate;
    }
}

// A program busy for a while loses what arrives beyond its receive buffer (16 bytes, 1 on
// LPC8xx) and sees the overrun; one that keeps up loses nothing of a long stream.
TEST_P(RamCode, LosesBytesBeyondItsReceiveBufferWhileBusy) {
    REQUIRE_PROGRAM();
    const program_target& t = GetParam();
    const size_t depth = t.usart ? 1 : 16;
    std::string stream(8192, 0);
    for (size_t i = 0; i < stream.size(); ++i)
        stream[i] = static_cast<char>('a' + i % 26);
    struct row {
        uint8_t turns; // x 10000
        std::string sent;
        std::string answer;
    } rows[] = {
        {0, stream, std::string(1, 0) + stream},
        {10, std::string(40, 'x'), std::string(1, 1) + std::string(depth, 'x')},
    };
    for (const row& r : rows) {
        bench b(t.part);
        start_program(b, t);
        b.forget_events();
        EXPECT_EQ(b.ask(bytes_of({busy_for, r.turns}) + r.sent), r.answer)
            << int(r.turns) << " x 10000 turns";
        EXPECT_EQ(b.saw(R"("type":"overrun")"), r.turns != 0);
    }
}

// Erase, prepare and copy as a loader does them, and the refusals on the way, with the ISP
// commands' codes and flash times.
TEST_P(RamCode, ProgramsFlashThroughIap) {
    REQUIRE_PROGRAM();
    const program_target& t = GetParam();
    bench b(t.part);
    b.ready();
    std::vector<uint8_t> data(256);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7 + 1);
    constexpr uint32_t buffer = 0x10001000;
    load_ram(b, buffer, data, t.binary);
    std::vector<uint8_t> code = program_for(t);
    load_ram(b, program_address, code, t.binary);
    ASSERT_EQ(b.ask("G " + num(program_address) + " T\r\n"), "0\r\n");

    const uint32_t sector1 = t.sector_size, sectors = t.sectors;
    struct call {
        std::initializer_list<uint32_t> command;
        std::string answer;
    } calls[] = {
        {{51, sector1, buffer, 256, 12000}, word_bytes({9, 0, 0})}, // not prepared
        {{52, 1, 1, 12000}, word_bytes({9, 0, 0})},
        {{50, 1, sectors}, word_bytes({7, 0, 0})}, // beyond the part
        {{50, 1, 1}, word_bytes({0, 0, 0})},
        {{52, 1, 1, 12000}, word_bytes({0, 0, 0})},
        {{53, 1, 1}, word_bytes({0, 0, 0})},
        {{50, 1, 1}, word_bytes({0, 0, 0})},
        {{51, sector1 + 4, buffer, 256, 12000}, word_bytes({3, 0, 0})}, // off the boundary
        {{51, sector1, buffer, 100, 12000}, word_bytes({6, 0, 0})},     // not a copy size
        {{51, sector1, buffer, 256, 12000}, word_bytes({0, 0, 0})},
        {{56, sector1, buffer, 256}, word_bytes({0, 0, 0})},
        {{56, sector1, buffer + 4, 256}, word_bytes({10, 0, 0})},
        {{56, sector1 + 2, buffer, 256}, word_bytes({13, 0, 0})},
        // Not blank any more: the offset and the first word.
        {{53, 1, 1}, word_bytes({8, 0, 0x160F0801})},
    };
    const uint64_t busy_before = b.io.busy_us;
    for (const call& c : calls)
        EXPECT_EQ(iap(b, c.command), c.answer) << "IAP " << *c.command.begin();
    EXPECT_EQ(b.peek(sector1, 256), data);
    // One sector erase and one copy of 256 bytes (four 64-byte units on LPC8xx).
    EXPECT_EQ(b.io.busy_us - busy_before, 100000u + (t.usart ? 4000u : 1000u));
    EXPECT_TRUE(b.saw(R"("type":"iap","command":51,"status":0)"));
}

// A flash operation holds the core for its time: what the host sends meanwhile fills the
// receive buffer and is lost beyond it.
TEST_P(RamCode, BytesSentDuringAnEraseFillTheReceiveBuffer) {
    REQUIRE_PROGRAM();
    const program_target& t = GetParam();
    bench b(t.part);
    start_program(b, t);
    ASSERT_EQ(iap(b, {50, 1, 1}), word_bytes({0, 0, 0}));
    const std::string sent(40, 'x');
    std::string erase = iap_request({52, 1, 1, 12000});
    EXPECT_EQ(b.ask(erase + sent), word_bytes({0, 0, 0}) + std::string(t.usart ? 1 : 16, 'x'));
    EXPECT_TRUE(b.saw(R"("type":"overrun")"));
}

INSTANTIATE_TEST_SUITE_P(Families, RamCode,
                         ::testing::Values(lpc1768, lpc4088, lpc1343, lpc1114, lpc11u68, lpc824,
                                           lpc845),
                         [](const auto& info) { return std::string(info.param.part); });

// Flash that IAP programs shows at once wherever the code reads it, at address 0 too while the
// mapping register shows flash there.
TEST(RamCodeFlashView, ProgrammedFlashShowsAtAddressZero) {
    REQUIRE_PROGRAM();
    bench b("LPC1768");
    b.ready();
    std::vector<uint8_t> data(256, 0x5A);
    load_ram(b, 0x10001000, data, false);
    start_program(b, lpc1768);
    // The mapping register: 1 shows the user's flash at address 0.
    ASSERT_EQ(b.ask(bytes_of({write_word}) + word_bytes({0x400FC040, 1})), bytes_of({write_word}));
    EXPECT_EQ(b.ask(bytes_of({read_word}) + word_bytes({0})), word_bytes({0xFFFFFFFF}));
    for (auto command : {std::initializer_list<uint32_t>{50, 0, 0},
                         {52, 0, 0, 12000},
                         {50, 0, 0},
                         {51, 0, 0x10001000, 256, 12000}})
        ASSERT_EQ(iap(b, command), word_bytes({0, 0, 0})) << *command.begin();
    EXPECT_EQ(b.ask(bytes_of({read_word}) + word_bytes({0})), word_bytes({0x5A5A5A5A}));
    EXPECT_EQ(b.ask(bytes_of({read_word}) + word_bytes({0x80})), word_bytes({0x5A5A5A5A}));
}

// Page erase (59) on a part with pages clears one 64-byte page and takes the page time; a part
// without pages does not know the call.
TEST(RamCodePages, PageEraseWhereThePartHasPages) {
    REQUIRE_PROGRAM();
    struct row {
        program_target target;
        uint32_t status;
        uint64_t busy_us;
    } rows[] = {{lpc845, 0, 20000}, {lpc824, 1, 0}};
    for (const row& r : rows) {
        bench b(r.target.part);
        b.ready();
        std::vector<uint8_t> zeros(64, 0);
        load_ram(b, 0x10001000, zeros, true);
        ASSERT_EQ(b.ask("P 1 1\r\n"), "0\r\n");
        ASSERT_EQ(b.ask("C 1024 268439552 64\r\n"), "0\r\n"); // page 16 = sector 1 = 0x400
        start_program(b, r.target);
        ASSERT_EQ(iap(b, {50, 1, 1}), word_bytes({0, 0, 0}));
        const uint64_t busy_before = b.io.busy_us;
        EXPECT_EQ(iap(b, {59, 16, 16, 12000}), word_bytes({r.status, 0, 0})) << r.target.part;
        EXPECT_EQ(b.io.busy_us - busy_before, r.busy_us);
        EXPECT_EQ(b.peek(0x400, 64), std::vector<uint8_t>(64, r.status == 0 ? 0xFF : 0x00));
    }
}

// The reset request restarts the chip as RST does: the bootloader while the ISP pin is low,
// else the application in flash.
TEST(RamCodeReset, ResetRequestRestartsAsRstDoes) {
    REQUIRE_PROGRAM();
    struct row {
        bool isp_low;
        std::string after;
    } rows[] = {{true, "Synchronized\r\n"}, {false, "korrin-sim application on LPC1768\r\n"}};
    for (const row& r : rows) {
        bench b("LPC1768");
        std::string error;
        ASSERT_TRUE(sim::chip_load_flash(
            b.c(), write_temp("ram_code_reset.bin", valid_image(0x10002000, 0x101)), error));
        start_program(b, lpc1768);
        sim::chip_set_pins(b.c(), false, r.isp_low);
        std::string out = b.ask(bytes_of({request_reset}));
        EXPECT_TRUE(b.saw(R"("outcome":"reset")"));
        if (r.isp_low)
            EXPECT_EQ(b.ask("?"), r.after);
        else
            EXPECT_EQ(out, r.after);
    }
}

// Code that returns hands the line back to the bootloader, which also reads what the code left
// in the receive buffer: a command sent right behind the code's last byte is answered.
TEST(RamCodeReturn, TheBootloaderAnswersAgainAfterTheCodeReturns) {
    REQUIRE_PROGRAM();
    const std::string id = "0\r\n" + std::to_string(0x2540102B) + "\r\n";
    struct row {
        bool same_burst;
    } rows[] = {{false}, {true}};
    for (const row& r : rows) {
        bench b("LPC1114");
        start_program(b, lpc1114);
        EXPECT_EQ(b.ask("ab"), "ab");
        if (r.same_burst) {
            EXPECT_EQ(b.ask(bytes_of({leave}) + "J\r\n"), id);
        } else {
            EXPECT_EQ(b.ask(bytes_of({leave})), "");
            EXPECT_EQ(b.ask("J\r\n"), id);
        }
        EXPECT_TRUE(b.saw(R"("outcome":"returned")"));
    }
}

// Muted, the code runs (its IAP calls happen) but the host hears nothing of it.
TEST(RamCodeMute, MutedCodeRunsButTheHostHearsNothing) {
    REQUIRE_PROGRAM();
    sim::chip_options o = options_for("LPC824");
    o.mute_ram_code = true;
    bench b(o);
    start_program(b, lpc824);
    EXPECT_EQ(b.ask("hello"), "");
    EXPECT_EQ(iap(b, {54}), "");
    EXPECT_TRUE(b.saw(R"("type":"iap","command":54,"status":0)"));
}

} // namespace

// G starts code on the ISP's own stack: LPC82x's at 0x10000270 (UM10800 §25.7.2.3), RAM top - 32
// where the manual puts it there (UM10360 §32.3.2.7) or says nothing (model choice).
TEST(RamCodeStack, CodeStartsOnTheIspsStackPointer) {
    REQUIRE_PROGRAM();
    const std::pair<program_target, uint32_t> rows[] = {
        {lpc824, 0x10000270}, {lpc1768, 0x10007FE0}, {lpc845, 0x10003FE0}};
    for (const auto& [target, sp] : rows) {
        bench b(target.part);
        start_program(b, target);
        EXPECT_EQ(b.ask(bytes_of({entry_sp})), word_bytes({sp})) << target.part;
    }
}

// The ROM leaves the UART's receive interrupt enabled (model): code that unmasks interrupts takes
// it on the next byte, and the run stops with an event naming the vector. From erased flash at
// address 0 that is a lockup; from the boot ROM a handler the simulator does not run.
TEST(RamCodeInterrupts, AByteWithInterruptsUnmaskedStopsTheRunNamingTheVector) {
    REQUIRE_PROGRAM();
    struct row {
        program_target target;
        bool map_user_flash; // LPC17xx MEMMAP = 1
        std::string event;
    } rows[] = {
        {lpc824, false, R"("irq":3,"vector_address":76,"vector":4294967295,"shows":"flash")"},
        {lpc1768, true, R"("irq":5,"vector_address":84,"vector":4294967295,"shows":"flash")"},
        {lpc1768, false, R"("irq":5,"vector_address":84,)"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.event);
        bench b(r.target.part);
        start_program(b, r.target);
        if (r.map_user_flash) {
            ASSERT_EQ(b.ask(bytes_of({write_word}) + word_bytes({0x400FC040, 1})),
                      bytes_of({write_word}));
        }
        ASSERT_EQ(b.ask(bytes_of({unmask_interrupts})), bytes_of({unmask_interrupts}));
        EXPECT_EQ(b.ask("x"), "");
        EXPECT_TRUE(b.saw(R"("type":"exception",)" + r.event)) << b.io.events.back();
        const bool erased = r.event.find("4294967295") != std::string::npos;
        EXPECT_TRUE(b.saw(erased ? R"("outcome":"lockup")" : R"("outcome":"handler_not_run")"));
        EXPECT_TRUE(b.saw(R"("state":"hung")"));
    }
}

// With the UART's interrupt disabled, in the UART or at the NVIC, unmasked code just receives.
TEST(RamCodeInterrupts, ADisabledInterruptIsNotTaken) {
    REQUIRE_PROGRAM();
    const std::pair<program_target, std::array<uint32_t, 2>> rows[] = {
        {lpc1768, {0x4000C004, 0}},         // IER
        {lpc824, {0xE000E180, 1u << 3}},    // NVIC ICER0
        {lpc1114, {0xE000E180, 1u << 21}}}; // NVIC ICER0
    for (const auto& [target, store] : rows) {
        SCOPED_TRACE(target.part);
        bench b(target.part);
        start_program(b, target);
        ASSERT_EQ(b.ask(bytes_of({write_word}) + word_bytes({store[0], store[1]})),
                  bytes_of({write_word}));
        ASSERT_EQ(b.ask(bytes_of({unmask_interrupts})), bytes_of({unmask_interrupts}));
        EXPECT_EQ(b.ask("echo"), "echo");
        EXPECT_FALSE(b.saw(R"("type":"exception")"));
    }
}
