// What `program` and its neighbours check before they touch the flash, and what they say
// when a run stops after it has: a --device that does not fit the chip, a bank the part lacks,
// failing external inputs, code read protection, a part without flash, a lost line, long port
// names and Ctrl-C where no progress report comes.
#include <unistd.h>

#include <csignal>
#include <thread>

#include "cli_fixture.h"

namespace korrin_cli_test {
namespace {

using korrin_test::memory_bytes;

// The bootloader commands the simulator received whose line starts with one of the texts.
std::vector<std::string> commands_starting(const korrin_test::sim_process& sim,
                                           std::initializer_list<std::string> starts) {
    std::vector<std::string> found;
    for (const std::string& event : sim.events()) {
        for (const std::string& start : starts) {
            if (event.find("\"type\":\"command\",\"line\":\"" + start) != std::string::npos)
                found.push_back(event);
        }
    }
    return found;
}

class ProgramFlow : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return (dir.path / name).string(); }
    std::string write_hex(const std::string& name, const memory_bytes& memory) const {
        std::ofstream(path(name)) << korrin_test::intel_hex(memory);
        return path(name);
    }
    korrin_test::scratch_dir dir;
};

TEST_F(ProgramFlow, ANamedPartIsComparedWithThePartIdentificationBeforeAnyErase) {
    struct named_case {
        const char* chip;
        std::vector<std::string> arguments;
        int exit_code;
        const char* error; // part of the error line; "" for success
    };
    const named_case cases[] = {
        // Another part's number: refused before anything else is sent.
        {"LPC1768",
         {"program", blinky_hex, "-d", "LPC824M201JHI33"},
         4,
         "the chip's part identification 0x26013F37 is LPC1768's, not LPC824M201JHI33's"},
        // A number the table does not list for the named part, two-word identification.
        {"LPC1850", {"erase", "--all", "-d", "LPC1857"}, 4, "is not LPC1857's"},
        // Parts that share one number cannot be told apart, so either name passes; LPC1343
        // has two numbers; LPC18xx send two identification words.
        {"LPC1857", {"blank-check", "0", "-d", "LPC1853"}, 0, ""},
        {"LPC1857", {"blank-check", "0", "-d", "LPC1857"}, 0, ""},
        {"LPC1343", {"program", blinky_hex, "-d", "LPC1343"}, 0, ""},
        // The user's word against the number.
        {"LPC1768", {"program", blinky_hex, "-d", "LPC1766", "--no-id-check"}, 0, ""},
    };
    for (const named_case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " " + c.arguments[0]);
        sim_target target(c.chip);
        std::vector<std::string> arguments = c.arguments;
        arguments.push_back("--json");
        const run_result r = target.korrin(arguments);
        ASSERT_EQ(r.exit_code, c.exit_code) << describe(r);
        if (c.exit_code == 0)
            continue;
        EXPECT_NE(json_of(r)["error"].text.find(c.error), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("--no-id-check"), std::string::npos) << r.out;
        EXPECT_EQ(commands_starting(target.sim, {"U ", "P ", "E ", "W ", "C "}),
                  std::vector<std::string>{});
    }
}

TEST_F(ProgramFlow, ABankThePartLacksIsRefused) {
    struct bank_case {
        const char* chip;
        std::vector<std::string> arguments; // the bank and how the part is found
        const char* error;
    };
    const bank_case cases[] = {
        {"LPC1857",
         {"--bank", "2", "-d", "LPC1857"},
         "korrin: LPC1857 has flash banks 0 to 1; it has no bank 2"},
        {"LPC1768", {"--bank", "1"}, "korrin: LPC1768 has one flash bank, 0; it has no bank 1"},
        {"LPC1768",
         {"--bank", "1", "-d", "LPC1768"},
         "korrin: LPC1768 has one flash bank, 0; it has no bank 1"},
    };
    for (const bank_case& c : cases) {
        sim_target target(c.chip);
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"program", blinky_hex}, {"info"}, {"blank-check"}}) {
            SCOPED_TRACE(std::string(c.chip) + " " + command[0] + " " + c.arguments.back());
            std::vector<std::string> arguments = command;
            arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
            const run_result r = target.korrin(arguments);
            EXPECT_EQ(r.exit_code, 2) << describe(r);
            EXPECT_EQ(error_line(r), c.error);
        }
    }
    // A bank it has shows that bank's own size.
    sim_target lpc1857("LPC1857");
    const run_result info = lpc1857.korrin({"info", "--bank", "1", "-d", "LPC1857"});
    ASSERT_EQ(info.exit_code, 0) << describe(info);
    EXPECT_NE(info.out.find("Flash:      512.0 KiB in 15 sectors from 0x1B000000, bank 1 of 2 "
                            "(1.00 MiB in all)"),
              std::string::npos)
        << info.out;
}

