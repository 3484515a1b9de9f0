// XON/XOFF on a real pseudo-terminal: a bootloader that takes UUencoded data may put DC3 and DC1
// anywhere in what it sends; the host takes them out of echoes and replies and holds its next
// line from DC3 to DC1. A binary-mode part's bytes pass untouched.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "../support/pty_peer.h"
#include "KorrinARMCortex.h"
#include "frame/entry.h"
#include "frame/session.h"
#include "isp/command.h"
#include "transport/transport.h"

namespace korrin {
namespace {

using namespace std::chrono_literals;
using korrin_test::pty_peer;

constexpr int lpc1768 = 2008; // UUencoded
constexpr int lpc824 = 20007; // binary
const std::string dc1 = "\x11", dc3 = "\x13";

class FlowControl : public ::testing::Test {
protected:
    void open_for(int device_id) {
        library_attach();
        ASSERT_EQ(kr_select_device(device_id, 0)->status, 1);
        korrin::library_session().lines.auto_linefeed = 0; // lines end with CR LF both ways
        korrin::library_session().lines.tx_linefeed = 1;
        korrin::library_session().lines.rx_linefeed = 1;
        ASSERT_EQ(korrin::library_session().link.open(peer.slave_path.c_str(), ""), 1);
        ASSERT_EQ(korrin::library_session().link.configure(
                      115200, 0, korrin::device_of(korrin::library_session().target),
                      korrin::library_session().osc_mhz),
                  1);
        ASSERT_EQ(korrin::library_session().link.set_timeouts(2000, 2000), 1);
    }
    void TearDown() override { korrin::library_session().link.close(); }

    // Sends the command on another thread, as the host's line goes out while the target answers.
    std::future<int> send_later(const char* command) {
        return std::async(std::launch::async, [this, command] {
            return send_command(korrin::library_session(), echo, "%s", command);
        });
    }

    pty_peer peer;
    char echo[isp_line_size] = {};
};

TEST_F(FlowControl, EchoAndReplyAreReadWithoutTheFlowControlBytes) {
    open_for(lpc1768);
    std::future<int> sent = send_later("J");
    ASSERT_EQ(peer.receive(3), "J\r\n");
    peer.send("J" + dc3 + "\r" + dc1 + "\n0" + dc3 + dc1 + "\r\n6376" + dc3 + dc1 + "15927\r\n");
    ASSERT_EQ(sent.get(), 1);
    EXPECT_STREQ(echo, "J");
    char line[isp_line_size] = {};
    ASSERT_EQ(read_reply_line(korrin::library_session(), line), 1);
    EXPECT_STREQ(line, "0");
    ASSERT_EQ(read_reply_line(korrin::library_session(), line), 1);
    EXPECT_STREQ(line, "637615927");
}

TEST_F(FlowControl, NothingIsSentFromDc3UntilDc1) {
    open_for(lpc1768);
    // The DC3 comes behind the end of a reply the host has already read.
    peer.send("0\r\n" + dc3);
    char line[isp_line_size] = {};
    ASSERT_EQ(read_reply_line(korrin::library_session(), line), 1);
    std::future<int> sent = send_later("U 23130");
    EXPECT_EQ(peer.receive(9, 300), "");
    peer.send(dc1);
    EXPECT_EQ(peer.receive(9), "U 23130\r\n");
    peer.send("U 23130\r\n");
    ASSERT_EQ(sent.get(), 1);
    EXPECT_STREQ(echo, "U 23130");
}

TEST_F(FlowControl, BinaryModePartsTakeTheBytesAsData) {
    open_for(lpc824);
    peer.send(dc3);
    std::future<int> sent = send_later("J");
    EXPECT_EQ(peer.receive(3, 300), "J\r\n");
    peer.send("J\r\n" + dc1 + "0\r\n");
    ASSERT_EQ(sent.get(), 1);
    EXPECT_EQ(std::string(echo), dc3 + "J");
    char line[isp_line_size] = {};
    ASSERT_EQ(read_reply_line(korrin::library_session(), line), 1);
    EXPECT_EQ(std::string(line), dc1 + "0");
}

} // namespace
} // namespace korrin
