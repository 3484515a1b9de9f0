// korrin check-board against the simulated parts: a good board passes every step and keeps its
// flash; a board whose RAM code is not heard, or whose bootloader refuses a rate, fails the step
// that shows it and no other; --write-test leaves the sector as it found it.
#include <map>

#include "cli_fixture.h"

namespace korrin_cli_test {
namespace {

// Step name to its result, from --json.
std::map<std::string, std::string> results_of(const run_result& r) {
    std::map<std::string, std::string> out;
    const json_value v = json_of(r);
    for (const json_value& step : v["steps"].items) {
        EXPECT_FALSE(step["seen"].text.empty()) << step["step"].text;
        out[step["step"].text] = step["result"].text;
    }
    return out;
}

// The steps that did not pass, with their results.
std::map<std::string, std::string> not_passed(const std::map<std::string, std::string>& steps) {
    std::map<std::string, std::string> out;
    for (const auto& [name, result] : steps)
        if (result != "pass")
            out[name] = result;
    return out;
}

const char* const every_step[] = {"synchronisation",  "isp-rate 57600",     "go-and-return",
                                  "loader-handshake", "loader-rate 230400", "loader-rate 921600",
                                  "loader-end",       "loader-crc",         "address-0"};

TEST(CheckBoard, AGoodBoardPassesEveryStepAndKeepsItsFlash) {
    struct part_case {
        const char* part;
        // Rates the loader's divisors miss by more than 2 % on the part's clock: not a fault.
        std::map<std::string, std::string> refused;
    };
    const part_case parts[] = {{"LPC1768", {{"loader-rate 500000", "skipped"}}},
                               {"LPC824M201JHI33", {}},
                               {"LPC845M301JBD48", {}}};
    for (const part_case& c : parts) {
        SCOPED_TRACE(c.part);
        sim_target target(c.part, {"--flash", blinky_hex});
        const std::string before = target.flash();
        const run_result r = target.korrin({"check-board", "--json", "--device", c.part});
        ASSERT_EQ(r.exit_code, 0) << describe(r);
        const auto steps = results_of(r);
        for (const char* name : every_step)
            EXPECT_EQ(steps.count(name), 1u) << name;
        EXPECT_EQ(not_passed(steps), c.refused);
        EXPECT_EQ(steps.count("write-test"), 0u);
        EXPECT_EQ(target.flash(), before);
        for (const std::string& command : changing_commands(target.sim))
            EXPECT_NE(command.find("\"W "), std::string::npos) << command; // RAM writes only
    }
}

TEST(CheckBoard, NamesTheStepThatFailed) {
    struct fault_case {
        const char* option;
        std::vector<std::string> sim_options;
        std::map<std::string, std::string> not_passed;
    };
    const std::map<std::string, std::string> loader_unheard = {
        {"loader-handshake", "FAIL"},      {"loader-rate 230400", "skipped"},
        {"loader-rate 460800", "skipped"}, {"loader-rate 500000", "skipped"},
        {"loader-rate 921600", "skipped"}, {"loader-end", "skipped"},
        {"loader-crc", "skipped"},         {"address-0", "skipped"}};
    const fault_case cases[] = {
        {"--mute-ram-code", {"--mute-ram-code"}, loader_unheard},
        {"--refuse-baud 57600", {"--refuse-baud", "57600"}, {{"isp-rate 57600", "FAIL"}}},
        // The loader's answers at 460800 and above are garbled: it goes back after its trial
        // and the rates below still carry.
        {"--adapter-max-baud 230400",
         {"--adapter-max-baud", "230400"},
         {{"loader-rate 460800", "FAIL"},
          {"loader-rate 500000", "FAIL"},
          {"loader-rate 921600", "FAIL"}}},
    };
    for (const fault_case& c : cases) {
        SCOPED_TRACE(c.option);
        std::vector<std::string> sim_options = {"--flash", blinky_hex};
        sim_options.insert(sim_options.end(), c.sim_options.begin(), c.sim_options.end());
        sim_target target("LPC824M201JHI33", sim_options);
        const std::string before = target.flash();
        const run_result r = target.korrin({"check-board", "--json"});
        EXPECT_EQ(r.exit_code, 5) << describe(r);
        EXPECT_EQ(not_passed(results_of(r)), c.not_passed);
        EXPECT_EQ(target.flash(), before);

        const run_result text = target.korrin({"check-board"});
        for (const auto& [name, result] : c.not_passed)
            EXPECT_NE(text.out.find(name), std::string::npos) << text.out;
        EXPECT_NE(text.out.find("LPC824M201JHI33: "), std::string::npos) << text.out;
    }
}

TEST(CheckBoard, WriteTestLeavesTheSectorAsItWas) {
    struct sector_case {
        const char* part;
        const char* sector;
    };
    // Sector 0 holds blinky's code; the last one is blank.
    const sector_case cases[] = {{"LPC1768", "0"}, {"LPC1768", "29"}, {"LPC824M201JHI33", "0"}};
    for (const sector_case& c : cases) {
        SCOPED_TRACE(std::string(c.part) + " sector " + c.sector);
        sim_target target(c.part, {"--flash", blinky_hex});
        const std::string before = target.flash();
        const run_result r = target.korrin({"check-board", "--json", "--write-test", c.sector});
        ASSERT_EQ(r.exit_code, 0) << describe(r);
        EXPECT_EQ(results_of(r).at("write-test"), "pass");
        EXPECT_EQ(target.flash(), before);
    }
}

// The address-0 step says what the bootloader left at address 0, as the loader found the mapping
// register; an LPC8xx bootloader that leaves the boot ROM there reads other bytes than the
// loader, which maps the user's flash for its CRC, and the step fails showing why.
TEST(CheckBoard, AddressZeroStepReportsTheMappingTheLoaderFound) {
    struct mapping_case {
        const char* part;
        std::vector<std::string> sim_options;
        const char* seen; // the start of the step's text
        const char* result;
    };
    const mapping_case cases[] = {
        {"LPC1768",
         {},
         "the bootloader left the boot ROM at address 0 (mapping register 0); ",
         "pass"},
        {"LPC824M201JHI33",
         {},
         "the bootloader left the user's flash at address 0 (mapping register 2); ",
         "pass"},
        {"LPC824M201JHI33",
         {"--isp-map", "0"},
         "the bootloader left the boot ROM at address 0 (mapping register 0); ",
         "FAIL"},
    };
    for (const mapping_case& c : cases) {
        SCOPED_TRACE(std::string(c.part) + (c.sim_options.empty() ? "" : " --isp-map 0"));
        std::vector<std::string> sim_options = {"--flash", blinky_hex};
        sim_options.insert(sim_options.end(), c.sim_options.begin(), c.sim_options.end());
        sim_target target(c.part, sim_options);
        const run_result r = target.korrin({"check-board", "--json", "--device", c.part});
        const json_value report = json_of(r);
        std::string seen;
        std::string result;
        for (const json_value& step : report["steps"].items) {
            if (step["step"].text == "address-0") {
                seen = step["seen"].text;
                result = step["result"].text;
            }
        }
        EXPECT_EQ(seen.rfind(c.seen, 0), 0u) << seen;
        EXPECT_EQ(result, c.result) << seen;
    }
}

TEST(CheckBoard, RefusesASectorThePartHasNot) {
    sim_target target("LPC824M201JHI33");
    const run_result r = target.korrin({"check-board", "--write-test", "32"});
    EXPECT_EQ(r.exit_code, 2) << describe(r);
    EXPECT_EQ(error_line(r), "korrin: sector beyond LPC824M201JHI33's last, 31");
}

} // namespace
} // namespace korrin_cli_test
