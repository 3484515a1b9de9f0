// The family rules as a host meets them over the pseudo-terminal: rates the simulator was told
// to refuse, and XON/XOFF flow control on the UUencoded parts.
#include <gtest/gtest.h>

#include "chip/uu.h"
#include "sim_test_support.h"

namespace korrin_test {
namespace {

TEST(SimRules, RefuseBaudTakesRatesAwayFromTheFamilysTable) {
    sim_process sim({"--part", "LPC1768", "--refuse-baud", "230400", "--refuse-baud", "57600"});
    host_port host(sim.pty(), 115200);
    synchronise(host);
    host.write("B 230400 1\r");
    EXPECT_EQ(host.read_until("\r\n"), "B 230400 1\r17\r\n");
    host.write("B 57600 1\r");
    EXPECT_EQ(host.read_until("\r\n"), "B 57600 1\r17\r\n");
    host.write("B 460800 1\r");
    EXPECT_EQ(host.read_until("\r\n"), "B 460800 1\r17\r\n") << "not in the LPC17xx table";
    host.write("B 38400 1\r");
    EXPECT_EQ(host.read_until("\r\n"), "B 38400 1\r0\r\n");
}

// Four bytes 1, 2, 3, 4 as one UUencoded line, and their checksum.
constexpr std::string_view data_line = "$`0(#!```\r";
constexpr std::string_view checksum = "10\r";
constexpr std::string_view xoff = "\x13";
constexpr std::string_view xon = "\x11";

TEST(SimRules, FlowControlStopsAHostThatHonoursXoff) {
    for (bool paced : {false, true}) {
        SCOPED_TRACE(paced ? "paced" : "unpaced");
        std::vector<std::string> arguments{"--part", "LPC1768", "--flow-control", "1"};
        if (paced)
            arguments.push_back("--realtime");
        sim_process sim(arguments);
        host_port host(sim.pty(), 115200);
        synchronise(host);
        host.write("W 268439552 4\r");
        ASSERT_EQ(host.read_until("0\r\n"), "W 268439552 4\r0\r\n");
        host.write(data_line);
        // XOFF follows the whole echo of the line; the host waits for XON.
        EXPECT_EQ(host.read_until(xoff), std::string(data_line) + std::string(xoff));
        EXPECT_EQ(host.read_until(xon), xon);
        host.write(checksum);
        EXPECT_EQ(host.read_until("OK\r\n"), std::string(checksum) + "OK\r\n");
        EXPECT_FALSE(sim.wait_for_event({"\"flow\"", "\"xon\"", "\"lost\":0"}).empty());
    }
}

// A host may send a line shorter than the FIFO without waiting to see XOFF: the line waits in
// the FIFO and is carried out after XON, also when it ends with CR alone and nothing follows.
TEST(SimRules, FlowControlCarriesOutALineThatWaitedInTheFifo) {
    for (bool paced : {false, true}) {
        SCOPED_TRACE(paced ? "paced" : "unpaced");
        std::vector<std::string> arguments{"--part", "LPC1768", "--flow-control", "1"};
        if (paced)
            arguments.push_back("--realtime");
        sim_process sim(arguments);
        host_port host(sim.pty(), 115200);
        synchronise(host);
        host.write("W 268439552 4\r");
        ASSERT_EQ(host.read_until("0\r\n"), "W 268439552 4\r0\r\n");
        host.write(std::string(data_line) + std::string(checksum));
        EXPECT_EQ(host.read_until("OK\r\n"), std::string(data_line) + std::string(xoff) +
                                                 std::string(xon) + std::string(checksum) +
                                                 "OK\r\n");
    }
}

TEST(SimRules, FlowControlLosesWhatAHostSendsDuringXoff) {
    for (bool paced : {false, true}) {
        SCOPED_TRACE(paced ? "paced" : "unpaced");
        std::vector<std::string> arguments{"--part", "LPC1768", "--flow-control", "1"};
        if (paced)
            arguments.push_back("--realtime");
        sim_process sim(arguments);
        host_port host(sim.pty(), 115200);
        synchronise(host);
        host.write("W 268439552 88\r");
        ASSERT_EQ(host.read_until("0\r\n"), "W 268439552 88\r0\r\n");
        // The block at once, as a host that ignores XOFF sends it: the FIFO takes the start of
        // the second line and the rest is lost, so the block never passes its checksum.
        const auto data = sim_test::pattern(88);
        host.write(sim_test::uu_blocks(data)[0]);
        const std::string answer = host.read_for(500ms);
        EXPECT_NE(answer.find(xoff), std::string::npos);
        EXPECT_EQ(answer.find("OK"), std::string::npos) << ::testing::PrintToString(answer);
        ASSERT_FALSE(sim.wait_for_event({"\"flow\"", "\"xon\""}, 1s).empty());
        double lost = 0;
        for (const std::string& event : sim.events())
            if (event.find("\"xon\"") != std::string::npos)
                lost += json_number(event, "lost");
        EXPECT_GT(lost, 0);
    }
}

TEST(SimRules, BinaryPartsSendNoXoff) {
    sim_process sim({"--part", "LPC824M201JHI33", "--flow-control", "1"});
    host_port host(sim.pty(), 115200);
    synchronise(host);
    host.write("W 268439552 4\r");
    ASSERT_EQ(host.read_until("0\r\n"), "W 268439552 4\r0\r\n");
    host.write(std::string("\x13\x11\x01\x02", 4));
    EXPECT_EQ(host.read_for(300ms), std::string("\x13\x11\x01\x02", 4)) << "only the echo";
}

} // namespace
} // namespace korrin_test
