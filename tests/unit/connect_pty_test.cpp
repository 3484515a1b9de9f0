// kr_connect over a real pseudo-terminal, with a bootloader played from a script on the far side.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/log_reader.h"
#include "../support/pty_peer.h"
#include "KorrinARMCortex.h"
#include "frame/entry.h"
#include "frame/session.h"
#include "transport/link.h"
#include "transport/transport.h"

namespace korrin {
namespace {

using korrin_test::pty_peer;
using korrin_test::read_log;
using korrin_test::scratch_dir;

// Once the bytes the host sent since the last answer end with a step's trigger, the peer sends
// the step's answer (echo included: the script spells out every byte the target sends).
class scripted_peer {
public:
    struct step {
        std::string trigger;
        std::string answer;
    };

    explicit scripted_peer(std::vector<step> steps)
        : steps_(std::move(steps)), thread_([this] { run(); }) {}
    ~scripted_peer() {
        stop_ = true;
        thread_.join();
    }
    scripted_peer(const scripted_peer&) = delete;
    scripted_peer& operator=(const scripted_peer&) = delete;

    std::string port() const { return pty_.slave_path; }
    std::string received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    void run() {
        std::string since_answer;
        size_t next = 0;
        while (!stop_) {
            std::string got = pty_.receive(4096, 10);
            if (got.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            {
                std::lock_guard lock(mutex_);
                received_ += got;
            }
            since_answer += got;
            if (next < steps_.size() && since_answer.ends_with(steps_[next].trigger)) {
                pty_.send(steps_[next].answer);
                since_answer.clear();
                ++next;
            }
        }
    }

    pty_peer pty_;
    std::vector<step> steps_;
    std::mutex mutex_;
    std::string received_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

using steps = std::vector<scripted_peer::step>;

const steps synchronising = {
    {"?", "Synchronized\r\n"},
    {"Synchronized\r", "Synchronized\rOK\r\n"},
    {"12000\r", "12000\rOK\r\n"},
};

steps with(steps first, const steps& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

uint32_t result_u32(const kr_status_record* record, int offset) {
    const uint8_t* at = record->result_data + offset;
    return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}

class ConnectOverPty : public ::testing::Test {
protected:
    void SetUp() override {
        library_attach();
        log_path = dir.path / "korrin.log";
        kr_select_debug_mode(1, log_path.c_str());
        kr_set_autobaud_configuration(100, 150, 3);
    }
    void TearDown() override { korrin::library_session().link.close(); }

    kr_status_record* connect(const std::string& port, int highspeed = 0, int limit = 0) {
        kr_connect_params params{};
        params.osc_mhz = 12.0;
        std::strncpy(params.port, port.c_str(), sizeof params.port - 1);
        params.baud_rate = 9600;
        params.device_id = 2008; // LPC1768
        params.highspeed = highspeed;
        params.baud_rate_limit = limit;
        params.linefeed_flags = 3; // CR alone, both ways
        return kr_connect(&params, sizeof params);
    }
    std::string log_text() const { return read_log(log_path); }

    scratch_dir dir;
    std::filesystem::path log_path;
};

TEST_F(ConnectOverPty, ConnectIdentifyDisconnect) {
    scripted_peer peer(with(synchronising, {{"J\r", "J\r0\r\n638664503\r\n"}}));
    kr_status_record* record = connect(peer.port());
    ASSERT_EQ(record->status, 1) << record->message;
    EXPECT_EQ(result_u32(record, 0), 9600u);
    EXPECT_EQ(result_u32(record, 4),
              static_cast<uint32_t>(korrin::library_session().link.port_handle));
    EXPECT_EQ(record->result_data[8], 0);
    EXPECT_EQ(korrin::library_session().lines.tx_linefeed, 0);
    EXPECT_EQ(korrin::library_session().lines.rx_linefeed, 0);

    record = kr_read_signature();
    EXPECT_EQ(record->status, 1);
    EXPECT_STREQ(record->message, "638664503");
    EXPECT_EQ(kr_disconnect()->status, 1);
    EXPECT_EQ(korrin::library_session().link.is_open(), 0);
    EXPECT_EQ(peer.received(), "?Synchronized\r12000\rJ\r");
    std::string log = log_text();
    EXPECT_NE(log.find("debug> kr_connect started\n"), std::string::npos);
    EXPECT_NE(log.find("debug> kr_connect successful\n"), std::string::npos);
    EXPECT_NE(log.find("debug> kr_disconnect - closing comport\n"), std::string::npos);
}

TEST_F(ConnectOverPty, OutcomesOfTheHandshake) {
    struct outcome {
        const char* name;
        steps script;
        int highspeed;
        int status;
        const char* message; // for failures
        uint32_t baud;
        uint8_t external;
        bool stays_open;
        std::string received;
    };
    const std::string sync_bytes = "?Synchronized\r12000\r";
    const outcome cases[] = {
        {"already synchronised", {{"?", "?"}}, 0, 1, nullptr, 9600, 0, true, "?\x1b"},
        {"external flash bootloader", {{"?", "VSNORDAKIT\r\n"}}, 0, 1, nullptr, 9600, 1, true, "?"},
        {"high-speed switch", with(synchronising, {{"B 115200 1\r", "B 115200 1\r0\r\n"}}), 1, 1,
         nullptr, 115200, 0, true, sync_bytes + "B 115200 1\r"},
        {"high-speed switch refused", with(synchronising, {{"B 115200 1\r", "B 115200 1\r17\r\n"}}),
         1, -18, "Operation Failed.", 0, 0, true, sync_bytes + "B 115200 1\r"},
        {"frequency echo wrong",
         {synchronising[0], synchronising[1], {"12000\r", "12001\rOK\r\n"}},
         0,
         1,
         nullptr,
         9600,
         0,
         true,
         sync_bytes},
        {"silent",
         {},
         0,
         -18,
         "Operation Failed.  Failed to autobaud - step 1.",
         0,
         0,
         false,
         "???"},
        {"garbage",
         {{"?", "\xff\xfe"}},
         0,
         -18,
         "Operation Failed.  Failed to autobaud - step 1.",
         0,
         0,
         false,
         "?"},
        {"wrong synchronisation",
         {{"?", "Synchronised\r\n"}},
         0,
         -3,
         "Unable to connect at the specified baud rate. Try reducing the baud rate. (failed to "
         "autobaud - step 2)",
         0,
         0,
         false,
         "?"},
    };
    for (const outcome& c : cases) {
        SCOPED_TRACE(c.name);
        scripted_peer peer(c.script);
        kr_status_record* record = connect(peer.port(), c.highspeed, 115200);
        EXPECT_EQ(record->status, c.status);
        if (c.status == 1) {
            EXPECT_EQ(result_u32(record, 0), c.baud);
            EXPECT_EQ(record->result_data[8], c.external);
        } else {
            EXPECT_STREQ(record->message, c.message);
        }
        EXPECT_EQ(korrin::library_session().link.is_open(), c.stays_open ? 1 : 0);
        EXPECT_EQ(peer.received(), c.received);
        korrin::library_session().link.close();
    }
    EXPECT_NE(log_text().find("debug> Failed to get osc freq back\n"), std::string::npos);
}

TEST_F(ConnectOverPty, PortThatCannotBeOpenedLeavesTheLibraryUsable) {
    kr_status_record* record = connect("/nonexistent/ttyKR0");
    EXPECT_EQ(record->status, -2);
    EXPECT_STREQ(record->message, "Unable to communicate. Failed to open /nonexistent/ttyKR0");
    EXPECT_EQ(kr_read_signature()->status, -7);

    scripted_peer peer(synchronising);
    EXPECT_EQ(connect(peer.port())->status, 1);
}

} // namespace
} // namespace korrin
