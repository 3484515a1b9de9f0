// korrin-sim serving the USB probe's side on its socket, spoken to report by report as the
// simulated driver does: commands wait for an SWD configuration, the probe answers in data and
// text reports, and reports it cannot use are dropped and logged.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstdint>

#include "sim_test_support.h"

namespace korrin_test {
namespace {

using report = std::array<uint8_t, 64>;

class probe_client {
public:
    explicit probe_client(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        fd_ = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            ADD_FAILURE() << "no probe socket at " << path;
    }
    ~probe_client() { close(fd_); }

    void send_message(const void* data, size_t size) {
        EXPECT_EQ(::send(fd_, data, size, 0), static_cast<ssize_t>(size));
    }
    void send_report(uint8_t type, std::string_view payload, uint8_t length = 0xFF) {
        report r{};
        r[0] = type;
        r[1] = length != 0xFF ? length : static_cast<uint8_t>(payload.size());
        std::copy(payload.begin(), payload.end(), r.begin() + 2);
        send_message(r.data(), r.size());
    }
    // One message; empty when none comes within the time.
    std::string receive(int timeout_ms = 2000) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1)
            return {};
        char buffer[256];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }
    // The data reports' bytes until they end with end; text reports are collected apart.
    std::string data_until(std::string_view end) {
        std::string data;
        while (data.size() < end.size() || data.substr(data.size() - end.size()) != end) {
            const std::string r = receive();
            if (r.size() != 64)
                break;
            if (r[0] == 0)
                data.append(r, 2, static_cast<uint8_t>(r[1]));
            else if (r[0] == 1)
                texts.append(r, 2, static_cast<uint8_t>(r[1]));
        }
        return data;
    }

    std::string texts;

private:
    int fd_ = -1;
};

// The words of an SWD configuration report for LPC1768.
std::string lpc1768_config() {
    const uint32_t words[14] = {100,        100,        2000,       0x10000008, 0x10000030,
                                0x10000020, 0x1FFF1FF1, 0x10007FFC, 4,          12000,
                                0,          0,          0,          0x10000080};
    std::string payload;
    for (uint32_t w : words) {
        for (int i = 0; i < 4; ++i)
            payload += static_cast<char>(w >> (8 * i));
    }
    return payload;
}

class ProbeServer : public ::testing::Test {
protected:
    ProbeServer()
        : socket_path("/tmp/korrin-probe-" + std::to_string(getpid()) + ".sock"),
          sim({"--part", "LPC1768", "--probe-socket", socket_path, "--probe-serial", "SIM-9",
               "--probe-text-every", "0"}) {}

    std::string socket_path;
    sim_process sim;
};

TEST_F(ProbeServer, SerialQueryAndOneHostAtATime) {
    EXPECT_EQ(sim.pty(), socket_path);
    probe_client query(socket_path);
    query.send_message("serial", 6);
    EXPECT_EQ(query.receive(), "SIM-9");

    probe_client host(socket_path);
    host.send_message("open\0/fw.hex\0/dfu-util", 22);
    EXPECT_EQ(host.receive(), "ok");
    EXPECT_NE(sim.wait_for_event(
                  {"\"probe_open\"", "\"firmware\":\"/fw.hex\"", "\"tool\":\"/dfu-util\""}),
              "");
    probe_client second(socket_path);
    second.send_message("open\0\0", 6);
    EXPECT_EQ(second.receive(), "busy");
}

TEST_F(ProbeServer, CommandsWaitForTheConfigurationAndBrokenReportsAreDropped) {
    probe_client host(socket_path);
    host.send_message("open\0\0", 6);
    ASSERT_EQ(host.receive(), "ok");
    host.send_report(0, "?");
    EXPECT_EQ(host.data_until("\r\n"), "Synchronized\r\n");
    host.send_report(0, "Synchronized\r\n");
    EXPECT_EQ(host.data_until("OK\r\n"), "Synchronized\r\nOK\r\n");
    host.send_report(0, "12000\r\n");
    EXPECT_EQ(host.data_until("OK\r\n"), "12000\r\nOK\r\n");
    host.send_report(0, "J\r\n");
    EXPECT_EQ(host.data_until("1\r\n"), "J\r\n1\r\n");

    host.send_message("short", 5);
    host.send_report(0, "J\r\n", 63);
    host.send_report(9, "");
    host.send_report(4, lpc1768_config().substr(0, 52));
    EXPECT_NE(sim.wait_for_event({"\"probe_report\"", "\"kind\":\"size\"", "\"size\":5"}), "");
    EXPECT_NE(sim.wait_for_event({"\"probe_report\"", "\"kind\":\"length\"", "\"report_type\":0"}),
              "");
    EXPECT_NE(sim.wait_for_event({"\"probe_report\"", "\"kind\":\"type\"", "\"report_type\":9"}),
              "");
    EXPECT_NE(sim.wait_for_event({"\"probe_report\"", "\"kind\":\"length\"", "\"report_type\":4"}),
              "");

    host.send_report(3, std::string("\x05\0\0\0", 4), 1);
    EXPECT_NE(sim.wait_for_event({"\"probe_debug\"", "\"mode\":5"}), "");
    host.send_report(4, lpc1768_config());
    const std::string text = host.receive();
    ASSERT_EQ(text.size(), 64u);
    EXPECT_EQ(text[0], 1);
    EXPECT_EQ(text.substr(2, static_cast<uint8_t>(text[1])), "SWD configuration accepted\n");
    host.send_report(0, "J");
    host.send_report(2, "");
    host.send_report(0, "K\r\n");
    EXPECT_EQ(host.data_until("4\r\n"), "JK\r\n0\r\n1\r\n4\r\n");
    EXPECT_NE(sim.wait_for_event({"\"type\":\"abort\""}), "");
}

} // namespace
} // namespace korrin_test
