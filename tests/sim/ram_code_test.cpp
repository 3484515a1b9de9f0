// Code started by G over the simulator's pseudo-terminal: a program that drives the UART
// echoes at the rate its divisors give while the host follows with its terminal rate, is held
// by a flash erase in real time, stays silent when muted, and costs no CPU while it waits.
#include <gtest/gtest.h>

#include "chip/uu.h"
#include "ram_program_image.h"
#include "sim_test_support.h"

namespace korrin_test {
namespace {

using namespace sim_test;

#define REQUIRE_PROGRAM()                                                                          \
    if (test_program().empty())                                                                    \
    GTEST_SKIP() << "no cross compiler: the UART test program was not built"

std::string decimal(uint32_t v) {
    return std::to_string(v);
}

// Synchronised, echo off, unlocked, the program written and started.
void start_program(host_port& host, const program_target& t) {
    synchronise(host);
    host.write("A 0\r");
    ASSERT_EQ(host.read_until("0\r\n"), "A 0\r0\r\n");
    host.write("U 23130\r");
    ASSERT_EQ(host.read_until("0\r\n"), "0\r\n");
    const std::vector<uint8_t> code = program_for(t);
    host.write("W " + decimal(program_address) + " " + decimal(code.size()) + "\r");
    ASSERT_EQ(host.read_until("0\r\n"), "0\r\n");
    if (t.binary) {
        host.write(std::string(code.begin(), code.end()));
    } else {
        for (const std::string& block : uu_blocks(code)) {
            host.write(block);
            ASSERT_EQ(host.read_until("OK\r\n"), "OK\r\n");
        }
    }
    host.write("G " + decimal(program_address) + " T\r");
    ASSERT_EQ(host.read_until("0\r\n"), "0\r\n");
}

struct rate_row {
    program_target target;
    std::string divisors; // DLL DLM FDR, or BRG low, BRG high, OSR
    uint32_t host_rate;   // the standard rate closest to what they give
};

class SimRamCode : public ::testing::TestWithParam<rate_row> {};

// The program acknowledges at the old rate, then talks at the new one: the host's echo comes
// back only once its terminal follows.
TEST_P(SimRamCode, EchoesAtTheRateItsDivisorsGive) {
    REQUIRE_PROGRAM();
    const rate_row& row = GetParam();
    sim_process sim({"--part", row.target.part});
    host_port host(sim.pty(), 115200);
    start_program(host, row.target);
    host.write("echo");
    EXPECT_EQ(host.read_until("echo"), "echo");
    host.write(bytes_of({set_divisors}) + row.divisors);
    EXPECT_EQ(host.read_until(bytes_of({set_divisors})), bytes_of({set_divisors}));
    host.write("slow");
    EXPECT_NE(host.read_for(300ms), "slow") << "the host stayed at 115200";
    host.set_speeds(row.host_rate, row.host_rate);
    host.write("fast");
    EXPECT_EQ(host.read_until("fast"), "fast");
    EXPECT_FALSE(sim.wait_for_event({"\"type\":\"baud\""}).empty());
}

INSTANTIATE_TEST_SUITE_P(Families, SimRamCode,
                         ::testing::Values(rate_row{lpc1768, bytes_of({1, 0, 0x10}), 230400},
                                           rate_row{lpc1114, bytes_of({3, 0, 0xC1}), 230400},
                                           rate_row{lpc824, bytes_of({1, 0, 12}), 460800}),
                         [](const auto& info) { return std::string(info.param.target.part); });

// Paced, an erase holds the core for 100 ms while the host's bytes keep coming: the receive
// FIFO keeps 16 of them.
TEST(SimRamCodeTiming, AnEraseHoldsTheCoreWhileTheFifoFills) {
    REQUIRE_PROGRAM();
    sim_process sim({"--part", "LPC1114", "--realtime"});
    host_port host(sim.pty(), 115200);
    start_program(host, lpc1114);
    host.write(iap_request({50, 1, 1}));
    EXPECT_EQ(host.read_until(word_bytes({0, 0, 0})), word_bytes({0, 0, 0}));
    host.write(iap_request({52, 1, 1, 12000}) + std::string(40, 'x'));
    const std::string expected = word_bytes({0, 0, 0}) + std::string(16, 'x');
    EXPECT_EQ(host.read_until(expected, 3s), expected);
    EXPECT_EQ(host.read_for(200ms), "");
    EXPECT_FALSE(sim.wait_for_event({"\"type\":\"overrun\""}).empty());
}

// Muted, the program runs (its IAP call happens) but nothing it sends reaches the host.
TEST(SimRamCodeMute, MutedCodeRunsSilently) {
    REQUIRE_PROGRAM();
    sim_process sim({"--part", "LPC824", "--mute-ram-code"});
    host_port host(sim.pty(), 115200);
    start_program(host, lpc824);
    host.write("hello" + iap_request({54}));
    EXPECT_EQ(host.read_for(300ms), "");
    EXPECT_FALSE(sim.wait_for_event({"\"type\":\"iap\"", "\"command\":54"}).empty());
}

// A program that waits for a byte stops the core: while the host is silent for a while, the
// core runs almost nothing (a core that kept polling would run millions of instructions). The
// dump meanwhile says the chip runs code started by G.
TEST(SimRamCodeIdle, WaitingForAByteCostsNoInstructions) {
    REQUIRE_PROGRAM();
    sim_process sim({"--part", "LPC1768"});
    host_port host(sim.pty(), 115200);
    start_program(host, lpc1768);
    host.write("x");
    EXPECT_EQ(host.read_until("x"), "x");
    EXPECT_EQ(host.read_for(500ms), "");
    ASSERT_TRUE(sim.dump());
    EXPECT_NE(sim.dump_file("state.json").find(R"("state":"ram_code")"), std::string::npos);
    host.write(bytes_of({leave}));
    const std::string run = sim.wait_for_event({"\"type\":\"run\"", "\"outcome\":\"returned\""});
    ASSERT_FALSE(run.empty());
    EXPECT_LT(json_number(run, "instructions"), 20000);
}

} // namespace
} // namespace korrin_test
