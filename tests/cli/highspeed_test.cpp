// --highspeed against bootloaders that take only the rates their manuals list: the fastest of
// them, one lower when the bootloader refuses it, and --max-baud choosing among them.
#include "cli_fixture.h"

namespace korrin_cli_test {
namespace {

struct family_rates {
    const char* part; // simulated, and named with --device
    int fastest;      // the highest rate its "B" takes
    int next_lower;
};

std::vector<std::string> high_speed_info(std::vector<std::string> more = {}) {
    std::vector<std::string> arguments{"info", "--json", "--highspeed", "--baud", "9600"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

std::string b_command(int rate) {
    return "\"B " + std::to_string(rate) + " 1\"";
}

TEST(HighSpeed, EachFamilyReachesItsFastestRateOrTheNextWhenThatIsRefused) {
    const family_rates cases[] = {
        {"LPC1768", 230400, 115200},        {"LPC4088", 230400, 115200},
        {"LPC1857", 230400, 115200},        {"LPC1343", 115200, 57600},
        {"LPC1114/302", 115200, 57600},     {"LPC11U68", 115200, 57600},
        {"LPC1549", 115200, 57600},         {"LPC54608J512", 115200, 57600},
        {"LPC824M201JHI33", 115200, 57600}, {"LPC802M001JDH20", 115200, 57600},
    };
    for (const family_rates& c : cases) {
        SCOPED_TRACE(c.part);
        {
            sim_target target(c.part);
            const run_result r = target.korrin(high_speed_info({"--device", c.part}));
            ASSERT_EQ(r.exit_code, 0) << describe(r);
            EXPECT_EQ(json_of(r)["baud"].integer(), c.fastest);
            EXPECT_FALSE(target.sim.wait_for_event({b_command(c.fastest)}).empty());
        }
        sim_target refusing(c.part, {"--refuse-baud", std::to_string(c.fastest)});
        const run_result r = refusing.korrin(high_speed_info({"--device", c.part}));
        ASSERT_EQ(r.exit_code, 0) << describe(r);
        EXPECT_EQ(json_of(r)["baud"].integer(), c.next_lower);
        EXPECT_FALSE(refusing.sim.wait_for_event({b_command(c.next_lower)}).empty());
        EXPECT_NE(r.err.find("The bootloader refused " + std::to_string(c.fastest) + " baud"),
                  std::string::npos)
            << r.err;
    }
}

TEST(HighSpeed, AnUnnamedPartIsIdentifiedBeforeTheRateIsRaised) {
    sim_target target("LPC1343");
    const run_result r = target.korrin(high_speed_info());
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    const json_value v = json_of(r);
    EXPECT_EQ(v["device"].text, "LPC1343");
    EXPECT_EQ(v["baud"].integer(), 115200);
}

size_t events_with(const korrin_test::sim_process& sim, std::string_view text) {
    size_t count = 0;
    for (const std::string& line : sim.events())
        count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
}

// The connection that identified the part is the one whose rate goes up: a second handshake at
// the higher rate would meet a bootloader in command mode at the starting rate, and a board that
// resets the chip on connecting would be reset twice.
TEST(HighSpeed, TheRateGoesUpOnTheConnectionThatIdentifiedThePart) {
    for (const bool reset_wiring : {false, true}) {
        SCOPED_TRACE(reset_wiring ? "--hwconfig 1" : "--hwconfig 0");
        sim_target target("LPC1768");
        const std::vector<std::string> arguments =
            reset_wiring ? high_speed_info({"--hwconfig", "1"}) : high_speed_info();
        const run_result r =
            reset_wiring ? target.korrin_with_pins(arguments) : target.korrin(arguments);
        ASSERT_EQ(r.exit_code, 0) << describe(r);
        EXPECT_EQ(json_of(r)["baud"].integer(), 230400);
        EXPECT_FALSE(target.sim.wait_for_event({b_command(230400)}).empty());
        EXPECT_EQ(events_with(target.sim, "\"state\":\"open\""), 1u);
        EXPECT_EQ(events_with(target.sim, "\"autobaud\""), 1u);
        EXPECT_EQ(events_with(target.sim, "\"garbled\""), 0u);
    }
}

TEST(HighSpeed, MaxBaudChoosesTheFastestAcceptedRateNotAboveIt) {
    sim_target target("LPC1768");
    const run_result r = target.korrin(high_speed_info({"--max-baud", "200000"}));
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(json_of(r)["baud"].integer(), 115200);
}

TEST(HighSpeed, EveryRateRefusedLeavesTheStartingRate) {
    sim_target target("LPC1343", {"--refuse-baud", "115200", "--refuse-baud", "57600",
                                  "--refuse-baud", "38400", "--refuse-baud", "19200"});
    const run_result r = target.korrin(high_speed_info({"--device", "LPC1343"}));
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(json_of(r)["baud"].integer(), 9600);
}

// With DTR and RTS reaching the part, the rate change after "B" leaves both lines alone: on
// --hwconfig 0 a port set up again raises them (RST and ISP asserted), on every wiring a line
// moved by the switch would reset the part before its first command at the new rate.
TEST(HighSpeed, TheRateChangeLeavesTheResetAndIspLinesAloneOnEveryWiring) {
    for (const char* hwconfig : {"0", "1", "2"}) {
        SCOPED_TRACE(std::string("--hwconfig ") + hwconfig);
        sim_target target("LPC1768");
        korrin_test::scratch_dir dir;
        const std::string bin = (dir.path / "read.bin").string();
        const run_result r =
            target.korrin_with_pins({"read", "0", "+0x4000", "--bin", bin, "--highspeed",
                                     "--device", "LPC1768", "--hwconfig", hwconfig});
        ASSERT_EQ(r.exit_code, 0) << describe(r);
        EXPECT_FALSE(target.sim.wait_for_event({b_command(230400)}).empty());
        EXPECT_EQ(file_text(bin), target.flash().substr(0, 0x4000));
    }
}

} // namespace
} // namespace korrin_cli_test
