// The serial-port transport over a pseudo-terminal. Bytes cross the real terminal driver; the
// modem lines, which a pseudo-terminal lacks, are watched through the line-writer seam, and the
// waits through the sleep observer, both into one list of events.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/log_reader.h"
#include "../support/pty_peer.h"
#include "KorrinARMCortex.h"
#include "frame/entry.h"
#include "frame/session.h"
#include "platform/clock.h"
#include "platform/linux/termios2.h"
#include "platform/serial_port.h"
#include "transport/line_helpers.h"
#include "transport/link.h"
#include "transport/serial_transport_internal.h"
#include "transport/transport.h"

namespace korrin {
namespace {

using korrin_test::pty_peer;
using korrin_test::read_log;
using korrin_test::scratch_dir;
using events = std::vector<std::string>;

events seen;

// Levels as set_line takes them: DTR on = RST 0 (asserted), RTS off = ISP 1 (released). A closed
// port refuses, as the system does.
serial_error record_line(intptr_t port, serial_line_action action) {
    if (port < 0)
        return EBADF;
    static const char* const names[] = {"RST 0", "RST 1",    "ISP 0",
                                        "ISP 1", "break on", "break off"};
    seen.push_back(names[static_cast<int>(action)]);
    return 0;
}

void record_wait(uint32_t ms) {
    seen.push_back("wait " + std::to_string(ms));
}

class SerialTransport : public ::testing::Test {
protected:
    void SetUp() override {
        library_attach();
        log_path = dir.path / "korrin.log";
        kr_select_debug_mode(1, log_path.c_str());
        korrin::library_session().link.wiring.t1_ms = 7;
        korrin::library_session().link.wiring.t2_ms = 9;
        set_serial_line_writer(record_line);
        set_sleep_observer(record_wait);
        seen.clear();
    }
    void TearDown() override {
        korrin::library_session().link.wiring.hwconfig = 0;
        korrin::library_session().link.close();
        set_serial_line_writer(nullptr);
        set_sleep_observer(nullptr);
    }

    void open_port() {
        ASSERT_EQ(korrin::library_session().link.open(peer.slave_path.c_str(), ""), 1);
        ASSERT_EQ(korrin::library_session().link.configure(
                      115200, 0, korrin::device_of(korrin::library_session().target),
                      korrin::library_session().osc_mhz),
                  1);
        forget();
    }
    void forget() {
        seen.clear();
        std::filesystem::remove(log_path);
    }
    std::string log_text() const { return read_log(log_path); }
    uint32_t port_speed() const {
        termios2_speeds speeds{};
        EXPECT_EQ(termios2_read_speeds(static_cast<int>(korrin::library_session().link.port_handle),
                                       speeds),
                  0);
        return speeds.output;
    }

