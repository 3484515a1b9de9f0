// The Linux serial-port layer over real pseudo-terminals: the test holds the master side, the
// layer opens the slave side as its port.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/log_reader.h"
#include "../support/pty_peer.h"
#include "platform/linux/termios2.h"
#include "platform/serial_port.h"

namespace korrin {
namespace {

using korrin_test::pty_peer;
using korrin_test::scratch_dir;

std::string text_of(serial_error error) {
    std::array<char, 256> text{};
    serial_error_text(error, text);
    return text.data();
}

uint32_t output_speed(intptr_t port) {
    termios2_speeds speeds{};
    EXPECT_EQ(termios2_read_speeds(static_cast<int>(port), speeds), 0);
    EXPECT_EQ(speeds.input, speeds.output);
    return speeds.output;
}

bool bytes_waiting(intptr_t port, size_t count) {
    return korrin_test::bytes_waiting(static_cast<int>(port), count);
}

TEST(SerialPortOpen, FailuresNameTheReason) {
    scratch_dir dir;
    const std::string regular = (dir.path / "not-a-port").string();
    std::ofstream(regular) << "x";
    const struct {
        const char* name;
        serial_error error;
    } cases[] = {
        {"", ENOENT},
        {"/dev/korrin-no-such-port", ENOENT},
        {"korrin-no-such-port", ENOENT},
        {regular.c_str(), ENOTTY},
        {"/dev/null", ENOTTY},
        {"null", ENOTTY},
        {nullptr, EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        intptr_t port = 42;
        serial_port_record port_record;
        EXPECT_EQ(serial_port_open(c.name, port, port_record), c.error);
        EXPECT_EQ(port, invalid_serial_handle);
    }
    EXPECT_EQ(text_of(ENOENT), "No such file or directory");
}

TEST(SerialPortOpen, ByPathOrNameAndOneAtATime) {
    pty_peer peer;
    intptr_t first = invalid_serial_handle;
    serial_port_record first_record;
    ASSERT_EQ(serial_port_open(peer.slave_path.c_str(), first, first_record), 0);
    intptr_t second = 42;
    serial_port_record second_record;
    EXPECT_EQ(serial_port_open(peer.slave_name().c_str(), second, second_record),
              static_cast<serial_error>(EBUSY));
    EXPECT_EQ(second, invalid_serial_handle);
    EXPECT_EQ(serial_port_open(peer.slave_path.c_str(), second, second_record),
              static_cast<serial_error>(EBUSY));

    serial_port_close(first, first_record);
    ASSERT_EQ(serial_port_open(peer.slave_name().c_str(), second, second_record), 0);
    serial_port_close(second, second_record);
    serial_port_record unused_record;
    serial_port_close(invalid_serial_handle, unused_record); // ignored
}

TEST(SerialErrorText, CutToFitAndEmptySpanUntouched) {
    std::array<char, 8> small{};
    serial_error_text(ENOENT, small);
    EXPECT_STREQ(small.data(), "No such");
    serial_error_text(ENOENT, std::span<char>());
}

class PortOverPty : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(serial_port_open(peer.slave_path.c_str(), port, port_record), 0);
        ASSERT_EQ(serial_port_configure(port, 115200, false).error, 0u);
        ASSERT_EQ(cancel_event_create(cancel), 0u);
    }
    void TearDown() override {
        serial_port_close(port, port_record);
        cancel_event_close(cancel);
    }

    serial_transfer read_into(std::string& text, size_t count, uint32_t timeout_ms) {
        std::vector<uint8_t> buf(count);
        const serial_transfer result = serial_port_read(port, cancel, buf, timeout_ms);
        text.assign(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(result.count));
        return result;
    }

    serial_transfer write_text(std::string_view text, uint32_t timeout_ms = 1000) {
        return serial_port_write(port, {reinterpret_cast<const uint8_t*>(text.data()), text.size()},
                                 timeout_ms);
    }