TEST_F(ProgramFlow, GeneratorsRunAndTheJitModuleIsFoundBeforeTheErase) {
    sim_target target("LPC1768", {"--flash", blinky_hex});
    struct refused_case {
        std::vector<std::string> arguments;
        int exit_code;
        std::string error;
    };
    const refused_case cases[] = {
        {{"--generator", "false"},
         1,
         "korrin: the generator \"false\" ended with an error; nothing was erased"},
        {{"--generator", "echo nothing"},
         1,
         "korrin: the generator \"echo nothing\" printed no Intel HEX text; nothing was erased"},
        {{"--jit", path("no-such-module") + " -x"},
         2,
         "korrin: cannot run the JIT module \"" + path("no-such-module") + " -x\": \"" +
             path("no-such-module") + "\" is not an executable file; nothing was erased"},
        {{"--jit", "korrin-no-such-module"},
         2,
         "korrin: cannot run the JIT module \"korrin-no-such-module\": \"korrin-no-such-module\" "
         "is not an executable file on PATH; nothing was erased"},
    };
    for (const refused_case& c : cases) {
        SCOPED_TRACE(c.arguments[1]);
        std::vector<std::string> arguments{"program", blinky_hex};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const run_result r = target.korrin(arguments);
        EXPECT_EQ(r.exit_code, c.exit_code) << describe(r);
        EXPECT_EQ(error_line(r), c.error);
    }
    EXPECT_EQ(commands_starting(target.sim, {"E "}), std::vector<std::string>{});

    // What a generator prints is known before the erase, which then covers it: sector 5.
    memory_bytes generated;
    korrin_test::put_bytes(generated, 0x5010, {0xA5, 0x5A});
    const run_result r = target.korrin(
        {"program", "--generator", "cat " + write_hex("gen.hex", generated), "--json"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(integers(json_of(r)["erased_sectors"]), (std::vector<long long>{5}));
}

TEST_F(ProgramFlow, ALineLostPartWaySaysWhatWasErasedAndWritten) {
    memory_bytes image;
    for (uint32_t a = 0; a < 40 * 1024; ++a)
        image[a] = static_cast<uint8_t>(a * 7 + 3);
    const std::string hex = write_hex("image.hex", image);
    sim_target target("LPC1768", {"--realtime"});
    run_options options;
    options.timeout = 60s;
    korrin_process run({"program", hex, "--json", "-p", target.sim.pty()}, options);
    // Sectors 0-9 are 4 KB each, one copy each; copies go from the top down, so the first is
    // into 9. The line goes while the second is being copied: sector 9 is written, sector 8 is
    // not.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (commands_starting(target.sim, {"C "}).size() < 2 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    target.sim.signal(SIGKILL);
    const run_result r = run.finish();
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    const json_value v = json_of(r);
    EXPECT_NE(v["error"].text.find(" sectors 0-9 were erased and sector 9 was written"),
              std::string::npos)
        << v["error"].text;
    EXPECT_NE(v["error"].text.find("the flash holds neither what it held nor the image"),
              std::string::npos)
        << v["error"].text;
    EXPECT_EQ(integers(v["erased_sectors"]),
              (std::vector<long long>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(integers(v["written_sectors"]), std::vector<long long>{9});
}

TEST_F(ProgramFlow, AProtectedPartIsExplainedBeforeAnyErase) {
    sim_target target("LPC1768", {"--crp", "1", "--flash", blinky_hex});
    for (const char* erase : {"auto", "all"}) {
        SCOPED_TRACE(erase);
        const run_result r = target.korrin({"program", blinky_hex, "--erase", erase});
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        EXPECT_EQ(error_line(r),
                  "korrin: LPC1768 is code-read protected (CRP1): its bootloader erases sector 0 "
                  "only together with every other sector and writes nothing into sector 0. "
                  "Nothing was erased. To reprogram it, erase the whole device (`korrin erase "
                  "--all`), reset it into its bootloader (the protection is read at the reset), "
                  "then program");
    }
    EXPECT_EQ(commands_starting(target.sim, {"E ", "C "}), std::vector<std::string>{});
    // The way out the message gives works.
    ASSERT_EQ(target.korrin({"erase", "--all"}).exit_code, 0);
    const run_result again =
        target.korrin_with_pins({"program", blinky_hex, "--verify", "--hwconfig", "1"});
    EXPECT_EQ(again.exit_code, 0) << describe(again);
}

TEST_F(ProgramFlow, APartWithoutFlashIsProgrammedWithoutAnErase) {
    sim_target target("LPC54018");
    memory_bytes data;
    korrin_test::put_bytes(data, 0x2000, {0x11, 0x22, 0x33, 0x44}); // RAM lies at 0
    const run_result r =
        target.korrin({"program", write_hex("ram.hex", data), "--device", "LPC54018", "--json"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_NE(r.err.find("LPC54018 has no flash: nothing to erase"), std::string::npos) << r.err;
    EXPECT_TRUE(json_of(r)["programmed"].boolean);
}

TEST_F(ProgramFlow, VerifyCountsWhatItCompares) {
    sim_target target("LPC1768");
    ASSERT_EQ(target.korrin({"program", blinky_hex}).exit_code, 0);
    // blinky lies in the first 512 bytes of the 512 KB bank: its 4 KB sector is compared.
    const run_result r = target.korrin({"verify", blinky_hex});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_NE(r.err.find("verify: done, 4.0 KiB / 4.0 KiB in "), std::string::npos) << r.err;
}

TEST_F(ProgramFlow, APortNameLongerThanTheRecordIsResolvedToItsDevice) {
    const std::string name(70, 'p');
    sim_target target("LPC1768");
    const std::string link = path("usb-NXP_LPC1768_" + name);
    std::filesystem::create_symlink(target.sim.pty(), link);
    const run_result r = run_korrin({"info", "--json", "-p", link});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(json_of(r)["device"].text, "LPC1768");

    const std::string dangling = path("usb-gone_" + name);
    std::filesystem::create_symlink(path("nothing"), dangling);
    const run_result refused = run_korrin({"info", "-p", dangling});
    EXPECT_EQ(refused.exit_code, 2) << describe(refused);
    EXPECT_EQ(error_line(refused), "korrin: port name \"" + dangling +
                                       "\" is longer than 49 characters and does not lead to a "
                                       "device: No such file or directory");
}

TEST_F(ProgramFlow, CtrlCEndsACommandThatHasNoProgressReports) {
    // A silent target keeps `info` connecting for many seconds, with nothing to cancel.
    sim_target target("LPC1768", {"--silent"});
    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        std::vector<std::string> arguments{"info", "-p", target.sim.pty()};
        if (json)
            arguments.push_back("--json");
        korrin_process run(arguments);
        std::this_thread::sleep_for(1s);
        const auto signalled = std::chrono::steady_clock::now();
        run.signal(SIGINT);
        const run_result r = run.finish();
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, 4s);
        EXPECT_EQ(r.exit_code, 3) << describe(r);
        EXPECT_EQ(error_line(r), "korrin: The operation was cancelled.");
        if (json) {
            const json_value v = json_of(r);
            EXPECT_EQ(v["command"].text, "info");
            EXPECT_EQ(v["exit_code"].integer(), 3);
        }
    }
    // On a production line each board's process ends itself, and the line reports them all.
    sim_target other("LPC1768", {"--silent"});
    korrin_process line(
        {"program", blinky_hex, "--json", "-p", target.sim.pty(), "-p", other.sim.pty()});
    ASSERT_TRUE(line.wait_for_stderr("Programming 2 boards", 10s));
    std::this_thread::sleep_for(1s);
    const auto signalled = std::chrono::steady_clock::now();
    line.signal(SIGINT);
    const run_result r = line.finish();
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 4s);
    EXPECT_EQ(r.exit_code, 3) << describe(r);
    const json_value v = json_of(r);
    ASSERT_EQ(v["boards"].items.size(), 2u);
    for (const json_value& board : v["boards"].items)
        EXPECT_EQ(board["exit_code"].integer(), 3) << board["port"].text;
}

TEST_F(ProgramFlow, EveryBoardOfAProductionLineShowsItsProgress) {
    memory_bytes image;
    for (uint32_t a = 0; a < 16 * 1024; ++a)
        image[a] = static_cast<uint8_t>(a * 5 + 1);
    const std::string hex = write_hex("image.hex", image);
    sim_target a("LPC1768");
    sim_target b("LPC1768");
    const run_result plain =
        run_korrin({"program", hex, "--json", "-p", a.sim.pty(), "-p", b.sim.pty()});
    ASSERT_EQ(plain.exit_code, 0) << describe(plain);
    EXPECT_EQ(json_of(plain)["boards"].items.size(), 2u);
    for (const sim_target* t : {&a, &b}) {
        const std::string port = t->sim.pty();
        const size_t half = plain.err.find(port + ": program 50% (8.0 KiB / 16.0 KiB)\n");
        const size_t done = plain.err.find(port + ": ok (");
        EXPECT_NE(half, std::string::npos) << plain.err;
        EXPECT_LT(half, done) << plain.err;
    }

    run_options terminal;
    terminal.stderr_terminal = true;
    const run_result drawn =
        run_korrin({"program", hex, "-p", a.sim.pty(), "-p", b.sim.pty()}, terminal);
    ASSERT_EQ(drawn.exit_code, 0) << describe(drawn);
    // The two lines are drawn again in place: up two lines, each line cleared.
    EXPECT_NE(drawn.err.find("\x1b[2A\r"), std::string::npos) << drawn.err;
    for (const sim_target* t : {&a, &b}) {
        const size_t first = drawn.err.find("\r" + t->sim.pty() + " ");
        ASSERT_NE(first, std::string::npos) << drawn.err;
        EXPECT_NE(drawn.err.find("program   [###############", first), std::string::npos)
            << drawn.err;
        const size_t last = drawn.err.rfind("\r" + t->sim.pty() + " ");
        const std::string final_line = drawn.err.substr(last, drawn.err.find('\n', last) - last);
        EXPECT_NE(final_line.find(" ok ("), std::string::npos) << drawn.err;
    }
}

} // namespace
} // namespace korrin_cli_test
