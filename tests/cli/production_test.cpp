// Several boards at once, Ctrl-C, and the progress display.
#include <csignal>

#include "cli_fixture.h"

namespace korrin_cli_test {
namespace {

// An image of 128 KB: long enough on a line paced at 115200 baud to be stopped half way.
std::string large_image(const korrin_test::scratch_dir& dir) {
    korrin_test::memory_bytes memory;
    for (uint32_t a = 0; a < 128 * 1024; ++a)
        memory[a] = static_cast<uint8_t>(a * 13 + 1);
    const std::string path = (dir.path / "large.hex").string();
    std::ofstream(path) << korrin_test::intel_hex(memory);
    return path;
}

// Each board's row names its part and its own serial number, so a log of the run tells which
// chip got which image; the JSON says the same.
TEST(Production, TwoBoardsAtOnceWithASummary) {
    const std::string serials[] = {"1 2 3 4", "4294967295 305419896 0 7"};
    sim_target a("LPC1768", {"--serial-number", serials[0]});
    sim_target b("LPC1768", {"--serial-number", serials[1]});
    const std::vector<std::string> ports{a.sim.pty(), b.sim.pty()};
    const run_result r =
        run_korrin({"program", blinky_hex, "--verify", "-p", ports[0], "-p", ports[1]});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    const std::vector<std::string> table = lines_of(r.out);
    ASSERT_EQ(table.size(), 3u) << r.out;
    const size_t width = std::max(ports[0].size(), ports[1].size());
    EXPECT_EQ(table[0].substr(0, width + 2 + 9 + 24 + 2 + 6),
              "port" + std::string(width - 4, ' ') + "  part     serial" + std::string(18, ' ') +
                  "  result");
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(ports[i]);
        const std::string row = ports[i] + std::string(width - ports[i].size(), ' ') +
                                "  LPC1768  " + serials[i] +
                                std::string(24 - serials[i].size(), ' ') + "  ok ";
        bool listed = false;
        for (const std::string& line : table)
            listed = listed || line.rfind(row, 0) == 0;
        EXPECT_TRUE(listed) << row << "\n" << r.out;
    }
    const json_value v =
        json_of(run_korrin({"program", blinky_hex, "--json", "-p", ports[0], "-p", ports[1]}));
    ASSERT_EQ(v["boards"].items.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(v["boards"].items[i]["device"].text, "LPC1768");
        EXPECT_EQ(v["boards"].items[i]["serial"].text, serials[i]);
    }
    for (const sim_target* t : {&a, &b}) {
        // Each simulator was programmed: its flash holds blinky's first word.
        const run_result check = t->korrin({"verify", blinky_hex});
        EXPECT_EQ(check.exit_code, 0) << describe(check);
    }
}

TEST(Production, ABoardThatFailsIsReportedAndTheRunFails) {
    sim_target good("LPC1768");
    const std::string missing = "/dev/korrin-no-such-port";
    const run_result r =
        run_korrin({"program", blinky_hex, "--json", "-p", good.sim.pty(), "-p", missing});
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    const json_value v = json_of(r);
    EXPECT_FALSE(v["ok"].boolean);
    EXPECT_EQ(v["error"].text, "1 of 2 boards failed");
    ASSERT_EQ(v["boards"].items.size(), 2u);
    const json_value& first = v["boards"].items[0];
    const json_value& second = v["boards"].items[1];
    EXPECT_EQ(first["port"].text, good.sim.pty());
    EXPECT_TRUE(first["ok"].boolean);
    EXPECT_EQ(second["port"].text, missing);
    EXPECT_FALSE(second["ok"].boolean);
    EXPECT_EQ(second["error"].text.rfind("Unable to communicate.", 0), 0u) << second["error"].text;
}

TEST(Cancel, CtrlCStopsProgrammingAtTheNextBlock) {
    korrin_test::scratch_dir dir;
    const std::string image = large_image(dir);
    sim_target target("LPC1768", {"--realtime"});
    run_options options;
    options.timeout = 60s;
    korrin_process run({"program", image, "-p", target.sim.pty()}, options);
    ASSERT_TRUE(run.wait_for_stderr("program: ", 30s)); // the first block is written
    const auto signalled = std::chrono::steady_clock::now();
    run.signal(SIGINT);
    const run_result r = run.finish();
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 5s);
    EXPECT_EQ(r.exit_code, 3) << describe(r);
    // The erase came first: the message says what the cancel left in flash (a sector counts as
    // written only once all its blocks are).
    EXPECT_EQ(error_line(r).rfind("korrin: The operation was cancelled. Before this, sectors 0-17 "
                                  "were erased and ",
                                  0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find("program: stopped"), std::string::npos) << r.err;
    // The bootloader still answers: the cancel left it between two commands.
    EXPECT_EQ(target.korrin({"info"}).exit_code, 0);
}

TEST(Cancel, CtrlCReachesEveryBoard) {
    korrin_test::scratch_dir dir;
    const std::string image = large_image(dir);
    sim_target a("LPC1768", {"--realtime"});
    sim_target b("LPC1768", {"--realtime"});
    run_options options;
    options.timeout = 60s;
    korrin_process run({"program", image, "--json", "-p", a.sim.pty(), "-p", b.sim.pty()}, options);
    ASSERT_TRUE(run.wait_for_stderr("Programming 2 boards", 10s));
    // Both boards are busy once both simulators have seen a write.
    EXPECT_FALSE(a.sim.wait_for_event({"\"W "}, 30s).empty());
    EXPECT_FALSE(b.sim.wait_for_event({"\"W "}, 30s).empty());
    run.signal(SIGINT);
    const run_result r = run.finish();
    EXPECT_EQ(r.exit_code, 3) << describe(r);
    const json_value v = json_of(r);
    for (const json_value& board : v["boards"].items)
        EXPECT_EQ(board["exit_code"].integer(), 3) << board["port"].text;
}

TEST(Progress, ABarOnATerminalPlainLinesOtherwise) {
    sim_target target("LPC1768");
    run_options terminal;
    terminal.stderr_terminal = true;
    // The image fits one 4 KB copy, the LPC1768's largest.
    const run_result bar = target.korrin({"program", blinky_hex}, terminal);
    ASSERT_EQ(bar.exit_code, 0) << describe(bar);
    EXPECT_NE(bar.err.find("\rprogram   [##############################] 100% 4.0 KiB / 4.0 KiB"),
              std::string::npos)
        << bar.err;

    const run_result plain = target.korrin({"program", blinky_hex, "--erase", "all"});
    ASSERT_EQ(plain.exit_code, 0) << describe(plain);
    EXPECT_EQ(plain.err.find('\r'), std::string::npos);
    EXPECT_NE(plain.err.find("\nprogram: done, 4.0 KiB / 4.0 KiB in "), std::string::npos)
        << plain.err;

    const run_result quiet = target.korrin({"program", blinky_hex, "--quiet"});
    ASSERT_EQ(quiet.exit_code, 0) << describe(quiet);
    EXPECT_EQ(quiet.err, "");
}

} // namespace
} // namespace korrin_cli_test