    scratch_dir dir;
    std::filesystem::path log_path;
    pty_peer peer;
};

TEST_F(SerialTransport, LineSequencesOfEachHardwareConfiguration) {
    const events reset_from_released = {"RST 0", "ISP 1",  "ISP 0", "RST 0", "wait 7",  "ISP 1",
                                        "RST 0", "wait 9", "RST 1", "ISP 1", "wait 300"};
    const events reset_from_isp_asserted = {"RST 0", "ISP 0",  "ISP 0", "RST 0", "wait 7",  "ISP 1",
                                            "RST 0", "wait 9", "RST 1", "ISP 1", "wait 300"};
    const events released = {"ISP 1", "RST 1", "RST 1", "ISP 1"};
    const events enabled_then_released = {"RST 0", "ISP 0", "ISP 1", "RST 1", "RST 1", "ISP 1"};
    auto then = [](events first, const events& more) {
        first.insert(first.end(), more.begin(), more.end());
        return first;
    };
    const events reset_into_isp = {"RST 0",  "ISP 1", "ISP 0", "RST 0",
                                   "wait 7", "RST 1", "ISP 0", "wait 9"};
    const struct {
        int hwconfig;
        int enter_isp;
        events at_configure;
        events at_close;
    } cases[] = {
        {0, 1, enabled_then_released, {}},
        {0, 0, enabled_then_released, {}},
        {1, 1, then(then(released, reset_into_isp), {"ISP 1", "RST 1", "wait 350"}),
         reset_from_released},
        {1, 0, released, reset_from_released},
        {2, 1, then(then(released, reset_into_isp), {"wait 350"}), reset_from_isp_asserted},
        {2, 0, then(released, {"ISP 0", "RST 1"}), reset_from_isp_asserted},
        {3, 1, then(released, {"RST 0", "ISP 1", "ISP 0", "RST 0", "wait 7"}), {}},
        {3, 0, then(released, {"RST 0", "ISP 1", "ISP 0", "RST 0", "wait 7"}), {}},
        {4,
         1,
         then(enabled_then_released,
              {"wait 60", "RST 0", "ISP 0", "RST 1", "ISP 1", "ISP 1", "RST 1", "wait 7", "RST 0",
               "ISP 1", "wait 9", "wait 60", "ISP 0", "RST 0", "wait 60"}),
         {}},
        {4, 0, enabled_then_released, {}},
        {5, 1, {}, {}},
        {5, 0, {}, {}},
        {9, 1, released, {}}, // outside 0 to 5: lines work, no sequence, no reset
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("hwconfig " + std::to_string(c.hwconfig) + " enter_isp " +
                     std::to_string(c.enter_isp));
        korrin::library_session().link.wiring.hwconfig = c.hwconfig;
        korrin::library_session().link.isp_line_level = 1;
        korrin::library_session().link.rst_line_level = 1;
        ASSERT_EQ(korrin::library_session().link.open(peer.slave_path.c_str(), ""), 1);
        seen.clear();
        ASSERT_EQ(korrin::library_session().link.configure(
                      115200, c.enter_isp, korrin::device_of(korrin::library_session().target),
                      korrin::library_session().osc_mhz),
                  1);
        EXPECT_EQ(seen, c.at_configure);
        EXPECT_EQ(port_speed(), 115200u);
        seen.clear();
        korrin::library_session().link.close();
        EXPECT_EQ(seen, c.at_close);
        EXPECT_EQ(peer.receive(3, 20), c.hwconfig == 4 && c.enter_isp ? "\xff\xff\xff" : "");
    }
}

TEST_F(SerialTransport, EnteringIspWithHwconfig1LogsEveryLineWrite) {
    korrin::library_session().link.wiring.hwconfig = 1;
    ASSERT_EQ(korrin::library_session().link.open(peer.slave_path.c_str(), ""), 1);
    forget();
    ASSERT_EQ(korrin::library_session().link.configure(
                  115200, 1, korrin::device_of(korrin::library_session().target),
                  korrin::library_session().osc_mhz),
              1);
    EXPECT_EQ(log_text(),
              "debug> hwconfig=1\n"
              "debug> DTR/RTS disabled\n"
              "debug> attempting to use baudrate 115200\n"
              "debug> GetCommProperties - dwMaxTxQueue = 0 - no max size given\n"
              "debug> GetCommProperties - dwMaxRxQueue = 0 - no max size given\n"
              "debug> SetupComm successful. Configured txbufsize=16384,rxbufsize=16384\n"
              "debug> comport configuration completed.\n"
              "debug> ISP unasserted (RTS TTL = 1)\n"
              "debug> RST unasserted (DTR TTL = 1)\n"
              "debug> RST unasserted (DTR TTL = 1)\n"
              "debug> ISP unasserted (RTS TTL = 1)\n"
              "debug> RST asserted (DTR TTL = 0)\n"
              "debug> ISP unasserted (RTS TTL = 1)\n"
              "debug> ISP asserted (RTS TTL = 0)\n"
              "debug> RST asserted (DTR TTL = 0)\n"
              "debug> RST unasserted (DTR TTL = 1)\n"
              "debug> ISP asserted (RTS TTL = 0)\n"
              "debug> ISP unasserted (RTS TTL = 1)\n"
              "debug> RST unasserted (DTR TTL = 1)\n"
              "debug> deasserting ISP\n"
              "debug> COM Port RX flushed\n"
              "debug> COM Port TX flushed\n");
    EXPECT_EQ(korrin::library_session().link.isp_line_level, 1);
    EXPECT_EQ(korrin::library_session().link.rst_line_level, 1);
    int read_ms = 0, write_ms = 0;
    korrin::library_session().link.get_timeouts(&read_ms, &write_ms);
    EXPECT_EQ(read_ms, 4000);
    EXPECT_EQ(write_ms, 4000);
}

TEST_F(SerialTransport, Hwconfig4EndsAtTheConfiguredRate) {
    korrin::library_session().link.wiring.hwconfig = 4;
    ASSERT_EQ(korrin::library_session().link.open(peer.slave_path.c_str(), ""), 1);
    ASSERT_EQ(korrin::library_session().link.configure(
                  250000, 1, korrin::device_of(korrin::library_session().target),
                  korrin::library_session().osc_mhz),
              1);
    EXPECT_EQ(port_speed(), 250000u);
    EXPECT_EQ(peer.receive(4), "\xff\xff\xff");
}

TEST_F(SerialTransport, SkippedResetCoversOnlyTheNextClose) {
    korrin::library_session().link.wiring.hwconfig = 2;
    ASSERT_EQ(korrin::library_session().link.open(peer.slave_path.c_str(), ""), 1);
    korrin::library_session().link.skip_close_reset();
    seen.clear();
    korrin::library_session().link.close();
    EXPECT_EQ(seen, events{});

    korrin::library_session().link.skip_close_reset();
    ASSERT_EQ(korrin::library_session().link.open(peer.slave_path.c_str(), ""),
              1); // open clears the request
    seen.clear();
    korrin::library_session().link.close();
    EXPECT_EQ(seen.size(), 11u);
}

TEST_F(SerialTransport, CloseOfAClosedPortOnlyLogsItsResetSequence) {
    korrin::library_session().link.wiring.hwconfig = 1;
    korrin::library_session().link.close();
    EXPECT_EQ(seen, (events{"wait 9", "wait 300"}));
    EXPECT_EQ(log_text(), "debug> RST asserted (DTR TTL = 0)\n"
                          "debug> ISP unasserted (RTS TTL = 1)\n"
                          "debug> RST unasserted (DTR TTL = 1)\n"
                          "debug> Comport already closed - ignoring close request\n");
    EXPECT_EQ(korrin::library_session().link.rst_line_level, 1);
}

TEST_F(SerialTransport, Hwconfig5RefusesLinesSilently) {
    open_port();
    korrin::library_session().link.wiring.hwconfig = 5;
    EXPECT_EQ(korrin::library_session().link.set_line(0, 0), 0);
    EXPECT_EQ(assert_rst(korrin::library_session().link), 0);
    EXPECT_EQ(assert_isp(korrin::library_session().link), 0);
    EXPECT_EQ(korrin::library_session().link.rst_line_level, 1);
    EXPECT_EQ(korrin::library_session().link.isp_line_level, 1);
    EXPECT_EQ(seen, events{});
    EXPECT_EQ(log_text(), "");
}

TEST_F(SerialTransport, BreakIsHeldFor266Ms) {
    open_port();
    korrin::library_session().link.send_break();
    EXPECT_EQ(seen, (events{"break on", "wait 266", "break off"}));
    EXPECT_EQ(log_text(), "debug> Break condition transmitted\n");
}

TEST_F(SerialTransport, OpenFailuresNameThePortAndLeaveTheLibraryUsable) {
    intptr_t holder = invalid_serial_handle;
    serial_port_record holder_record;
    ASSERT_EQ(serial_port_open(peer.slave_path.c_str(), holder, holder_record), 0);
    const std::string regular = (dir.path / "plain-file").string();
    std::ofstream(regular) << "x";
    const std::string missing = (dir.path / "no-such-port").string();
    const struct {
        const char* name;
        std::string shown;
    } cases[] = {
        {missing.c_str(), missing},
        {regular.c_str(), regular},
        {"null", "null"},
        {peer.slave_path.c_str(), peer.slave_path}, // busy
        {"", ""},
        {nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        forget();
        EXPECT_EQ(korrin::library_session().link.open(c.name, ""), 0);
        EXPECT_EQ(korrin::library_session().link.last_error_text(), "Failed to open " + c.shown);
        EXPECT_EQ(log_text(), "debug> failed to open " + c.shown + "\n");
        EXPECT_EQ(korrin::library_session().link.is_open(), 0);
        EXPECT_EQ(korrin::library_session().link.native_handle(), -1);
    }
    serial_port_close(holder, holder_record);

    forget();
    ASSERT_EQ(korrin::library_session().link.open(peer.slave_name().c_str(), ""), 1);
    EXPECT_STREQ(korrin::library_session().link.last_error_text(), "");
    EXPECT_EQ(korrin::library_session().link.is_open(), 1);
    EXPECT_EQ(korrin::library_session().link.native_handle(),
              korrin::library_session().link.port_handle);
    // A pseudo-terminal has no serial settings: the port says so and opens all the same.
    EXPECT_EQ(log_text(), "debug> low latency flag not set on " + peer.slave_name() +
                              ": Inappropriate ioctl for device\ndebug> opened com " +
                              peer.slave_name() + "\n");
    EXPECT_EQ(seen, events{"break off"});
}

TEST_F(SerialTransport, OpenClosesThePreviousPortAndEmptiesTheStore) {
    open_port();
    korrin::library_session().link.unread_byte('Z');
    korrin::library_session().link.skip_close_reset();
    ASSERT_EQ(korrin::library_session().link.open(peer.slave_path.c_str(), ""), 1);
    EXPECT_EQ(korrin::library_session().link.pushback.top, 0);
    EXPECT_FALSE(korrin::serial_state_of(korrin::library_session().link).skip_close_reset);
    EXPECT_EQ(log_text(), "debug> Comport closed\ndebug> low latency flag not set on " +
                              peer.slave_path + ": Inappropriate ioctl for device\n" +
                              "debug> opened com " + peer.slave_path + "\n");

    forget();
    korrin::library_session().link.close();
    EXPECT_EQ(korrin::library_session().link.is_open(), 0);
    EXPECT_EQ(korrin::serial_state_of(korrin::library_session().link).cancel_event, -1);
    korrin::library_session().link.close();
    EXPECT_EQ(log_text(), "debug> Comport closed\n"
                          "debug> Comport already closed - ignoring close request\n");
}

TEST_F(SerialTransport, SetupFailuresGiveTheirTexts) {
    EXPECT_EQ(korrin::library_session().link.configure(
                  115200, 1, korrin::device_of(korrin::library_session().target),
                  korrin::library_session().osc_mhz),
              0);
    EXPECT_STREQ(korrin::library_session().link.last_error_text(),
                 "GetCommProperties error: Bad file descriptor");
    EXPECT_EQ(korrin::library_session().link.set_baud_rate(9600), 0);
    EXPECT_STREQ(korrin::library_session().link.last_error_text(),
                 "GetCommState failed: Bad file descriptor");
    EXPECT_EQ(log_text(), "debug> GetCommProperties error\n"
                          "debug> Bad file descriptor\n"
                          "debug> GetCommState failed\n"
                          "debug> Bad file descriptor\n");

    open_port();
    EXPECT_EQ(korrin::library_session().link.configure(
                  0, 0, korrin::device_of(korrin::library_session().target),
                  korrin::library_session().osc_mhz),
              0);
    EXPECT_STREQ(korrin::library_session().link.last_error_text(), "SetCommState failed");
    EXPECT_EQ(korrin::library_session().link.set_baud_rate(-1), 0);
    EXPECT_STREQ(korrin::library_session().link.last_error_text(), "SetCommState failed");
    EXPECT_EQ(port_speed(), 115200u);
}

TEST_F(SerialTransport, SetBaudRateKeepsTheRestAndFlushes) {
    open_port();
    korrin::library_session().link.unread_byte('Z');
    peer.send("old");
    ASSERT_TRUE(korrin_test::bytes_waiting(
        static_cast<int>(korrin::library_session().link.port_handle), 3));
    ASSERT_EQ(korrin::library_session().link.set_baud_rate(38400), 1);
    EXPECT_EQ(port_speed(), 38400u);
    // Neither line moves: on the wirings that use them, RST or ISP would.
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(log_text(), "debug> attempting to use baudrate 38400\n"
                          "debug> COM Port RX flushed\n"
                          "debug> COM Port TX flushed\n");
    ASSERT_EQ(korrin::library_session().link.set_timeouts(30, 30), 1);
    uint8_t byte = 0;
    int got = -1;
    EXPECT_EQ(korrin::library_session().link.read_some(&byte, 1, &got), 1);
    EXPECT_EQ(got, 0);
}

TEST_F(SerialTransport, ExactReadTakesTheStoreFirstThenThePort) {
    open_port();
    korrin::library_session().link.unread_byte('A');
    korrin::library_session().link.unread_byte('B');
    peer.send("cdeX");
    uint8_t buf[8] = {};
    ASSERT_EQ(korrin::library_session().link.read_exact(buf, 5, 0), 1);
    EXPECT_EQ(std::string(buf, buf + 5), "BAcde");
    ASSERT_EQ(korrin::library_session().link.set_timeouts(50, 50), 1);
    int got = 0;
    ASSERT_EQ(korrin::library_session().link.read_some(buf, 8, &got),
              1); // the port kept what was not asked for
    EXPECT_EQ(std::string(buf, buf + got), "X");
    korrin::library_session().link.unread_byte('q');
    ASSERT_EQ(korrin::library_session().link.read_exact(buf, 1, 0),
              1); // from the store alone: not logged
    EXPECT_EQ(log_text(), "rx> BAcde\nrx> X\n");
}

TEST_F(SerialTransport, ReadsEndedByTheReadTimeout) {
    open_port();
    ASSERT_EQ(korrin::library_session().link.set_timeouts(50, 50), 1);
    uint8_t buf[8] = {};
    const struct {
        const char* sent;
        int quiet;
        const char* log;
    } cases[] = {
        {"ab", 0,
         "debug> ReadFile - not enough or too many bytes read\n"
         "debug> wanted 5 bytes, read 2 bytes\n"
         "rx> ab\n"},
        {"ab", 1,
         "debug> ReadFile - not enough or too many bytes read\n"
         "debug> wanted 5 bytes, read 2 bytes\n"},
        {"", 0,
         "debug> ReadFile - not enough or too many bytes read\n"
         "debug> wanted 5 bytes, read 0 bytes\n"
         "rx> \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        forget();
        peer.send(c.sent);
        EXPECT_EQ(korrin::library_session().link.read_exact(buf, 5, c.quiet), 0);
        EXPECT_EQ(log_text(), c.log);
        EXPECT_STREQ(korrin::library_session().link.last_error_text(), "");
    }

    forget();
    int got = -1;
    EXPECT_EQ(korrin::library_session().link.read_some(buf, 5, &got), 1);
    EXPECT_EQ(got, 0);
    korrin::library_session().link.unread_byte('A');
    peer.send("bc");
    EXPECT_EQ(korrin::library_session().link.read_some(buf, 5, &got), 1);
    EXPECT_EQ(std::string(buf, buf + got), "Abc");
    EXPECT_EQ(log_text(), "rx> \nrx> Abc\n");
}

TEST_F(SerialTransport, TimeoutsInForceAfterEachUse) {
    open_port();
    kr_set_timeouts(5, 20);
    const struct {
        int (*use)();
        int read_ms;
        int write_ms;
        const char* log;
    } cases[] = {
        {[] { return korrin::library_session().link.use_short_timeouts(); }, 5000, 5000,
         "debug> timeouts set to short\n"},
        {[] { return korrin::library_session().link.set_timeouts(0, 0); }, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        forget();
        EXPECT_EQ(c.use(), 1);
        int read_ms = -1, write_ms = -1;
        korrin::library_session().link.get_timeouts(&read_ms, &write_ms);
        EXPECT_EQ(read_ms, c.read_ms);
        EXPECT_EQ(write_ms, c.write_ms);
        EXPECT_EQ(log_text(), c.log);
    }

    // With both at 0 a read waits for every byte.
    std::thread sender([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        peer.send("late");
    });
    uint8_t buf[4] = {};
    EXPECT_EQ(korrin::library_session().link.read_exact(buf, 4, 1), 1);
    sender.join();

    korrin::library_session().link.set_short_timeout(6000); // an open port takes it at once
    int read_ms = -1, write_ms = -1;
    korrin::library_session().link.get_timeouts(&read_ms, &write_ms);
    EXPECT_EQ(read_ms, 6000);
    EXPECT_EQ(write_ms, 6000);
}

// Cancels from a second thread again and again until the read on this thread has ended: a
// cancel that comes before the read waits is lost, as the reads reset the event when they start.
struct canceller {
    std::atomic<bool> done{false};
    std::thread thread{[this] {
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            korrin::library_session().link.cancel_receive();
        }
    }};
    ~canceller() {
        done = true;
        thread.join();
    }
};

TEST_F(SerialTransport, CancelEndsAWaitingReadAndIsLostWhenNoneWaits) {
    open_port();
    ASSERT_EQ(korrin::library_session().link.set_timeouts(0, 0), 1);
    uint8_t buf[8] = {};
    int got = -1;
    {
        canceller cancel;
        EXPECT_EQ(korrin::library_session().link.read_some(buf, 8, &got), 0);
    }
    {
        canceller cancel;
        EXPECT_EQ(korrin::library_session().link.read_exact(buf, 8, 0), 0);
    }
    EXPECT_EQ(log_text(), "debug> Receive cancelled\ndebug> Receive cancelled\n");

    EXPECT_EQ(korrin::library_session().link.cancel_receive(), 1);
    peer.send("z");
    EXPECT_EQ(korrin::library_session().link.read_exact(buf, 1, 1), 1);
}

TEST_F(SerialTransport, CancelledReadSomeCountsWhatCame) {
    open_port();
    ASSERT_EQ(korrin::library_session().link.set_timeouts(0, 0), 1);
    korrin::library_session().link.unread_byte('A');
    peer.send("b");
    ASSERT_TRUE(korrin_test::bytes_waiting(
        static_cast<int>(korrin::library_session().link.port_handle), 1));
    uint8_t buf[8] = {};
    int got = -1;
    {
        canceller cancel;
        EXPECT_EQ(korrin::library_session().link.read_some(buf, 8, &got), 0);
    }
    EXPECT_EQ(std::string(buf, buf + got), "Ab");
}

TEST_F(SerialTransport, WritesAreLoggedWholeOrAsFarAsTheyGot) {
    open_port();
    const uint8_t command[] = {'?', '\r'};
    ASSERT_EQ(korrin::library_session().link.write_bytes(command, 2), 1);
    EXPECT_EQ(peer.receive(3), "?\r");
    EXPECT_EQ(log_text(), "tx> ?\\0d\n");

    ASSERT_EQ(korrin::library_session().link.set_timeouts(50, 50), 1);
    forget();
    const std::vector<uint8_t> lots(1 << 20, 'U');
    EXPECT_EQ(
        korrin::library_session().link.write_bytes(lots.data(), static_cast<int>(lots.size())), 0);
    const std::string log = log_text();
    const std::string head = "debug> WriteFile - not enough or too many bytes written\n"
                             "debug> wanted to write 1048576 bytes, written ";
    EXPECT_EQ(log.substr(0, head.size()), head);
    EXPECT_NE(log.find(" bytes\ntx> UUU"), std::string::npos);
}

TEST_F(SerialTransport, GonePeerFailsReadsAndWrites) {
    open_port();
    peer.hang_up();
    uint8_t buf[4] = {};
    int got = -1;
    EXPECT_EQ(korrin::library_session().link.read_exact(buf, 4, 0), 0);
    EXPECT_STREQ(korrin::library_session().link.last_error_text(),
                 "Readfile error (3) - Input/output error (00000005)");
    EXPECT_EQ(korrin::library_session().link.read_some(buf, 4, &got), 0);
    EXPECT_STREQ(korrin::library_session().link.last_error_text(),
                 "Readfile error (1) - Input/output error (00000005)");
    EXPECT_EQ(got, 0);
    EXPECT_EQ(korrin::library_session().link.write_bytes(buf, 1), 0);
    EXPECT_STREQ(korrin::library_session().link.last_error_text(), "WriteFile error");
    EXPECT_EQ(log_text(), "debug> Readfile error (3) - Input/output error (00000005)\n"
                          "debug> Readfile error (1) - Input/output error (00000005)\n"
                          "debug> WriteFile error\n");
}

TEST_F(SerialTransport, FlushEmptiesTheStoreAndThePort) {
    open_port();
    korrin::library_session().link.unread_byte('Z');
    peer.send("stale");
    ASSERT_TRUE(korrin_test::bytes_waiting(
        static_cast<int>(korrin::library_session().link.port_handle), 5));
    EXPECT_EQ(korrin::library_session().link.flush(1), 1);
    EXPECT_EQ(korrin::library_session().link.pushback.top, 1);
    EXPECT_EQ(korrin::library_session().link.flush(0), 1);
    EXPECT_EQ(korrin::library_session().link.pushback.top, 0);
    EXPECT_EQ(korrin::library_session().link.flush(3), 0);
    EXPECT_EQ(log_text(), "debug> COM Port TX flushed\ndebug> COM Port RX flushed\n");
    peer.send("new");
    uint8_t buf[3] = {};
    ASSERT_EQ(korrin::library_session().link.read_exact(buf, 3, 1), 1);
    EXPECT_EQ(std::string(buf, buf + 3), "new");
}

// The port is read ahead of the reads: what came beyond a request waits in the transport, goes
// out in order after the push-back store, to reads of either kind, and a receive flush drops it.
TEST_F(SerialTransport, BytesReadAheadKeepTheirOrderUntilAReceiveFlush) {
    open_port();
    peer.send("abcdefgh");
    ASSERT_TRUE(korrin_test::bytes_waiting(
        static_cast<int>(korrin::library_session().link.port_handle), 8));
    uint8_t buf[8] = {};
    ASSERT_EQ(korrin::library_session().link.read_exact(buf, 1, 0), 1);
    EXPECT_EQ(buf[0], 'a');
    EXPECT_FALSE(korrin_test::bytes_waiting(
        static_cast<int>(korrin::library_session().link.port_handle), 1));

    korrin::library_session().link.unread_byte('Z');
    ASSERT_EQ(korrin::library_session().link.read_exact(buf, 3, 0), 1);
    EXPECT_EQ(std::string(buf, buf + 3), "Zbc");
    EXPECT_EQ(korrin::library_session().link.flush(1),
              1); // the transmit side only: nothing received is lost
    ASSERT_EQ(korrin::library_session().link.set_timeouts(50, 50), 1);
    int got = 0;
    ASSERT_EQ(korrin::library_session().link.read_some(buf, 8, &got), 1);
    EXPECT_EQ(std::string(buf, buf + got), "defgh");
    EXPECT_EQ(log_text(), "rx> a\nrx> Zbc\ndebug> COM Port TX flushed\nrx> defgh\n");

    peer.send("stale");
    ASSERT_TRUE(korrin_test::bytes_waiting(
        static_cast<int>(korrin::library_session().link.port_handle), 5));
    ASSERT_EQ(korrin::library_session().link.read_exact(buf, 1, 1), 1);
    EXPECT_EQ(korrin::library_session().link.flush(0), 1);
    peer.send("new");
    ASSERT_EQ(korrin::library_session().link.read_exact(buf, 3, 1), 1);
    EXPECT_EQ(std::string(buf, buf + 3), "new");

    // A new port starts empty as well.
    peer.send("old");
    ASSERT_EQ(korrin::library_session().link.read_exact(buf, 1, 1), 1);
    pty_peer other;
    ASSERT_EQ(korrin::library_session().link.open(other.slave_path.c_str(), ""), 1);
    ASSERT_EQ(korrin::library_session().link.configure(
                  115200, 0, korrin::device_of(korrin::library_session().target),
                  korrin::library_session().osc_mhz),
              1);
    other.send("x");
    ASSERT_EQ(korrin::library_session().link.read_exact(buf, 1, 1), 1);
    EXPECT_EQ(buf[0], 'x');
}

} // namespace
} // namespace korrin
