// korrin read against the simulated chip: what reaches the file or standard output is what the
// chip holds and nothing else, and a read that does not finish leaves the file as it was.
#include <csignal>

#include "cli_fixture.h"

namespace korrin_cli_test {
namespace {

std::vector<uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

class Read : public ::testing::Test {
protected:
    std::string path(const char* name) const { return (dir.path / name).string(); }
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path))
            all.push_back(entry.path().filename().string());
        return all;
    }
    korrin_test::scratch_dir dir;
};

// A port that does not open, Ctrl-C, or a link that goes away during the read: the file of that
// name keeps what it held, and nothing is left beside it.
TEST_F(Read, AnUnfinishedReadLeavesTheFileAsItWas) {
    enum class stop { no_port, interrupt, lost_link };
    struct stop_case {
        const char* name;
        stop how;
        const char* option;
        int exit_code;
    };
    const stop_case cases[] = {
        {"no port, HEX", stop::no_port, "-o", 1},
        {"no port, binary", stop::no_port, "--bin", 1},
        {"Ctrl-C, HEX", stop::interrupt, "-o", 3},
        {"Ctrl-C, binary", stop::interrupt, "--bin", 3},
        {"lost link, HEX", stop::lost_link, "-o", 1},
    };
    const std::string kept = ":00000001FF\n";
    for (const stop_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path("backup.hex"), std::ios::binary) << kept;
        run_result r;
        if (c.how == stop::no_port) {
            r = run_korrin({"read", "0", "+64", c.option, path("backup.hex"), "-p", "/dev/nosuch"});
        } else {
            sim_target target("LPC1768", {"--realtime"});
            korrin_process run(
                {"read", "0", "+0x10000", c.option, path("backup.hex"), "-p", target.sim.pty()});
            ASSERT_TRUE(run.wait_for_stderr("read: 10%", 30s));
            if (c.how == stop::interrupt)
                run.signal(SIGINT);
            else
                target.sim.signal(SIGKILL);
            r = run.finish();
        }
        EXPECT_EQ(r.exit_code, c.exit_code) << describe(r);
        EXPECT_EQ(file_text(path("backup.hex")), kept);
        EXPECT_EQ(names(), std::vector<std::string>{"backup.hex"});
    }
}