    pty_peer peer;
    intptr_t port = invalid_serial_handle;
    serial_port_record port_record;
    intptr_t cancel = invalid_serial_handle;
};

TEST_F(PortOverPty, AnyRateStandardOrNot) {
    for (int32_t rate : {9600, 115200, 460800, 250000, 12345, 3000000}) {
        SCOPED_TRACE(rate);
        ASSERT_EQ(serial_port_configure(port, rate, false).error, 0u);
        EXPECT_EQ(output_speed(port), static_cast<uint32_t>(rate));
    }
    ASSERT_EQ(serial_port_set_baud_rate(port, 57600, false, false).error, 0u);
    EXPECT_EQ(output_speed(port), 57600u);
    ASSERT_EQ(serial_port_set_baud_rate(port, 76543, false, false).error, 0u);
    EXPECT_EQ(output_speed(port), 76543u);

    for (int32_t rate : {0, -9600}) {
        EXPECT_EQ(serial_port_configure(port, rate, true).error, static_cast<serial_error>(EINVAL));
        EXPECT_EQ(serial_port_set_baud_rate(port, rate, false, false).error, static_cast<serial_error>(EINVAL));
    }
    EXPECT_EQ(output_speed(port), 76543u);
}

TEST(SerialPortSetup, FailsOnWhatIsNoOpenTerminal) {
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(null_fd, 0);
    const struct {
        intptr_t port;
        serial_error error;
    } cases[] = {{null_fd, ENOTTY}, {invalid_serial_handle, EBADF}, {1L << 40, EBADF}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        const serial_setup_result configured = serial_port_configure(c.port, 9600, false);
        EXPECT_EQ(configured.error, c.error);
        EXPECT_TRUE(configured.failed_reading);
        EXPECT_EQ(serial_port_set_baud_rate(c.port, 9600, false, false).error, c.error);
        uint32_t tx = 1, rx = 1;
        EXPECT_EQ(serial_port_queue_limits(c.port, tx, rx), c.error);
        EXPECT_EQ(serial_port_set_buffer_sizes(c.port, 16384, 16384), c.error);
        EXPECT_NE(serial_port_purge(c.port, serial_queue::receive), 0u);
    }
    close(null_fd);
}

TEST_F(PortOverPty, NoQueueLimitsAndAnySizeAccepted) {
    uint32_t tx = 1, rx = 1;
    EXPECT_EQ(serial_port_queue_limits(port, tx, rx), 0u);
    EXPECT_EQ(tx, 0u);
    EXPECT_EQ(rx, 0u);
    EXPECT_EQ(serial_port_set_buffer_sizes(port, 16384, 16384), 0u);
}

TEST_F(PortOverPty, RawInBothDirections) {
    std::string every_byte;
    for (int b = 0; b < 256; ++b)
        every_byte.push_back(static_cast<char>(b));
    peer.send(every_byte);
    std::string got;
    EXPECT_EQ(read_into(got, 256, 2000).status, serial_status::done);
    EXPECT_EQ(got, every_byte);

    const std::string line = "?\r\nSynchronized\n\x03\x1a\xff";
    const serial_transfer sent = write_text(line);
    EXPECT_EQ(sent.status, serial_status::done);
    EXPECT_EQ(sent.count, line.size());
    EXPECT_EQ(peer.receive(line.size() + 1), line);
}

TEST_F(PortOverPty, ReadEndsByCountTimeoutOrCancel) {
    const struct {
        const char* title;
        std::string waiting; // already in the port when the read starts
        bool cancelled;      // cancel signalled before the read
        size_t requested;
        uint32_t timeout_ms;
        serial_status status;
        std::string delivered;
    } cases[] = {
        {"all there", "hello", false, 5, 1000, serial_status::done, "hello"},
        {"more there than asked", "hello", false, 3, 1000, serial_status::done, "hel"},
        {"partial, timed out", "he", false, 5, 50, serial_status::timed_out, "he"},
        {"nothing, timed out", "", false, 3, 20, serial_status::timed_out, ""},
        {"waiting bytes beat cancel", "abc", true, 3, 0, serial_status::done, "abc"},
        {"cancel after what waits", "ab", true, 5, 0, serial_status::cancelled, "ab"},
        {"cancel with nothing", "", true, 4, 1000, serial_status::cancelled, ""},
        {"empty request", "", true, 0, 0, serial_status::done, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        ASSERT_EQ(serial_port_purge(port, serial_queue::receive), 0u);
        ASSERT_EQ(cancel_event_reset(cancel), 0u);
        if (!c.waiting.empty()) {
            peer.send(c.waiting);
            ASSERT_TRUE(bytes_waiting(port, c.waiting.size()));
        }
        if (c.cancelled) {
            ASSERT_EQ(cancel_event_signal(cancel), 0u);
        }
        std::string got;
        const serial_transfer result = read_into(got, c.requested, c.timeout_ms);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.error, 0u);
        EXPECT_EQ(got, c.delivered);
    }
}

// Reading ahead: the read may take more than it must, but never holds back what was asked for
// beyond the time the announced bytes need on the line.
class ReadAheadOverPty : public PortOverPty {
protected:
    serial_transfer read_ahead(std::string& text, size_t capacity, size_t wanted, size_t expected,
                               uint32_t byte_time_ns, uint32_t timeout_ms) {
        std::vector<uint8_t> buf(capacity);
        const serial_transfer result =
            serial_port_read_ahead(port, cancel, buf, wanted, expected, byte_time_ns, timeout_ms);
        text.assign(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(result.count));
        return result;
    }

