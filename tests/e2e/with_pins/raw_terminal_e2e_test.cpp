// The raw terminal to korrin-sim's user application: the port set-up that releases the lines
// starts the application, which greets with a banner and echoes what it receives.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "app_support.h"

namespace korrin_e2e {
namespace {

class RawTerminal : public application_session {
protected:
    std::string receive(size_t count, int expected_status = 1) {
        std::vector<uint8_t> buffer(count + 1, 0);
        uint32_t received = 12345;
        kr_status_record* record =
            kr_raw_receive(buffer.data(), static_cast<int>(count), &received);
        EXPECT_EQ(record->status, expected_status) << record->message;
        EXPECT_LE(received, count);
        return std::string(buffer.begin(), buffer.begin() + std::min<uint32_t>(received, count));
    }
};

TEST_F(RawTerminal, TalksToTheApplication) {
    start_sim();
    kr_status_record* record = kr_raw_connect(sim->pty().c_str(), app_baud, 1, 0, "");
    ASSERT_EQ(record->status, 1) << record->message;
    EXPECT_EQ(result_u32(record, 0), static_cast<uint32_t>(app_baud));
    EXPECT_FALSE(sim->wait_for_event({"\"app_start\""}).empty());
    // The application starts while the port is set up, so its banner may have gone with the
    // receive flush that ends the set-up. What came is delivered when the read time-out ends
    // the receive.
    const std::string greeting = receive(100);
    EXPECT_TRUE(greeting.empty() || greeting == app_banner) << greeting;

    const uint8_t hello[] = {'h', 'e', 'l', 'l', 'o'};
    ASSERT_EQ(kr_raw_transmit(hello, 5)->status, 1);
    EXPECT_EQ(receive(5), "hello");

    // Nothing more comes: the time-out ends the receive with nothing, and that is a success.
    EXPECT_EQ(receive(16), "");
    ASSERT_EQ(kr_raw_disconnect()->status, 1);
    EXPECT_TRUE(logged("debug> Raw connection started\n"));
    EXPECT_TRUE(logged("debug> Raw connection ended\n"));
    EXPECT_EQ(kr_raw_transmit(hello, 5)->status, -7);
}

TEST_F(RawTerminal, CancelFromASecondThreadEndsAWaitingReceive) {
    start_sim();
    ASSERT_EQ(kr_raw_connect(sim->pty().c_str(), app_baud, 1, 0, "")->status, 1);
    EXPECT_FALSE(sim->wait_for_event({"\"app_start\""}).empty());
    // Whatever is left of the banner goes first (the read time-out ends this receive), so that
    // the next receive has nothing to take and waits.
    receive(100);

    // A cancel made before the receive waits is lost, so the second thread cancels until the
    // receive has ended.
    std::atomic<bool> receive_ended{false};
    std::thread canceller([&receive_ended] {
        while (!receive_ended) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!receive_ended)
                kr_raw_cancelreceive();
        }
    });
    const auto began = std::chrono::steady_clock::now();
    uint8_t buffer[16];
    uint32_t received = 99;
    kr_status_record* record = kr_raw_receive(buffer, sizeof buffer, &received);
    const int status = record->status;
    const std::string message = record->message;
    receive_ended = true;
    canceller.join();

    EXPECT_EQ(status, -2);
    EXPECT_EQ(message, "Unable to communicate. (receive)");
    EXPECT_EQ(received, 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3)); // before 4 s
    EXPECT_TRUE(logged("debug> Receive cancelled\n"));

    // The port is still usable.
    const uint8_t again[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h',
                             'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p'};
    ASSERT_EQ(kr_raw_transmit(again, 16)->status, 1);
    const std::string echo = receive(16);
    EXPECT_EQ(echo.substr(echo.size() >= 16 ? echo.size() - 16 : 0), "abcdefghijklmnop");
}

// The lines stand as the line mode asks once the connect has returned: mode 4 holds the target
// in reset with ISP low; mode 2 pulls ISP low after the set-up has let the target out of reset,
// so the application it started keeps running (ISP counts only as reset ends).
TEST_F(RawTerminal, LineModesReachTheTarget) {
    start_sim();
    const struct {
        int line_mode;
        const char* rst_low;
        const char* isp_low;
        const char* state;
    } cases[] = {{4, "true", "true", "reset"}, {2, "false", "true", "application"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line_mode);
        ASSERT_EQ(kr_raw_connect(sim->pty().c_str(), app_baud, c.line_mode, 0, "")->status, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the pins travel apart
        const std::vector<std::string> pins = events_of_type(*sim, "pins");
        ASSERT_FALSE(pins.empty());
        EXPECT_EQ(field(pins.back(), "rst_low"), c.rst_low);
        EXPECT_EQ(field(pins.back(), "isp_low"), c.isp_low);
        const std::vector<std::string> states = events_of_type(*sim, "state");
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(field(states.back(), "state"), c.state);
        ASSERT_EQ(kr_raw_disconnect()->status, 1);
    }
}

} // namespace
} // namespace korrin_e2e
