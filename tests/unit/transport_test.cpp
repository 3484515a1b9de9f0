#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

#include "../support/log_reader.h"
#include "../support/scripted_transport.h"
#include "KorrinARMCortex.h"
#include "frame/entry.h"
#include "frame/session.h"
#include "transport/link.h"
#include "transport/serial_transport_internal.h"
#include "transport/transport.h"

namespace korrin {
namespace {

using korrin_test::read_log;
using korrin_test::scratch_dir;

class TransportTable : public ::testing::Test {
protected:
    void SetUp() override {
        library_attach();
        log_path = dir.path / "korrin.log";
        kr_select_debug_mode(1, log_path.c_str());
    }

    std::string log_text() const { return read_log(log_path); }

    scratch_dir dir;
    std::filesystem::path log_path;
};

struct link_answers {
    int type;
    int select_result;
    int selected_after;
    int max_baud_rate;
    int has_baud_rate;
    int binary_link;
    uint8_t forced, rx_linefeed, tx_linefeed;
};

TEST_F(TransportTable, SelectionAndQueriesByType) {
    const link_answers cases[] = {
        {0, 1, 0, 460800, 1, 0, 0, 0, 0},   {3, 1, 3, 460800, 1, 0, 0, 0, 0},
        {-1, 1, -1, 460800, 1, 0, 0, 0, 0}, {9, 1, 9, 460800, 1, 0, 0, 0, 0},
        {7, 0, 9, 0, 0, 1, 1, 1, 1},        {8, 0, 9, 0, 0, 1, 1, 1, 1},
    };
    for (const link_answers& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        EXPECT_EQ(select_transport(korrin::library_session().link, c.type), c.select_result);
        EXPECT_EQ(current_transport_type(korrin::library_session().link), c.selected_after);
        EXPECT_EQ(korrin::library_session().link.is_open(), 0);
        EXPECT_EQ(korrin::library_session().link.max_baud_rate(), c.max_baud_rate);
        EXPECT_EQ(korrin::library_session().link.has_baud_rate(), c.has_baud_rate);
        EXPECT_EQ(korrin::library_session().link.binary_link(), c.binary_link);
        uint8_t forced = 9, rx = 9, tx = 9;
        korrin::library_session().link.forced_linefeeds(&forced, &rx, &tx);
        EXPECT_EQ(forced, c.forced);
        EXPECT_EQ(rx, c.rx_linefeed);
        EXPECT_EQ(tx, c.tx_linefeed);
    }
}

TEST_F(TransportTable, ProbeWithoutDriverFailsInitWithItsReason) {
    ASSERT_EQ(select_transport(korrin::library_session().link, 7), 0);
    EXPECT_EQ(current_transport_type(korrin::library_session().link), 0);
    EXPECT_STREQ(korrin::library_session().link.last_error_text(),
                 "Failed to load libUSBDriver.so");
    EXPECT_EQ(log_text(), "debug> Failed to load libUSBDriver.so\n");
    EXPECT_EQ(korrin::library_session().link.open("", ""), 0);
    EXPECT_EQ(korrin::library_session().link.is_open(), 0);
}

TEST_F(TransportTable, EachBackendHasItsOwnErrorText) {
    EXPECT_EQ(korrin::library_session().link.open("/nonexistent/port", ""), 0);
    EXPECT_STREQ(korrin::library_session().link.last_error_text(),
                 "Failed to open /nonexistent/port");
    ASSERT_EQ(select_transport(korrin::library_session().link, 7), 0);
    EXPECT_STREQ(korrin::library_session().link.last_error_text(),
                 "Failed to load libUSBDriver.so");
    EXPECT_EQ(korrin::library_session().link.open("", ""), 0);
    EXPECT_STREQ(korrin::library_session().link.last_error_text(), "USB probe driver not loaded");
    EXPECT_EQ(select_transport(korrin::library_session().link, 8), 0);
    EXPECT_STREQ(korrin::library_session().link.last_error_text(),
                 "Failed to load libUSBDriver.so");
    EXPECT_EQ(korrin::library_session().link.max_baud_rate(), 0);
    EXPECT_STREQ(korrin::library_session().link.last_error_text(), "");
}

int deinit_calls = 0;

// The serial port's backend with a deinit that counts, put in place of the selected one.
void count_deinit() {
    static transport_backend counting = [] {
        transport_backend backend = serial_backend;
        backend.deinit = [](transport_link&) {
            ++deinit_calls;
            return 1;
        };
        return backend;
    }();
    use_backend(korrin::library_session().link, counting, korrin::library_session().link.state);
}

TEST_F(TransportTable, DeinitRunsOncePerSelectedTransport) {
    deinit_calls = 0;
    count_deinit();
    EXPECT_EQ(release_transport(korrin::library_session().link), 1);
    EXPECT_EQ(release_transport(korrin::library_session().link), 1);
    EXPECT_EQ(deinit_calls, 1);
    EXPECT_EQ(current_transport_type(korrin::library_session().link), -1);

    count_deinit();
    EXPECT_EQ(select_transport(korrin::library_session().link, 0),
              1); // nothing selected: no deinit
    EXPECT_EQ(deinit_calls, 1);
    count_deinit();
    EXPECT_EQ(select_transport(korrin::library_session().link, 0),
              1); // the same type again: deinit, then init
    EXPECT_EQ(deinit_calls, 2);
}

// The bounds are the core's, so a scripted conversation sees the time-outs a wire would.
TEST_F(TransportTable, TimeoutsFromSecondsWithLowerBounds) {
    struct {
        int short_s;
        int long_s;
        uint32_t short_ms;
        uint32_t long_ms;
    } cases[] = {
        {1, 1, 4000, 15000},
        {4, 15, 4000, 15000},
        {5, 16, 5000, 16000},
        {0, -3, 4000, 15000},
        {INT_MIN, INT_MAX, 4000, INT32_MAX},
        {3000000, 2147484, INT32_MAX, INT32_MAX},
    };
    for (const bool scripted : {false, true}) {
        SCOPED_TRACE(scripted ? "scripted target" : "serial port");
        std::optional<korrin_test::scripted_transport> target;
        if (scripted)
            target.emplace();
        for (const auto& c : cases) {
            kr_set_timeouts(c.short_s, c.long_s);
            EXPECT_EQ(korrin::library_session().link.short_timeout_ms, c.short_ms) << c.short_s;
            EXPECT_EQ(korrin::library_session().link.long_timeout_ms, c.long_ms) << c.long_s;
        }
        if (target) {
            kr_set_timeouts(1, 1);
            ASSERT_EQ(korrin::library_session().link.use_short_timeouts(), 1);
            EXPECT_EQ(target->timeouts_set, (std::vector<std::pair<int, int>>{{4000, 4000}}));
        }
        kr_set_default_timeouts();
        EXPECT_EQ(korrin::library_session().link.short_timeout_ms, 4000u);
        EXPECT_EQ(korrin::library_session().link.long_timeout_ms, 60000u);
    }
}

TEST_F(TransportTable, TimeoutSettersLogTheStoredValue) {
    kr_set_timeouts(1, 20);
    kr_set_default_timeouts();
    EXPECT_EQ(log_text(), "debug> Short timeouts set to 4000 milliseconds\n"
                          "debug> Long timeouts set to 20000 milliseconds\n"
                          "debug> Short timeouts set to 4000 milliseconds\n"
                          "debug> Long timeouts set to 60000 milliseconds\n");
}

TEST_F(TransportTable, SerialTimeoutsNeedThePort) {
    korrin::library_session().link.read_timeout_ms = 11;
    korrin::library_session().link.write_timeout_ms = 22;
    EXPECT_EQ(korrin::library_session().link.use_short_timeouts(), 0);
    EXPECT_STREQ(korrin::library_session().link.last_error_text(),
                 "SetCommTimeouts failed (short)");
    EXPECT_EQ(korrin::library_session().link.set_timeouts(0, 0), 0);
    EXPECT_STREQ(korrin::library_session().link.last_error_text(), "");
    int read_ms = 0, write_ms = 0;
    korrin::library_session().link.get_timeouts(&read_ms, &write_ms);
    EXPECT_EQ(read_ms, 11); // recorded only when put in force
    EXPECT_EQ(write_ms, 22);
    EXPECT_EQ(log_text(), "debug> SetCommTimeouts failed (short)\n");
}

TEST_F(TransportTable, ProbeTimeoutsAreRecorded) {
    select_transport(korrin::library_session().link, 8);
    kr_set_timeouts(7, 30);
    struct {
        int (*use)();
        int read_ms;
        int write_ms;
        const char* line;
    } cases[] = {
        {[] { return korrin::library_session().link.use_short_timeouts(); }, 7000, 7000,
         "debug> timeouts set to short\n"},
        {[] { return korrin::library_session().link.set_timeouts(0, 0); }, 0, 0, ""},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(log_path);
        EXPECT_EQ(c.use(), 1);
        int read_ms = -1, write_ms = -1;
        korrin::library_session().link.get_timeouts(&read_ms, &write_ms);
        EXPECT_EQ(read_ms, c.read_ms);
        EXPECT_EQ(write_ms, c.write_ms);
        EXPECT_EQ(log_text(), c.line);
    }
}

TEST_F(TransportTable, ShortTimeoutPutInForceOnlyOnAnOpenLink) {
    select_transport(korrin::library_session().link, 7);
    korrin::library_session().link.set_short_timeout(9000);
    int read_ms = -1, write_ms = -1;
    korrin::library_session().link.get_timeouts(&read_ms, &write_ms);
    EXPECT_EQ(read_ms, 0);

    korrin::library_session().link.port_handle = 5;
    korrin::library_session().link.set_short_timeout(9000);
    korrin::library_session().link.set_long_timeout(20000);
    korrin::library_session().link.get_timeouts(&read_ms, &write_ms);
    EXPECT_EQ(read_ms, 9000);
    EXPECT_EQ(write_ms, 9000);
    korrin::library_session().link.port_handle = invalid_handle;
}

// Both transports share the store, so it is checked through each.
class PushbackStore : public TransportTable, public ::testing::WithParamInterface<int> {};

TEST_P(PushbackStore, HoldsThirtyTwoBytesDeliveredLastInFirst) {
    select_transport(korrin::library_session().link, GetParam());
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(korrin::library_session().link.unread_byte(0x100 + i),
                  1); // only the low byte is kept
    EXPECT_EQ(korrin::library_session().link.unread_byte('X'), 0);

    uint8_t buf[32] = {};
    ASSERT_EQ(korrin::library_session().link.read_exact(buf, 2, 1), 1);
    EXPECT_EQ(buf[0], 31);
    EXPECT_EQ(buf[1], 30);
    int got = -1;
    ASSERT_EQ(korrin::library_session().link.read_some(buf, 30, &got), 1);
    EXPECT_EQ(got, 30);
    EXPECT_EQ(buf[0], 29);
    EXPECT_EQ(buf[29], 0);

    EXPECT_EQ(korrin::library_session().link.unread_byte('A'), 1);
    EXPECT_EQ(korrin::library_session().link.unread_byte('B'), 1);
    ASSERT_EQ(korrin::library_session().link.read_exact(buf, 3, 1),
              0); // the third byte would need the link
    EXPECT_EQ(buf[0], 'B');
    EXPECT_EQ(buf[1], 'A');
}

TEST_P(PushbackStore, ReceiveFlushEmptiesIt) {
    select_transport(korrin::library_session().link, GetParam());
    korrin::library_session().link.unread_byte('A');
    korrin::library_session().link.flush(1);
    EXPECT_EQ(korrin::library_session().link.pushback.top, 1);
    korrin::library_session().link.flush(0);
    uint8_t byte = 0;
    int got = -1;
    EXPECT_EQ(korrin::library_session().link.read_some(&byte, 1, &got), 0);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(korrin::library_session().link.unread_byte('B'), 1);
}

INSTANTIATE_TEST_SUITE_P(SerialAndProbe, PushbackStore, ::testing::Values(0, 7));

TEST_F(TransportTable, ReadsFromTheStoreAreLoggedAsTheLinkDoes) {
    korrin::library_session().link.unread_byte('k');
    uint8_t byte = 0;
    int got = 0;
    korrin::library_session().link.read_exact(&byte, 1,
                                              0); // serial: no line for bytes from the store
    korrin::library_session().link.unread_byte('k');
    korrin::library_session().link.read_some(&byte, 1, &got);
    select_transport(korrin::library_session().link, 7);
    std::filesystem::remove(log_path);
    korrin::library_session().link.unread_byte('p');
    korrin::library_session().link.read_exact(&byte, 1, 0);
    korrin::library_session().link.unread_byte('q');
    korrin::library_session().link.read_exact(&byte, 1, 1);
    korrin::library_session().link.unread_byte('p');
    korrin::library_session().link.read_some(&byte, 1, &got); // probe: no line from read_some
    EXPECT_EQ(log_text(), "rx> p\n");
}

TEST_F(TransportTable, SerialLogLinesAndErrorsWithoutAPort) {
    EXPECT_EQ(korrin::library_session().link.open("/dev/korrin-no-such-port", ""), 0);
    EXPECT_STREQ(korrin::library_session().link.last_error_text(),
                 "Failed to open /dev/korrin-no-such-port");
    EXPECT_EQ(korrin::library_session().link.flush(0), 0);
    EXPECT_STREQ(korrin::library_session().link.last_error_text(), "PurgeComm error");
    EXPECT_EQ(korrin::library_session().link.flush(2), 0);
    EXPECT_STREQ(korrin::library_session().link.last_error_text(), "");
    EXPECT_EQ(korrin::library_session().link.set_line(0, 0), 0);
    EXPECT_EQ(korrin::library_session().link.set_line(1, 1), 0);
    korrin::library_session().link.wiring.hwconfig = 5;
    EXPECT_EQ(korrin::library_session().link.set_line(0, 1), 0);
    korrin::library_session().link.wiring.hwconfig = 0;
    korrin::library_session().link.skip_close_reset();
    EXPECT_TRUE(serial_state_of(korrin::library_session().link).skip_close_reset);
    korrin::library_session().link.close();
    EXPECT_FALSE(serial_state_of(korrin::library_session().link).skip_close_reset);
    EXPECT_EQ(korrin::library_session().link.native_handle(), -1);
    EXPECT_EQ(log_text(), "debug> failed to open /dev/korrin-no-such-port\n"
                          "debug> PurgeComm error\n"
                          "debug> RST asserted (DTR TTL = 0)\n"
                          "debug> ISP unasserted (RTS TTL = 1)\n"
                          "debug> Comport already closed - ignoring close request\n");
}

// Every slot but the five that report on the link starts by forgetting the last failure.
TEST_F(TransportTable, ErrorTextKeptOnlyByTheQuerySlots) {
    for (int type : {0, 7}) {
        SCOPED_TRACE("type " + std::to_string(type));
        select_transport(korrin::library_session().link, type);
        auto fail = [] { korrin::library_session().link.open("x", ""); };
        uint8_t a = 0, b = 0, c = 0;
        fail();
        korrin::library_session().link.has_baud_rate();
        korrin::library_session().link.binary_link();
        korrin::library_session().link.forced_linefeeds(&a, &b, &c);
        korrin::library_session().link.set_debug_mode(1);
        EXPECT_STRNE(korrin::library_session().link.last_error_text(), "");

        int read_ms = 0, write_ms = 0;
        struct {
            const char* slot;
            void (*call)();
        } clearing[] = {
            {"max_baud_rate", [] { korrin::library_session().link.max_baud_rate(); }},
            {"is_open", [] { korrin::library_session().link.is_open(); }},
            {"unread_byte", [] { korrin::library_session().link.unread_byte(1); }},
            {"skip_close_reset", [] { korrin::library_session().link.skip_close_reset(); }},
            {"native_handle", [] { korrin::library_session().link.native_handle(); }},
            {"set_long_timeout", [] { korrin::library_session().link.set_long_timeout(20000); }},
        };
        for (const auto& slot : clearing) {
            fail();
            slot.call();
            EXPECT_STREQ(korrin::library_session().link.last_error_text(), "") << slot.slot;
        }
        fail();
        korrin::library_session().link.get_timeouts(&read_ms, &write_ms);
        EXPECT_STREQ(korrin::library_session().link.last_error_text(), "") << "get_timeouts";
    }
}

} // namespace
} // namespace korrin
