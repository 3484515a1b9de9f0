// The accounting against a scripted host whose pauses are known: the think time is the pauses,
// the wire and flash time what the bytes and the erase need at the line's figures.
#include <gtest/gtest.h>

#include <thread>

#include "sim_test_support.h"

namespace korrin_test {
namespace {

struct accounting_case {
    bool realtime;
    int latency_ms;
};

void PrintTo(const accounting_case& c, std::ostream* out) {
    *out << (c.realtime ? "paced" : "fast") << ", latency " << c.latency_ms << " ms";
}

class SimAccounting : public ::testing::TestWithParam<accounting_case> {};

constexpr uint32_t baud = 9600;
constexpr double byte_s = 10.0 / baud;

TEST_P(SimAccounting, ThinkTimeIsTheHostsPauses) {
    const accounting_case c = GetParam();
    std::vector<std::string> arguments{"--part", "LPC1768", "--latency-ms",
                                       std::to_string(c.latency_ms)};
    if (c.realtime)
        arguments.push_back("--realtime");
    sim_process sim(arguments);
    host_port host(sim.pty(), baud);
    synchronise(host);

    // Three commands after known pauses; the answers are read as soon as they come.
    const std::chrono::milliseconds pauses[] = {150ms, 250ms, 100ms};
    const char* const commands[] = {"J\r", "U 23130\r", "P 0 0\r"};
    double paused_s = 0;
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(pauses[i]);
        paused_s += std::chrono::duration<double>(pauses[i]).count();
        host.write(commands[i]);
        host.read_until("0\r\n", 5s);
        if (i == 0)
            host.read_until("\r\n", 5s); // the part identification
    }
    // The erase keeps the flash busy for its sector time; the host waits for its answer.
    host.write("E 0 0\r");
    EXPECT_EQ(host.read_until("0\r\n", 5s), "E 0 0\r0\r\n");
    ASSERT_EQ(sim.stop(), 0);

    const std::string accounting = sim.dump_file("accounting.json");
    const double think = json_number(accounting, "think_s");
    const double wire = json_number(accounting, "wire_and_flash_s");
    const double flash = json_number(accounting, "flash_s");
    const double to_target = json_number(accounting, "bytes_to_target");
    const double from_target = json_number(accounting, "bytes_from_target");
    const double turnarounds = json_number(accounting, "turnarounds");

    // The host's own work between reading and writing adds a little; scheduling on a busy
    // machine more.
    EXPECT_GE(think, paused_s - 0.02) << accounting;
    EXPECT_LE(think, paused_s + 0.5) << accounting;
    EXPECT_DOUBLE_EQ(flash, 0.1) << accounting;
    // One turnaround for every answer the host waited for before it went on: two in the
    // synchronisation, then one before each of the four commands.
    EXPECT_EQ(turnarounds, 6) << accounting;
    // Both directions overlap (every byte is echoed as it arrives), so the wire time lies
    // between the longer direction alone and both one after the other.
    const double latency_s = c.latency_ms / 1000.0 * (turnarounds + 1);
    // (An echo may still be on the line while the flash works.)
    EXPECT_GE(wire, (std::max(to_target, from_target) - 2) * byte_s + flash + latency_s)
        << accounting;
    EXPECT_LE(wire, (to_target + from_target) * byte_s + flash + latency_s + 1e-6) << accounting;
}

INSTANTIATE_TEST_SUITE_P(Modes, SimAccounting,
                         ::testing::Values(accounting_case{false, 0}, accounting_case{false, 8},
                                           accounting_case{true, 0}, accounting_case{true, 8}),
                         [](const auto& info) {
                             return std::string(info.param.realtime ? "Realtime" : "Fast") +
                                    "Latency" + std::to_string(info.param.latency_ms);
                         });

// Paced, an answer cannot come before the bytes and the erase behind it have had their time.
TEST(SimRealtime, AnswersWaitForTheLineAndTheFlash) {
    sim_process sim({"--part", "LPC1768", "--realtime", "--latency-ms", "20"});
    host_port host(sim.pty(), 9600);
    synchronise(host);
    host.write("U 23130\r");
    host.read_until("0\r\n");
    host.write("P 0 0\r");
    host.read_until("0\r\n");
    const auto start = std::chrono::steady_clock::now();
    host.write("E 0 0\r");
    EXPECT_EQ(host.read_until("0\r\n", 5s), "E 0 0\r0\r\n");
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // 6 bytes there, the erase, 3 more bytes of answer, the adapter's latency.
    EXPECT_GE(took, 9 * 10.0 / 9600 + 0.1 + 0.02);
}

} // namespace
} // namespace korrin_test