// Nothing is presented as read that the chip did not give: the boot ROM and everything above it
// outside the RAM are refused, naming the range, before a file is made.
TEST_F(Read, RangesTheLibraryDoesNotReadAreRefused) {
    sim_target target("LPC1768");
    struct range_case {
        const char* start;
        const char* end;
        const char* named;
    };
    const range_case cases[] = {
        {"0x2007C000", "+16", "0x2007C000 to 0x2007C00F"}, // AHB SRAM, unknown to the catalogue
        {"0x1FFF0000", "+16", "0x1FFF0000 to 0x1FFF000F"},
        {"0x30000000", "+16", "0x30000000 to 0x3000000F"},
        {"0xE000ED00", "+16", "0xE000ED00 to 0xE000ED0F"},
        {"0x1FFEFFF0", "0x1FFF000F", "0x1FFF0000 to 0x1FFF000F"},
    };
    for (const range_case& c : cases) {
        SCOPED_TRACE(c.named);
        for (const char* option : {"-o", "--bin"}) {
            const run_result r = target.korrin({"read", c.start, c.end, option, path("x.hex")});
            EXPECT_EQ(r.exit_code, 2) << describe(r);
            EXPECT_EQ(error_line(r),
                      std::string("korrin: ") + c.named +
                          " lies at or above the boot ROM of LPC1768 at 0x1FFF0000, which korrin "
                          "does not read; it reads flash 0x00000000 to 0x0007FFFF, RAM 0x10000000 "
                          "to 0x10007FFF");
            EXPECT_TRUE(names().empty());
        }
    }
    const run_result help = run_korrin({"read", "--help"});
    EXPECT_EQ(help.out.find("boot ROM)"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("flash or RAM"), std::string::npos) << help.out;
}

// A range the part's memories do not hold (past the end of the flash or the RAM, in the hole
// between them) is refused as the boot ROM is, naming where it went and what the part has: after
// connecting, and before the port is opened when the part is named.
TEST_F(Read, ARangeOutsideTheMemoriesIsRefusedBeforeAnythingIsRead) {
    struct range_case {
        const char* part;
        const char* start;
        const char* end;
        const char* named;
    };
    const std::string lpc1768 = "LPC1768; it reads flash 0x00000000 to 0x0007FFFF, RAM 0x10000000 "
                                "to 0x10007FFF";
    const std::string lpc824 = "LPC824M201JHI33; it reads flash 0x00000000 to 0x00007FFF, RAM "
                               "0x10000000 to 0x10001FFF";
    const range_case cases[] = {
        {"LPC1768", "0x7FFF0", "+64", "0x0007FFF0 to 0x0008002F"},
        {"LPC824M201JHI33", "0x8000", "+1", "0x00008000 to 0x00008000"},
        {"LPC824M201JHI33", "0x10001FF0", "+32", "0x10001FF0 to 0x1000200F"},
        {"LPC824M201JHI33", "0x100000", "+4", "0x00100000 to 0x00100003"},
    };
    for (const range_case& c : cases) {
        sim_target target(c.part);
        const std::string error = std::string("korrin: ") + c.named +
                                  " runs outside the flash and RAM of " +
                                  (c.part == std::string("LPC1768") ? lpc1768 : lpc824);
        for (const char* option : {"-o", "--bin"}) {
            SCOPED_TRACE(std::string(c.named) + " " + option);
            const run_result r = target.korrin({"read", c.start, c.end, option, path("x.hex")});
            EXPECT_EQ(r.exit_code, 2) << describe(r);
            EXPECT_EQ(error_line(r), error);
            const run_result named = run_korrin(
                {"read", c.start, c.end, option, path("x.hex"), "-d", c.part, "-p", "/dev/nosuch"});
            EXPECT_EQ(named.exit_code, 2) << describe(named);
            EXPECT_EQ(error_line(named), error);
            EXPECT_TRUE(names().empty());
        }
        EXPECT_EQ(error_line(run_korrin({"read", "0x1FFF0000", "+4", "-o", path("x.hex"), "-d",
                                         c.part, "-p", "/dev/nosuch"}))
                      .find("lies at or above the boot ROM of"),
                  std::string("korrin: 0x1FFF0000 to 0x1FFF0003 ").size());
    }
}

// LPC546xx: the RAM lies at 0x20000000, above the boot ROM's address, and is read from the chip,
// which holds zeros there, not blank bytes.
TEST_F(Read, RamAboveTheBootRomIsRead) {
    sim_target target("LPC54608J512");
    const run_result r = target.korrin(
        {"read", "0x20001000", "+32", "--bin", path("ram.bin"), "--device", "LPC54608J512"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(bytes_of(file_text(path("ram.bin"))), std::vector<uint8_t>(32, 0x00));
}

// The last bytes of the flash and of the RAM: no byte past the memory is asked for.
TEST_F(Read, TheEndsOfFlashAndRam) {
    sim_target target("LPC1768");
    struct end_case {
        const char* start;
        const char* end;
        size_t size;
        uint8_t fill;
    };
    const end_case cases[] = {
        {"0x7FFE0", "0x7FFFF", 32, 0xFF},
        {"0x7FF00", "0x7FFFF", 256, 0xFF},
        {"0x10007FE0", "0x10007FFF", 32, 0x00},
    };
    for (const end_case& c : cases) {
        SCOPED_TRACE(c.start);
        const run_result r = target.korrin({"read", c.start, c.end, "--bin", path("end.bin")});
        ASSERT_EQ(r.exit_code, 0) << describe(r);
        EXPECT_EQ(bytes_of(file_text(path("end.bin"))), std::vector<uint8_t>(c.size, c.fill));
    }
}

// The HEX file holds what the binary read gets, for a range that starts and ends inside the
// pieces the device is read in.
TEST_F(Read, HexAndBinaryHoldTheSameBytes) {
    std::string flash(0x1000, '\0');
    for (size_t i = 0; i < flash.size(); ++i)
        flash[i] = static_cast<char>(i * 13 + i / 256);
    std::ofstream(path("flash.bin"), std::ios::binary) << flash;
    sim_target target("LPC1768", {"--flash", path("flash.bin")});
    const uint32_t start = 0x10C;
    const size_t size = 2001;
    for (const char* option : {"-o", "--bin"}) {
        const run_result r =
            target.korrin({"read", "0x10C", "+" + std::to_string(size), option,
                           path(std::string(option) == "-o" ? "back.hex" : "back.bin")});
        ASSERT_EQ(r.exit_code, 0) << describe(r);
    }
    const std::string binary = file_text(path("back.bin"));
    EXPECT_EQ(binary, flash.substr(start, size));
    korrin_test::memory_bytes expected;
    for (size_t i = 0; i < binary.size(); ++i)
        expected[start + static_cast<uint32_t>(i)] = static_cast<uint8_t>(binary[i]);
    EXPECT_EQ(hex_bytes(path("back.hex")), expected);
}

// A line that dies part-way through the read: the read connects again and goes on from the
// first piece it did not get, so the file holds the flash whole; with --retries 0 it fails and
// the file keeps what it held.
TEST_F(Read, ALineThatDiesPartWayIsReadOnFromWhereItStopped) {
    std::string flash(0x4000, '\0');
    for (size_t i = 0; i < flash.size(); ++i)
        flash[i] = static_cast<char>(i * 7 + i / 509);
    std::ofstream(path("flash.bin"), std::ios::binary) << flash;
    const std::string kept = "old contents";
    // The first opening dies after some 600 bytes from the host, a few KB into the read; the
    // openings after it carry the rest.
    const std::vector<std::string> sim_options{"--flash", path("flash.bin"), "--drop-after",
                                               "600",     "--drop-after",    "1000000"};
    {
        sim_target target("LPC1768", sim_options);
        const run_result r =
            target.korrin({"read", "0", "+0x4000", "--bin", path("out.bin"), "--json"});
        ASSERT_EQ(r.exit_code, 0) << describe(r);
        EXPECT_EQ(file_text(path("out.bin")), flash);
        const json_value retries = json_of(r)["retries"];
        ASSERT_EQ(retries.items.size(), 1u) << r.out;
        const int64_t resumed = retries.items[0]["resume_at"].integer();
        EXPECT_GT(resumed, 0);
        EXPECT_LT(resumed, 0x4000);
        EXPECT_EQ(resumed % 512, 0);
        EXPECT_NE(r.err.find("Connected again"), std::string::npos) << r.err;
    }
    {
        std::ofstream(path("out.bin"), std::ios::binary) << kept;
        sim_target target("LPC1768", sim_options);
        const run_result r = target.korrin(
            {"read", "0", "+0x4000", "--bin", path("out.bin"), "--retries", "0", "--json"});
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        EXPECT_EQ(json_of(r)["cause"].text, "line");
        EXPECT_EQ(file_text(path("out.bin")), kept);
        EXPECT_EQ(names(), (std::vector<std::string>{"flash.bin", "out.bin"}));
    }
}

// "-" is standard output: the HEX text or the bytes alone there, the status lines on standard
// error, and no file named "-".
TEST_F(Read, DashIsStandardOutput) {
    sim_target target("LPC1768");
    ASSERT_EQ(target.korrin({"program", blinky_hex}).exit_code, 0);
    std::filesystem::remove("-");
    for (const char* option : {"-o", "--bin"}) {
        SCOPED_TRACE(option);
        const run_result file = target.korrin({"read", "0x40", "+100", option, path("f.hex")});
        ASSERT_EQ(file.exit_code, 0) << describe(file);
        const run_result out = target.korrin({"read", "0x40", "+100", option, "-"});
        ASSERT_EQ(out.exit_code, 0) << describe(out);
        EXPECT_EQ(out.out, file_text(path("f.hex")));
        EXPECT_NE(out.err.find("into standard output"), std::string::npos) << out.err;
        EXPECT_FALSE(std::filesystem::exists("-"));
    }
    const run_result json = target.korrin({"read", "0", "+16", "-o", "-", "--json"});
    EXPECT_EQ(json.exit_code, 2) << describe(json);
    EXPECT_EQ(json_of(json)["error"].text,
              "--json and the data cannot both go to standard output; name a file");
}

} // namespace
} // namespace korrin_cli_test