    // The bytes of text one at a time, gap apart, as a line delivers them.
    std::thread send_paced(std::string text, std::chrono::microseconds gap) {
        return std::thread([this, text, gap] {
            for (const char c : text) {
                peer.send(std::string(1, c));
                std::this_thread::sleep_for(gap);
            }
        });
    }
};

TEST_F(ReadAheadOverPty, TakesWhatHasComeBeyondTheWantedBytes) {
    const struct {
        const char* title;
        std::string waiting;
        size_t capacity, wanted;
        uint32_t timeout_ms;
        serial_status status;
        std::string delivered;
    } cases[] = {
        {"everything that came", "hello world", 64, 1, 1000, serial_status::done, "hello world"},
        {"no more than fits", "hello world", 5, 1, 1000, serial_status::done, "hello"},
        {"wanted more than came", "abc", 64, 5, 30, serial_status::timed_out, "abc"},
        {"wanted is cut to the buffer", "abcdef", 4, 10, 1000, serial_status::done, "abcd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        ASSERT_EQ(serial_port_purge(port, serial_queue::receive), 0u);
        peer.send(c.waiting);
        ASSERT_TRUE(bytes_waiting(port, c.waiting.size()));
        std::string got;
        const serial_transfer result =
            read_ahead(got, c.capacity, c.wanted, c.wanted, 0, c.timeout_ms);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(got, c.delivered);
    }
}

TEST_F(ReadAheadOverPty, AnnouncedBytesComeInOnePiece) {
    // Without the announcement the read ends with the first byte; with it, it lets the line
    // bring the rest (all but the last byte or two, which poll catches) before it returns.
    const std::string line = "W 268435456 512\r\n" + std::string(40, 'M');
    std::thread sender = send_paced(line, std::chrono::microseconds(500));
    std::string got;
    const serial_transfer result = read_ahead(got, 4096, 1, line.size(), 500'000, 2000);
    sender.join();
    EXPECT_EQ(result.status, serial_status::done);
    EXPECT_GE(got.size(), 10u); // most of it; how much depends on how punctual the sender is
    EXPECT_EQ(got, line.substr(0, got.size()));

    ASSERT_EQ(serial_port_purge(port, serial_queue::receive), 0u);
    std::thread unannounced = send_paced("abcdef", std::chrono::milliseconds(20));
    const serial_transfer plain = read_ahead(got, 4096, 1, 1, 500'000, 2000);
    unannounced.join();
    EXPECT_EQ(plain.status, serial_status::done);
    EXPECT_LT(got.size(), 3u);
}

TEST_F(ReadAheadOverPty, AStreamThatStopsOrACancelEndsTheWait) {
    // Two bytes of an announced 100 at 1 ms each, no time-out: the read returns what came once
    // the rest has had its time on the line, instead of waiting for bytes that never come.
    peer.send("ab");
    ASSERT_TRUE(bytes_waiting(port, 2));
    std::string got;
    serial_transfer result = read_ahead(got, 4096, 1, 100, 1'000'000, 0);
    EXPECT_EQ(result.status, serial_status::done);
    EXPECT_EQ(got, "ab");

    // A cancel ends that wait at once (here it would last almost a second); the bytes that came
    // are delivered with it.
    peer.send("x");
    ASSERT_TRUE(bytes_waiting(port, 1));
    std::thread canceller([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        cancel_event_signal(cancel);
    });
    const auto started = std::chrono::steady_clock::now();
    result = read_ahead(got, 4096, 2, 100, 10'000'000, 0);
    const auto waited = std::chrono::steady_clock::now() - started;
    canceller.join();
    EXPECT_EQ(result.status, serial_status::cancelled);
    EXPECT_EQ(got, "x");
    EXPECT_LT(waited, std::chrono::milliseconds(600));
}

TEST_F(PortOverPty, ZeroTimeoutWaitsForEveryByte) {
    std::thread sender([this] {
        for (const char* piece : {"ab", "cd", "ef"}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            peer.send(piece);
        }
    });
    std::string got;
    const serial_transfer result = read_into(got, 6, 0);
    sender.join();
    EXPECT_EQ(result.status, serial_status::done);
    EXPECT_EQ(got, "abcdef");
}

TEST_F(PortOverPty, CancelFromAnotherThreadEndsAWaitingRead) {
    peer.send("x");
    std::thread canceller([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        cancel_event_signal(cancel);
    });
    std::string got;
    const serial_transfer result = read_into(got, 10, 0);
    canceller.join();
    EXPECT_EQ(result.status, serial_status::cancelled);
    EXPECT_EQ(got, "x");

    // Manual reset: the event ends every read until it is reset; bytes not taken stay.
    peer.send("yz");
    ASSERT_TRUE(bytes_waiting(port, 2));
    EXPECT_EQ(read_into(got, 5, 0).status, serial_status::cancelled);
    EXPECT_EQ(got, "yz");
    EXPECT_EQ(cancel_event_signal(cancel), 0u); // a second signal is the same as one
    EXPECT_EQ(read_into(got, 1, 0).status, serial_status::cancelled);
    ASSERT_EQ(cancel_event_reset(cancel), 0u);
    EXPECT_EQ(read_into(got, 1, 20).status, serial_status::timed_out);
}

TEST_F(PortOverPty, ReadWithoutCancelEventStillTimesOut) {
    std::vector<uint8_t> buf(2);
    EXPECT_EQ(serial_port_read(port, invalid_serial_handle, buf, 20).status,
              serial_status::timed_out);
}

TEST_F(PortOverPty, ReceivePurgeDropsWhatHasCome) {
    peer.send("stale");
    ASSERT_TRUE(bytes_waiting(port, 5));
    EXPECT_EQ(serial_port_purge(port, serial_queue::receive), 0u);
    EXPECT_EQ(serial_port_purge(port, serial_queue::transmit), 0u);
    peer.send("new");
    std::string got;
    EXPECT_EQ(read_into(got, 3, 1000).status, serial_status::done);
    EXPECT_EQ(got, "new");
}

TEST_F(PortOverPty, WriteTimesOutWhenThePeerStopsReading) {
    const std::string lots(4 << 20, 'U');
    const serial_transfer sent = write_text(lots, 50);
    EXPECT_EQ(sent.status, serial_status::timed_out);
    EXPECT_GT(sent.count, 0u);
    EXPECT_LT(sent.count, lots.size());
}

TEST_F(PortOverPty, PeerGoneFailsReadsAndWrites) {
    peer.hang_up();
    std::string got;
    const serial_transfer read = read_into(got, 4, 1000);
    EXPECT_EQ(read.status, serial_status::failed);
    EXPECT_EQ(read.error, static_cast<serial_error>(EIO));
    const serial_transfer written = write_text("x");
    EXPECT_EQ(written.status, serial_status::failed);
    EXPECT_EQ(written.error, static_cast<serial_error>(EIO));
}

TEST_F(PortOverPty, PeerGoneDuringAWaitingRead) {
    std::thread unplug([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        peer.hang_up();
    });
    std::string got;
    const serial_transfer read = read_into(got, 4, 0);
    unplug.join();
    EXPECT_EQ(read.status, serial_status::failed);
    EXPECT_EQ(read.error, static_cast<serial_error>(EIO));
}

TEST(SerialPortIo, InvalidHandleFails) {
    std::vector<uint8_t> buf(1);
    const serial_transfer read =
        serial_port_read(invalid_serial_handle, invalid_serial_handle, buf, 10);
    EXPECT_EQ(read.status, serial_status::failed);
    EXPECT_EQ(read.error, static_cast<serial_error>(EBADF));
    const serial_transfer written = serial_port_write(invalid_serial_handle, buf, 10);
    EXPECT_EQ(written.status, serial_status::failed);
    EXPECT_EQ(written.error, static_cast<serial_error>(EBADF));
}

std::vector<serial_line_action> seen_actions;
serial_error recording_writer(intptr_t, serial_line_action action) {
    seen_actions.push_back(action);
    return 0;
}

TEST_F(PortOverPty, EveryLineWriteGoesThroughTheWriter) {
    // Without a writer of its own a pseudo-terminal shows that it has no modem lines.
    EXPECT_EQ(serial_port_set_dtr(port, true), static_cast<serial_error>(ENOTTY));
    EXPECT_EQ(serial_port_set_rts(port, false), static_cast<serial_error>(ENOTTY));
    EXPECT_EQ(serial_port_set_break(port, true), 0u);
    EXPECT_EQ(serial_port_set_break(port, false), 0u);

    seen_actions.clear();
    const serial_line_writer system_writer = set_serial_line_writer(recording_writer);
    ASSERT_EQ(serial_port_configure(port, 9600, true).error, 0u);
    ASSERT_EQ(serial_port_configure(port, 9600, false).error, 0u);
    ASSERT_EQ(serial_port_set_baud_rate(port, 19200, false, false).error, 0u);
    serial_port_set_rts(port, false);
    serial_port_set_dtr(port, false);
    serial_port_set_break(port, true);
    serial_port_set_break(port, false);
    serial_port_set_rts(port, true);
    EXPECT_EQ(set_serial_line_writer(nullptr), recording_writer);
    EXPECT_EQ(system_writer(port, serial_line_action::dtr_on), static_cast<serial_error>(ENOTTY));

    using a = serial_line_action;
    EXPECT_EQ(seen_actions,
              (std::vector<serial_line_action>{a::dtr_on, a::rts_on, a::rts_off, a::dtr_off,
                                               a::break_on, a::break_off, a::rts_on}));
}

} // namespace
} // namespace korrin
