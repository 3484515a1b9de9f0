// Connecting and identifying: the part chosen from its identification number, or named; the
// port from the environment; a silent target; the diagnostic log.
#include "cli_fixture.h"

namespace korrin_cli_test {
namespace {

struct identification {
    const char* part;                    // simulated part
    int exit_code;                       // of `korrin info`
    std::vector<std::string> candidates; // the device found, or those to choose from
    uint32_t part_id;
};

TEST(Identify, ThePartIdentificationNumberPicksTheDevice) {
    const identification cases[] = {
        {"LPC1768", 0, {"LPC1768"}, 0x26013F37},
        {"LPC4088", 0, {"LPC4088"}, 0x481D3F47},
        {"LPC845M301JBD48", 0, {"LPC845M301JBD48"}, 0x00008452},
        {"LPC54608J512", 0, {"LPC54608J512"}, 0xFFF54608},
        {"LPC1114/302", 4, {"LPC1114/302", "LPC11D14/302"}, 0x2540102B},
        {"LPC54102J512", 4, {}, 0x00054102}, // the manual gives no number
    };
    for (const identification& c : cases) {
        SCOPED_TRACE(c.part);
        sim_target target(c.part);
        const run_result r = target.korrin({"info", "--json"});
        ASSERT_EQ(r.exit_code, c.exit_code) << describe(r);
        const json_value v = json_of(r);
        EXPECT_EQ(static_cast<uint32_t>(v["part_id"].integer()), c.part_id);
        if (c.exit_code == 0) {
            EXPECT_EQ(v["device"].text, c.candidates.front());
            EXPECT_TRUE(v["detected"].boolean);
            continue;
        }
        EXPECT_NE(v["error"].text.find("--device"), std::string::npos) << v["error"].text;
        std::vector<std::string> offered;
        if (v.has("candidates")) {
            for (const json_value& name : v["candidates"].items)
                offered.push_back(name.text);
        }
        EXPECT_EQ(offered, c.candidates);
    }
}

TEST(Identify, InfoShowsBootCodeSerialNumberAndProtection) {
    sim_target target("LPC1768", {"--crp", "1"});
    const json_value v = json_of(target.korrin({"info", "--json"}));
    EXPECT_TRUE(v["ok"].boolean);
    EXPECT_EQ(v["boot_code"].text, "4.1");
    EXPECT_EQ(v["crp_level"].integer(), 1);
    EXPECT_EQ(lines_of(v["serial"].text).size(), 1u);
    EXPECT_EQ(v["sectors"].integer(), 30);
    EXPECT_EQ(v["ram_start"].integer(), 0x10000000);
    EXPECT_EQ(v["baud"].integer(), 115200);
}

TEST(Identify, InfoNeverReportsAFieldTheLineGarbled) {
    // Bytes of the boot code's answer (61 to 72, after the handshake and the part
    // identification) and of the serial number's (after the boot code's): each garbled answer is
    // read again until two agree, so every run reports what a clean run does, or fails.
    sim_target clean_target("LPC1768");
    const json_value clean = json_of(clean_target.korrin({"info", "--json"}));
    ASSERT_TRUE(clean["ok"].boolean);
    for (const int n : {66, 68, 77, 95, 110}) {
        SCOPED_TRACE(n);
        sim_target target("LPC1768", {"--garble-sent-byte", std::to_string(n)});
        const run_result r = target.korrin({"info", "--json"});
        const json_value v = json_of(r);
        if (r.exit_code != 0) {
            EXPECT_EQ(r.exit_code, 1) << describe(r);
            EXPECT_FALSE(v["ok"].boolean);
            continue;
        }
        for (const char* field : {"boot_code", "serial"})
            EXPECT_EQ(v[field].text, clean[field].text) << field << "\n" << r.out;
        EXPECT_EQ(v["crp_level"].integer(), clean["crp_level"].integer()) << r.out;
        EXPECT_EQ(v["part_id"].integer(), clean["part_id"].integer()) << r.out;
    }
}

TEST(Identify, ANamedTwoBankPartWithTwoIdentificationWords) {
    // LPC1857 sends a second identification word; the named record reads it, and later
    // commands find the line clean: bank 1's first sector at 0x1B000000 is blank-checked.
    sim_target target("LPC1857");
    const run_result info = target.korrin({"info", "--json", "--device", "LPC1857"});
    ASSERT_EQ(info.exit_code, 0) << describe(info);
    const json_value v = json_of(info);
    EXPECT_FALSE(v["detected"].boolean);
    EXPECT_EQ(static_cast<uint32_t>(v["part_id"].integer()), 0xF001D830u);

    const run_result blank =
        target.korrin({"blank-check", "0", "--json", "--device", "LPC1857", "--bank", "1"});
    ASSERT_EQ(blank.exit_code, 0) << describe(blank);
    const json_value sectors = json_of(blank)["sectors"];
    ASSERT_EQ(sectors.items.size(), 1u);
    EXPECT_EQ(sectors.items[0]["start"].integer(), 0x1B000000);
    EXPECT_EQ(sectors.items[0]["end"].integer(), 0x1B001FFF);
}

TEST(Identify, ANameThatDisagreesWithThePartIsWarnedAbout) {
    sim_target target("LPC1768");
    const run_result refused = target.korrin({"info", "--device", "LPC1766"});
    EXPECT_EQ(refused.exit_code, 4) << describe(refused);
    const run_result r = target.korrin({"info", "--device", "LPC1766", "--no-id-check"});
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_NE(r.err.find("warning: part identification 0x26013F37 is LPC1768's, not LPC1766's"),
              std::string::npos)
        << r.err;
}

TEST(Connect, ThePortMayComeFromTheEnvironment) {
    sim_target target("LPC1768");
    run_options options;
    options.environment = {"KORRIN_PORT=" + target.sim.pty()};
    const run_result r = run_korrin({"info", "--json"}, options);
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(json_of(r)["port"].text, target.sim.pty());
}

TEST(Connect, HighSpeedSwitchesTheRateUpToTheLimit) {
    sim_target target("LPC1768");
    const run_result r = target.korrin({"info", "--json", "--highspeed", "--max-baud", "230400"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(json_of(r)["baud"].integer(), 230400);
    EXPECT_FALSE(target.sim.wait_for_event({"\"B 230400 1\""}).empty());
}

TEST(Connect, ASilentTargetFailsWithTheLibrarysMessageFirst) {
    sim_target target("LPC1768", {"--silent"});
    run_options options;
    options.timeout = 40s;
    const run_result r = target.korrin({"info"}, options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(error_line(r).rfind("korrin: Operation Failed.  Failed to autobaud - step 1. ", 0),
              0u)
        << r.err;
}

TEST(Probe, TheUsbProbeLinkServesTheSameCommands) {
    if (std::string(KORRIN_SIM_USB_DRIVER_DIR).empty())
        GTEST_SKIP() << "the simulated probe driver is not built";
    korrin_test::scratch_dir dir;
    const std::string socket = (dir.path / "probe.sock").string();
    korrin_test::sim_process sim(
        {"--part", "LPC1768", "--probe-socket", socket, "--probe-serial", "KP0042"});
    run_options options;
    options.environment = {std::string("LD_LIBRARY_PATH=") + KORRIN_SIM_USB_DRIVER_DIR,
                           "KORRIN_SIM_PROBE_SOCKET=" + socket};
    // --probe without a value: the word after it is the command.
    const run_result info = run_korrin({"--probe", "info", "--json"}, options);
    ASSERT_EQ(info.exit_code, 0) << describe(info);
    EXPECT_EQ(json_of(info)["device"].text, "LPC1768");
    const run_result program =
        run_korrin({"program", blinky_hex, "--verify", "--probe=KP0042"}, options);
    EXPECT_EQ(program.exit_code, 0) << describe(program);
    const run_result other = run_korrin({"info", "--probe=KP9999"}, options);
    EXPECT_EQ(other.exit_code, 1) << describe(other);
}

TEST(Probe, OverTheProbeAPartOtherThanTheProvisionalOneMustBeNamed) {
    if (std::string(KORRIN_SIM_USB_DRIVER_DIR).empty())
        GTEST_SKIP() << "the simulated probe driver is not built";
    korrin_test::scratch_dir dir;
    const std::string socket = (dir.path / "probe.sock").string();
    korrin_test::sim_process sim({"--part", "LPC845M301JBD48", "--probe-socket", socket});
    run_options options;
    options.environment = {std::string("LD_LIBRARY_PATH=") + KORRIN_SIM_USB_DRIVER_DIR,
                           "KORRIN_SIM_PROBE_SOCKET=" + socket};
    const run_result unnamed = run_korrin({"info", "--probe"}, options);
    EXPECT_EQ(unnamed.exit_code, 4) << describe(unnamed);
    EXPECT_NE(error_line(unnamed).find("name the part with --device"), std::string::npos);
    const run_result named = run_korrin(
        {"program", blinky_hex, "--verify", "--probe", "--device", "LPC845M301JBD48"}, options);
    EXPECT_EQ(named.exit_code, 0) << describe(named);
    // A name that does not fit the chip stops before the erase, whether the probe, set up for
    // the named part, reads the part identification or refuses to.
    for (const char* name : {"LPC824M201JHI33", "LPC1768"}) {
        const run_result wrong =
            run_korrin({"program", blinky_hex, "--probe", "--device", name}, options);
        EXPECT_EQ(wrong.exit_code, 4) << describe(wrong);
        EXPECT_NE(error_line(wrong).find("--no-id-check"), std::string::npos) << wrong.err;
        EXPECT_EQ(wrong.err.find("erase:"), std::string::npos) << wrong.err;
    }
}

TEST(Connect, RepliesSaidToEndInCrAloneAreNotWaitedOnForALineFeed) {
    // Every reply whose LF the library waits for in vain leaves "Line feed missing" in the log,
    // after 200 ms; with the replies said to end in CR, none is waited for. "2" keeps the LF
    // after commands, which the target's echo then carries.
    korrin_test::scratch_dir dir;
    std::string image(1024, '\0');
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(i * 7 + 3);
    const std::string bin = (dir.path / "image.bin").string();
    std::ofstream(bin, std::ios::binary) << image;
    struct line_case {
        const char* mode;
        std::vector<std::string> target;
    };
    const line_case cases[] = {
        {"cr", {"--no-lf"}},
        {"2", {"--no-lf"}},
        {"cr", {}}, // a target that sends the LF after all: it is taken, not waited for
    };
    for (const line_case& c : cases) {
        const std::string mode = c.mode;
        SCOPED_TRACE(mode + (c.target.empty() ? " on a CR LF target" : ""));
        sim_target target("LPC824M201JHI33", c.target);
        const std::string log = (dir.path / "korrin.log").string();
        const run_result r =
            target.korrin({"program", bin, "--base", "0x1000", "--linefeeds", mode, "--log", log});
        ASSERT_EQ(r.exit_code, 0) << describe(r);
        EXPECT_EQ(target.flash().substr(0x1000, image.size()), image);
        const std::string text = korrin_test::read_log(log);
        EXPECT_EQ(text.find("Line feed missing"), std::string::npos) << text;
    }
}

TEST(Log, TheDiagnosticLogReadsBackAsText) {
    sim_target target("LPC1768");
    korrin_test::scratch_dir dir;
    const std::string log = (dir.path / "korrin.log").string();
    ASSERT_EQ(target.korrin({"info", "--log", log}).exit_code, 0);
    const run_result text = run_korrin({"log", log});
    ASSERT_EQ(text.exit_code, 0) << describe(text);
    EXPECT_EQ(text.out, korrin_test::read_log(log));
    EXPECT_NE(text.out.find("debug> kr_connect started\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("tx> J\\0d"), std::string::npos);
}

} // namespace
} // namespace korrin_cli_test
