#include <gtest/gtest.h>

#include <string>

#include "../support/log_reader.h"
#include "KorrinARMCortex.h"
#include "frame/entry.h"
#include "frame/session.h"
#include "transport/transport.h"

namespace korrin {
namespace {

using korrin_test::read_log;
using korrin_test::scratch_dir;

class ConnectParams : public ::testing::Test {
protected:
    void SetUp() override {
        library_attach();
        log_path = dir.path / "korrin.log";
        kr_select_debug_mode(1, log_path.c_str());
        params.osc_mhz = 12.0;
        params.device_id = 2008;
        params.hwconfig = 3;
    }

    scratch_dir dir;
    std::filesystem::path log_path;
    kr_connect_params params{};
};

// Refusals before anything is selected or opened: no settings are taken over.
TEST_F(ConnectParams, RefusedBeforeAnythingIsOpened) {
    struct refusal {
        int size;
        int highspeed;
        double osc_mhz;
        int status;
        const char* message;
    };
    const refusal cases[] = {
        {1154, 0, 12.0, -16, "Device does not support operation. Only COM connections supported."},
        {1156, 0, 12.0, -16, "Device does not support operation. Only COM connections supported."},
        {1155, 1, 0.0, -5,
         "Invalid value or command sent. Please try the operation again. Oscillator frequency "
         "must be valid to use high speed communications mode"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.size);
        params.highspeed = c.highspeed;
        params.osc_mhz = c.osc_mhz;
        kr_status_record* record = kr_connect(&params, c.size);
        EXPECT_EQ(record->status, c.status);
        EXPECT_STREQ(record->message, c.message);
        EXPECT_EQ(korrin::library_session().link.wiring.hwconfig, 0);
        EXPECT_EQ(korrin::library_session().link.is_open(), 0);
    }
    EXPECT_EQ(read_log(log_path), "debug> kr_connect started\n"
                                  "debug> kr_connect started\n"
                                  "debug> kr_connect started\n");
}

TEST_F(ConnectParams, NullRecordIsRefusedLikeAWrongSize) {
    kr_status_record* record = kr_connect(nullptr, 1155);
    EXPECT_EQ(record->status, -16);
    EXPECT_STREQ(record->message,
                 "Device does not support operation. Only COM connections supported.");
}

TEST_F(ConnectParams, UnknownDeviceStopsBeforeThePortIsOpened) {
    params.device_id = 4242;
    kr_status_record* record = kr_connect(&params, sizeof params);
    EXPECT_EQ(record->status, -5);
    EXPECT_STREQ(record->message,
                 "Invalid value or command sent. Please try the operation again. (device not "
                 "found)");
    EXPECT_EQ(korrin::library_session().link.is_open(), 0);
    EXPECT_EQ(korrin::library_session().link.wiring.hwconfig, 3);
    EXPECT_NE(read_log(log_path).find("debug> Device = 4242 (<unknown device>)\n"),
              std::string::npos);
}

TEST(Disconnect, WithoutConnectionReportsIt) {
    library_attach();
    kr_status_record* record = kr_disconnect();
    EXPECT_EQ(record->status, -7);
    EXPECT_STREQ(record->message, "There is no connection to the device.");
    EXPECT_EQ(kr_cancelautobaud()->status, 1);
}

} // namespace
} // namespace korrin
