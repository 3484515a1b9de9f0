#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frame/entry.h"
#include "frame/session.h"
#include "frame/status.h"
#include "transport/link.h"
#include "transport/serial_transport_internal.h"
#include "transport/transport.h"

namespace korrin {
namespace {

// Leaves the status and the session's choices non-zero, so a load that skips one shows.
void dirty_everything() {
    std::memset(&status, 0xA5, sizeof status);
    session& s = library_session();
    s.target = {0x5A5A, 3, reinterpret_cast<const sector_row*>(&s)};
    s.lines = {1, 1, 1, 1, 1};
    s.autobaud = {1, 1, 1};
    s.osc_mhz = 99.0;
    s.refused_go_code = 3;
    s.link.wiring = {5, 7, 9};
    log_destination().debug_mode = 1;
    std::memset(log_destination().file_name, 'x', sizeof log_destination().file_name - 1);
}

TEST(LibraryLoad, ZeroesStateAndSetsDefaults) {
    dirty_everything();
    library_attach();

    EXPECT_EQ(status.status, 0);
    EXPECT_EQ(status.message[0], '\0');
    for (uint8_t byte : status.result_data)
        ASSERT_EQ(byte, 0);

    EXPECT_EQ(korrin::library_session().autobaud.read_timeout_ms, 400);
    EXPECT_EQ(korrin::library_session().autobaud.write_timeout_ms, 150);
    EXPECT_EQ(korrin::library_session().autobaud.attempts, 20);
    EXPECT_EQ(korrin::library_session().link.short_timeout_ms, 4000u);
    EXPECT_EQ(korrin::library_session().link.long_timeout_ms, 60000u);
    EXPECT_EQ(korrin::library_session().link.port_handle, -1);
    EXPECT_EQ(korrin::serial_state_of(korrin::library_session().link).cancel_event, -1);
    EXPECT_EQ(korrin::library_session().link.isp_line_level, 1);
    EXPECT_EQ(korrin::library_session().link.rst_line_level, 1);

    EXPECT_EQ(korrin::log_destination().debug_mode, 0);
    EXPECT_EQ(korrin::log_destination().file_name[0], '\0');
    EXPECT_EQ(korrin::library_session().link.pushback.top, 0);
    EXPECT_EQ(korrin::library_session().link.read_timeout_ms, 0);
    EXPECT_EQ(korrin::library_session().link.write_timeout_ms, 0);
    EXPECT_EQ(korrin::library_session().link.wiring.hwconfig, 0);
    EXPECT_EQ(korrin::library_session().osc_mhz, 0.0);
    EXPECT_EQ(korrin::library_session().target.layout, nullptr);
    EXPECT_EQ(korrin::library_session().target.device_index, 0);
    EXPECT_EQ(korrin::library_session().lines.half_duplex, 0);
    EXPECT_EQ(korrin::library_session().refused_go_code, 0);
    EXPECT_EQ(korrin::library_session().link.wiring.t2_ms, 0);
    EXPECT_EQ(korrin::library_session().ram.bytes, nullptr);

    EXPECT_EQ(current_transport_type(korrin::library_session().link), 0);
    EXPECT_EQ(korrin::library_session().link.max_baud_rate(), 460800);
    EXPECT_EQ(korrin::library_session().link.is_open(), 0);
}

TEST(LibraryUnload, ReleasesTransportAndLoadSelectsAgain) {
    library_attach();
    library_detach();
    EXPECT_EQ(current_transport_type(korrin::library_session().link), -1);
    library_attach();
    EXPECT_EQ(current_transport_type(korrin::library_session().link), 0);
}

TEST(Version, TextsAndStatus) {
    library_attach();
    kr_status_record* record = kr_version();
    EXPECT_EQ(record, &status);
    EXPECT_EQ(record->status, 1);
    EXPECT_STREQ(record->message, "8.19.4884");

    record = kr_longversion();
    EXPECT_EQ(record->status, 1);
    EXPECT_STREQ(record->message, "KorrinARMCortex v8.19.4884 (18-Dec-2017) Korrin, open-source "
                                  "in-system programming for NXP LPC Cortex-M microcontrollers");
}

TEST(EnableSoftice, KeepsTheFailedOperationsMessage) {
    library_attach();
    report_error(-7, nullptr);
    kr_status_record* record = kr_enable_softice();
    EXPECT_EQ(record->status, 1);
    EXPECT_STREQ(record->message, "There is no connection to the device.");
}

TEST(AutobaudConfiguration, StoredAsGiven) {
    library_attach();
    kr_set_autobaud_configuration(-5, 0, 1000000);
    EXPECT_EQ(korrin::library_session().autobaud.read_timeout_ms, -5);
    EXPECT_EQ(korrin::library_session().autobaud.write_timeout_ms, 0);
    EXPECT_EQ(korrin::library_session().autobaud.attempts, 1000000);
}

TEST(Linefeeds, FromConnectFlags) {
    struct {
        int32_t flags;
        linefeed_choice expected;
    } cases[] = {
        {0, {0, 1, 1}}, {1, {0, 0, 1}}, {2, {0, 1, 0}},  {3, {0, 0, 0}},          {4, {1, 0, 0}},
        {7, {1, 0, 0}}, {8, {0, 1, 1}}, {-1, {1, 0, 0}}, {0x7FFFFFFB, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        linefeed_choice got = linefeeds_from_flags(c.flags);
        EXPECT_EQ(got.auto_linefeed, c.expected.auto_linefeed) << "flags " << c.flags;
        EXPECT_EQ(got.tx_linefeed, c.expected.tx_linefeed) << "flags " << c.flags;
        EXPECT_EQ(got.rx_linefeed, c.expected.rx_linefeed) << "flags " << c.flags;
    }
}

} // namespace
} // namespace korrin
