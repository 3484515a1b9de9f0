// The line between host and target: bytes at the wrong rate arrive garbled, and the fault
// injection loses and corrupts bytes the same way for the same seed.
#include <gtest/gtest.h>

#include "sim_test_support.h"

namespace korrin_test {
namespace {

struct rate_case {
    uint32_t host_receives;
    bool garbled;
};

TEST(SimLine, RepliesAreGarbledWhenTheHostListensAtAnotherRate) {
    sim_process sim({"--part", "LPC1768"});
    host_port host(sim.pty(), 115200);
    synchronise(host);
    host.write("J\r");
    std::string clean = host.read_until("\r\n");
    clean += host.read_until("\r\n");
    ASSERT_TRUE(clean.starts_with("J\r0\r\n")) << ::testing::PrintToString(clean);

    // The host keeps sending at the chip's rate, so the chip reads every command; only what
    // comes back depends on the rate the host listens at. 3 % apart is still one rate.
    const rate_case cases[] = {
        {57600, true},  {230400, true},  {119000, true},
        {111000, true}, {113000, false}, {117000, false},
    };
    for (const rate_case& c : cases) {
        host.set_speeds(115200, c.host_receives);
        host.write("J\r");
        const std::string received = host.read_for(300ms);
        if (c.garbled) {
            EXPECT_NE(received, clean) << c.host_receives;
            EXPECT_FALSE(received.empty()) << c.host_receives;
        } else {
            EXPECT_EQ(received, clean) << c.host_receives;
        }
    }
}

// "B" answers at the old rate; from then on only a host at the new rate understands the chip.
TEST(SimLine, BaudChangeTakesEffectAfterItsAnswer) {
    sim_process sim({"--part", "LPC1114/302"});
    host_port host(sim.pty(), 115200);
    synchronise(host);
    host.write("B 57600 1\r");
    EXPECT_EQ(host.read_until("0\r\n"), "B 57600 1\r0\r\n");
    host.write("J\r");
    EXPECT_NE(host.read_for(300ms).substr(0, 5), "J\r0\r\n");
    host.set_speeds(57600, 57600);
    host.write("\x1bJ\r");
    EXPECT_EQ(host.read_until("0\r\n"), "\x1bJ\r0\r\n");
}

std::vector<std::string> fault_events(const sim_process& sim) {
    std::vector<std::string> faults;
    for (const std::string& line : sim.events()) {
        if (line.find("\"fault\"") != std::string::npos)
            faults.push_back(line);
    }
    return faults;
}

// A synchronised target echoes every byte: what comes back has crossed the line twice.
std::pair<std::string, std::vector<std::string>>
noisy_echo(const std::vector<std::string>& faults) {
    std::vector<std::string> arguments{"--part", "LPC1768", "--synced"};
    arguments.insert(arguments.end(), faults.begin(), faults.end());
    sim_process sim(arguments);
    host_port host(sim.pty(), 115200);
    const std::string sent = "0123456789abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRST";
    host.write(sent);
    std::string echo = host.read_for(300ms);
    return {echo, fault_events(sim)};
}

TEST(SimLine, FaultsRepeatForTheSameSeed) {
    const auto [echo, faults] =
        noisy_echo({"--seed", "7", "--corrupt-rate", "0.2", "--drop-rate", "0.1"});
    const auto [echo_again, faults_again] =
        noisy_echo({"--seed", "7", "--corrupt-rate", "0.2", "--drop-rate", "0.1"});
    const auto [other_echo, other_faults] =
        noisy_echo({"--seed", "8", "--corrupt-rate", "0.2", "--drop-rate", "0.1"});
    EXPECT_EQ(faults, faults_again);
    EXPECT_EQ(echo, echo_again);
    EXPECT_NE(faults, other_faults);

    bool to_target = false, to_host = false, drop = false, corrupt = false;
    for (const std::string& line : faults) {
        to_target |= line.find("\"to_target\"") != std::string::npos;
        to_host |= line.find("\"to_host\"") != std::string::npos;
        drop |= line.find("\"drop\"") != std::string::npos;
        corrupt |= line.find("\"corrupt\"") != std::string::npos;
    }
    EXPECT_TRUE(to_target && to_host && drop && corrupt) << faults.size() << " faults";
}

TEST(SimLine, FaultRatesOfOneAndZero) {
    const auto [lost, lost_faults] = noisy_echo({"--drop-rate", "1"});
    EXPECT_EQ(lost, "");
    EXPECT_EQ(lost_faults.size(), 66u);

    // A corrupted byte may turn into a line end, and the chip then answers the "command":
    // only the first bytes are sure to be echoes.
    const auto [corrupted, corrupt_faults] = noisy_echo({"--corrupt-rate", "1"});
    EXPECT_GE(corrupt_faults.size(), 66u);
    ASSERT_GE(corrupted.size(), 4u);
    EXPECT_NE(corrupted.substr(0, 4), "0123");

    const auto [clean, no_faults] = noisy_echo({"--seed", "3"});
    EXPECT_EQ(clean, "0123456789abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRST");
    EXPECT_TRUE(no_faults.empty());
}

} // namespace
} // namespace korrin_test
