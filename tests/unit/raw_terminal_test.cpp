// The raw terminal over the serial-port transport and a pseudo-terminal: the lines it leaves as
// asked (watched through the line-writer seam, since a pseudo-terminal has none), what it reports,
// the bytes both ways and the refusals.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "../support/log_reader.h"
#include "../support/pty_peer.h"
#include "KorrinARMCortex.h"
#include "frame/entry.h"
#include "frame/session.h"
#include "platform/serial_port.h"
#include "transport/link.h"
#include "transport/transport.h"

namespace korrin {
namespace {

using events = std::vector<std::string>;

events lines_written;

serial_error record_line(intptr_t port, serial_line_action action) {
    if (port < 0)
        return EBADF;
    static const char* const names[] = {"RST 0", "RST 1",    "ISP 0",
                                        "ISP 1", "break on", "break off"};
    lines_written.push_back(names[static_cast<int>(action)]);
    return 0;
}

uint32_t result_u32(const kr_status_record* record, int offset) {
    const uint8_t* at = record->result_data + offset;
    return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}

class RawTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        library_attach();
        log_path = dir.path / "korrin.log";
        kr_select_debug_mode(1, log_path.c_str());
        set_serial_line_writer(record_line);
        lines_written.clear();
    }
    void TearDown() override {
        kr_raw_disconnect();
        set_serial_line_writer(nullptr);
    }
    std::string log_text() const { return korrin_test::read_log(log_path); }

    korrin_test::scratch_dir dir;
    std::filesystem::path log_path;
    korrin_test::pty_peer peer;
};

TEST_F(RawTerminal, LineModes) {
    // Opening clears any break; the set-up with the lines enabled raises both, then releases ISP
    // and RST.
    const events set_up = {"break off", "RST 0", "ISP 0", "ISP 1", "RST 1", "RST 1", "ISP 1"};
    const struct {
        int line_mode;
        events after_set_up;
    } cases[] = {
        {1, {"ISP 1", "RST 1", "RST 1", "ISP 1"}},
        {2, {"ISP 0", "RST 1", "RST 1", "ISP 0"}},
        {3, {"ISP 1", "RST 1", "RST 0", "ISP 1"}},
        {4, {"ISP 0", "RST 1", "RST 0", "ISP 0"}},
        {0, {}},
        {5, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line_mode);
        korrin::library_session().link.wiring.hwconfig = 2;
        korrin::library_session().lines.half_duplex = 1;
        korrin::library_session().link.wiring.t1_ms = korrin::library_session().link.wiring.t2_ms =
            5;
        korrin::library_session().link.isp_line_level =
            korrin::library_session().link.rst_line_level = 1;
        lines_written.clear();
        kr_status_record* record =
            kr_raw_connect(peer.slave_path.c_str(), 57600, c.line_mode, 0, nullptr);
        ASSERT_EQ(record->status, 1);
        EXPECT_EQ(result_u32(record, 0), 57600u);
        EXPECT_EQ(result_u32(record, 4),
                  static_cast<uint32_t>(korrin::library_session().link.port_handle));
        events expected = set_up;
        expected.insert(expected.end(), c.after_set_up.begin(), c.after_set_up.end());
        EXPECT_EQ(lines_written, expected);
        EXPECT_EQ(korrin::library_session().link.wiring.hwconfig, 0);
        EXPECT_EQ(korrin::library_session().lines.half_duplex, 0);
        EXPECT_EQ(korrin::library_session().link.wiring.t1_ms, 120);
        EXPECT_EQ(korrin::library_session().link.wiring.t2_ms, 240);
        // hwconfig 0: closing resets nothing.
        lines_written.clear();
        EXPECT_EQ(kr_raw_disconnect()->status, 1);
        EXPECT_EQ(lines_written, events{});
    }
    const std::string log = log_text();
    EXPECT_NE(log.find("debug> Raw connection started\n"), std::string::npos);
    EXPECT_NE(log.find("debug> Raw connection ended\n"), std::string::npos);
}

TEST_F(RawTerminal, BytesBothWays) {
    ASSERT_EQ(kr_raw_connect(peer.slave_name().c_str(), 115200, 1, 0, "")->status, 1);
    const uint8_t hello[] = {'h', 0x00, 'i', 0xFF};
    ASSERT_EQ(kr_raw_transmit(hello, 4)->status, 1);
    EXPECT_EQ(peer.receive(4), std::string("h\0i\xff", 4));

    peer.send("abc");
    ASSERT_TRUE(korrin_test::bytes_waiting(
        static_cast<int>(korrin::library_session().link.port_handle), 3));
    uint8_t buffer[3] = {};
    uint32_t received = 99;
    ASSERT_EQ(kr_raw_receive(buffer, 3, &received)->status, 1);
    EXPECT_EQ(received, 3u);
    EXPECT_EQ(std::string(buffer, buffer + 3), "abc");

    ASSERT_EQ(kr_raw_receive(nullptr, 0, &received)->status, 1);
    EXPECT_EQ(received, 0u);
}

TEST_F(RawTerminal, Refusals) {
    uint8_t buffer[4] = {};
    uint32_t received = 0;
    kr_status_record* (*const unconnected[])() = {
        [] { return kr_raw_transmit(reinterpret_cast<const uint8_t*>("x"), 1); },
        [] {
            uint8_t b[1];
            uint32_t n = 0;
            return kr_raw_receive(b, 1, &n);
        },
        [] { return kr_raw_cancelreceive(); },
        [] { return kr_raw_disconnect(); },
    };
    for (auto call : unconnected) {
        kr_status_record* record = call();
        EXPECT_EQ(record->status, -7);
        EXPECT_STREQ(record->message, "There is no connection to the device.");
    }

    kr_status_record* record = kr_raw_connect("no-such-port-here", 115200, 1, 0, "");
    EXPECT_EQ(record->status, -2);
    EXPECT_STREQ(record->message, "Unable to communicate. Failed to open no-such-port-here");

    ASSERT_EQ(kr_raw_connect(peer.slave_path.c_str(), 115200, 1, 0, "")->status, 1);
    EXPECT_EQ(kr_raw_transmit(nullptr, 4)->status, -2);
    EXPECT_EQ(kr_raw_transmit(buffer, -1)->status, -2);
    EXPECT_STREQ(kr_raw_transmit(buffer, -1)->message, "Unable to communicate. (transmit)");
    record = kr_raw_receive(nullptr, 4, &received);
    EXPECT_EQ(record->status, -2);
    EXPECT_STREQ(record->message, "Unable to communicate. (receive)");
    // A host that does not want the count may pass none.
    peer.send("wxyz");
    ASSERT_TRUE(korrin_test::bytes_waiting(
        static_cast<int>(korrin::library_session().link.port_handle), 4));
    EXPECT_EQ(kr_raw_receive(buffer, 4, nullptr)->status, 1);
    EXPECT_EQ(std::string(buffer, buffer + 4), "wxyz");
}

} // namespace
} // namespace korrin
