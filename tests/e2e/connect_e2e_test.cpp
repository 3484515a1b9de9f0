// Connecting to korrin-sim, identifying the part and disconnecting, for one part of each
// behaviour family, and each answer a target can give to the autobaud handshake.
#include <regex>

#include "e2e_support.h"

namespace korrin_e2e {
namespace {

struct family_case {
    const char* sim_part;
    int device_id;
    int linefeed_flags;
    const char* signature; // the part identification in decimal
    const char* version;
    bool serial_via_ram;
};

std::string case_name(const ::testing::TestParamInfo<family_case>& info) {
    std::string name = info.param.sim_part;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return name;
}

class Identify : public host_session, public ::testing::WithParamInterface<family_case> {};

TEST_P(Identify, ConnectIdentifyDisconnect) {
    const family_case& c = GetParam();
    sim_process sim({"--part", c.sim_part});
    connect_options options;
    options.device_id = c.device_id;
    options.linefeed_flags = c.linefeed_flags;
    kr_status_record* record = connect(sim, options);
    ASSERT_EQ(record->status, 1) << record->message << "\n" << log_text();
    EXPECT_EQ(result_u32(record, 0), 115200u);
    EXPECT_EQ(record->result_data[8], 0);

    record = kr_read_signature();
    EXPECT_EQ(record->status, 1) << record->message;
    EXPECT_STREQ(record->message, c.signature);
    record = kr_bootloader_version();
    EXPECT_EQ(record->status, 1) << record->message;
    EXPECT_STREQ(record->message, c.version);
    record = kr_serial_number();
    EXPECT_EQ(record->status, 1) << record->message;
    const std::regex serial_form(c.serial_via_ram ? "[0-9A-F]{8}( [0-9A-F]{8}){3}"
                                                  : "[0-9]+( [0-9]+){3}");
    EXPECT_TRUE(std::regex_match(std::string(record->message), serial_form)) << record->message;
    EXPECT_EQ(kr_disconnect()->status, 1);

    std::vector<std::string> synchronized = events_of_type(sim, "synchronized");
    ASSERT_EQ(synchronized.size(), 1u);
    EXPECT_EQ(field(synchronized[0], "crystal_khz"), "12000");
    std::vector<std::string> lines = commands(sim);
    EXPECT_TRUE(has(lines, "J"));
    EXPECT_TRUE(has(lines, "K"));
    EXPECT_EQ(has(lines, "N"), !c.serial_via_ram);
    if (c.serial_via_ram) {
        // The routine ran in RAM and left the four words 256 bytes above the work buffer.
        EXPECT_TRUE(has(lines, "G 33555200 T"));
        EXPECT_TRUE(has(lines, "R 33555456 16"));
        std::vector<std::string> runs = events_of_type(sim, "run");
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(field(runs[0], "outcome"), "returned");
    }
    EXPECT_TRUE(logged("debug> kr_connect successful\n"));
    EXPECT_TRUE(logged("debug> kr_disconnect - closing comport\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Families, Identify,
    ::testing::Values(family_case{"LPC1768", 2008, 3, "637615927", "4.1", false}, // UUencoded, CR
                      family_case{"LPC1114/302", 4017, 0, "624955435", "7.0",
                                  false}, // UUencoded, CR LF
                      family_case{"LPC824M201JHI33", 20007, 4, "33345", "13.4", false}, // binary
                      family_case{"LPC1549", 3017, 4, "5449", "13.1", false},
                      family_case{"LPC1857", 18002, 4, "4026652720", "11.2", false}, // two ID words
                      family_case{"LPC802M001JDH20", 20021, 4, "32801", "13.1", false},
                      family_case{"LPC54018", 21024, 4, "344088", "19.1", false}, // flashless
                      family_case{"LPC54102J512", 21005, 4, "344322", "15.0", true}),
    case_name);

class Handshake : public host_session {};

TEST_F(Handshake, AlreadySynchronisedTargetIsNotSynchronisedAgain) {
    sim_process sim({"--part", "LPC1768", "--synced"});
    kr_status_record* record = connect(sim, {});
    ASSERT_EQ(record->status, 1) << record->message;
    EXPECT_TRUE(events_of_type(sim, "synchronized").empty());
    EXPECT_FALSE(has(commands(sim), "Synchronized"));
    EXPECT_STREQ(kr_read_signature()->message, "637615927");
}

TEST_F(Handshake, ExternalFlashBootloaderIsFlagged) {
    sim_process sim({"--part", "LPC1768", "--external-bl"});
    kr_status_record* record = connect(sim, {});
    ASSERT_EQ(record->status, 1) << record->message;
    EXPECT_EQ(record->result_data[8], 1);
    EXPECT_TRUE(logged("debug> External flash bootloader detected\n"));
}

TEST_F(Handshake, SilentTargetFailsAndClosesThePort) {
    sim_process sim({"--part", "LPC1768", "--silent"});
    kr_set_autobaud_configuration(100, 150, 3);
    kr_status_record* record = connect(sim, {});
    EXPECT_EQ(record->status, -18);
    EXPECT_STREQ(record->message, "Operation Failed.  Failed to autobaud - step 1.");
    EXPECT_TRUE(logged("debug> Tried to autobaud 3 times, nothing received\n"));
    EXPECT_EQ(kr_read_signature()->status, -7);
}

TEST_F(Handshake, HighSpeedSwitchesToTheHostsLimit) {
    sim_process sim({"--part", "LPC1768"});
    connect_options options;
    options.baud_rate = 9600;
    options.highspeed = 1;
    options.baud_rate_limit = 115200;
    kr_status_record* record = connect(sim, options);
    ASSERT_EQ(record->status, 1) << record->message;
    EXPECT_EQ(result_u32(record, 0), 115200u);
    EXPECT_TRUE(has(commands(sim), "B 115200 1"));
    EXPECT_STREQ(kr_read_signature()->message, "637615927"); // at the new rate
}

TEST_F(Handshake, HighSpeedLimitsThatRefuseTheSwitch) {
    for (int limit : {100000, 9600}) {
        SCOPED_TRACE(limit);
        sim_process sim({"--part", "LPC1768"});
        connect_options options;
        options.baud_rate = 9600;
        options.highspeed = 1;
        options.baud_rate_limit = limit;
        kr_status_record* record = connect(sim, options);
        ASSERT_EQ(record->status, 1) << record->message;
        EXPECT_EQ(result_u32(record, 0), 9600u);
        for (const std::string& line : commands(sim))
            EXPECT_NE(line.rfind("B ", 0), 0u) << line;
        kr_disconnect();
    }
}

TEST_F(Handshake, HalfDuplexSendsCharacterByCharacter) {
    sim_process sim({"--part", "LPC1114/302"});
    connect_options options;
    options.device_id = 4017;
    options.linefeed_flags = 0;
    options.half_duplex = 1;
    ASSERT_EQ(connect(sim, options)->status, 1);
    EXPECT_STREQ(kr_read_signature()->message, "624955435");
    // Each character goes out on its own and its echo comes back before the next.
    EXPECT_TRUE(logged("tx> J\n"));
    EXPECT_TRUE(logged("tx> \\0d\n"));
}

TEST_F(Handshake, RepliesWithoutLineFeedsAreTolerated) {
    sim_process sim({"--part", "LPC1768", "--no-lf"});
    ASSERT_EQ(connect(sim, {})->status, 1);
    EXPECT_STREQ(kr_read_signature()->message, "637615927");
    EXPECT_TRUE(logged("debug> Line feed missing, continuing...\n"));
}

} // namespace
} // namespace korrin_e2e
