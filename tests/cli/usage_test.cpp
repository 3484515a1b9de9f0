// Bad input never reaches the target: unknown devices, malformed numbers and lists, missing
// files, conflicting options. Each gives one line naming the problem and exit 2, quickly; a port
// that does not exist is the library's failure (exit 1).
#include "cli_fixture.h"

namespace korrin_cli_test {
namespace {

// A port that is never opened: usage errors come first. Were it opened, the exit code would be
// 1, not 2.
const std::string no_port = "/dev/korrin-no-such-port";

struct bad_input {
    std::vector<std::string> arguments;
    int exit_code;
    std::string says; // part of the one error line
};

TEST(Usage, BadInputGivesOneLineAndANonZeroExit) {
    korrin_test::scratch_dir dir;
    const std::string out = (dir.path / "out.hex").string();
    const std::string odd_faim = (dir.path / "odd.bin").string();
    std::ofstream(odd_faim) << "abcde";
    const std::string plain_log = (dir.path / "plain.log").string();
    std::ofstream(plain_log) << "debug> kr_connect started\n";
    const bad_input cases[] = {
        {{"frobnicate"}, 2, "unknown command \"frobnicate\""},
        {{"info", "--device", "LPC9999", "-p", no_port}, 2, "unknown device \"LPC9999\""},
        {{"info", "--device", "LPC176", "-p", no_port}, 2, "did you mean LPC1768"},
        {{"read", "0xZZ", "10", "-o", out, "-p", no_port}, 2, "malformed start address \"0xZZ\""},
        {{"read", "0x100", "0x10", "-o", out, "-p", no_port}, 2, "below the start address"},
        {{"read", "0", "+0", "-o", out, "-p", no_port}, 2, "length 0"},
        {{"read", "0", "10", "-o", out, "--bin", out, "-p", no_port}, 2, "excludes"},
        {{"read", "0", "10", "-p", no_port}, 2, "-o FILE or --bin FILE"},
        {{"read", "0", "10", "--bin", "/no/such/dir/x.bin", "-p", no_port}, 2, "cannot write"},
        {{"erase", "--sectors", "3-1", "-p", no_port}, 2, "malformed sector range \"3-1\""},
        {{"erase", "--sectors", "1,x", "-p", no_port}, 2, "malformed sector \"x\""},
        {{"erase", "--pages", "4096", "-p", no_port}, 2, "beyond the last one, 2047"},
        {{"erase", "--all", "--sectors", "1", "-p", no_port}, 2, "excludes"},
        {{"erase", "-p", no_port}, 2, "erase needs one of"},
        {{"erase", "--for", "/no/such.hex", "-p", no_port}, 2, "cannot read the image file"},
        {{"program", "/no/such.hex", "-p", no_port}, 2, "cannot read the image file"},
        {{"program", "-p", no_port}, 2, "nothing to program"},
        {{"program", "--data", "0x100=XYZ", "-p", no_port}, 2, "malformed --data bytes"},
        {{"program", "--data", "0x100", "-p", no_port}, 2, "expected ADDRESS=VALUE"},
        {{"program", "--bin", "0x100=/no/such.bin", "-p", no_port}, 2, "cannot read the binary"},
        {{"program", blinky_hex, "--erase", "some", "-p", no_port}, 2, "malformed --erase"},
        {{"program", blinky_hex, "--fill", "0x100", "-p", no_port}, 2, "more than a byte"},
        {{"program", "--data", "0=00", "--verify", "-p", no_port}, 2, "--verify compares"},
        {{"program", blinky_hex, "--jit-args", "x", "-p", no_port}, 2, "--jit"},
        {{"verify", "-p", no_port}, 2, "file is required"},
        {{"info", "--max-baud", "9600", "-p", no_port}, 2, "--highspeed"},
        {{"info", "--highspeed", "--osc", "0", "-p", no_port}, 2, "--highspeed needs"},
        {{"info", "--hwconfig", "9", "-p", no_port}, 2, "hwconfig"},
        {{"info", "--baud", "fast", "-p", no_port}, 2, "--baud: \"fast\" is not a whole number"},
        {{"info", "-b", "0", "-p", no_port},
         2,
         "--baud: 0 is not allowed: give a whole number of at least 1"},
        {{"info", "-b", "99999999999", "-p", no_port}, 2, "--baud: 99999999999 is too large"},
        {{"info", "--osc", "1e9", "-p", no_port},
         2,
         "--osc: 1e9 is not allowed: give a number from 0 to 1000"},
        {{"reset", "--bank", "10", "-p", no_port},
         2,
         "--bank: 10 is not allowed: give a whole number from 0 to 9"},
        {{"info", "--timeouts", "5", "-p", no_port}, 2, "--timeouts: \"5\" is not SHORT,LONG"},
        {{"info", "--timeouts", "5,x", "-p", no_port}, 2, "malformed long timeout"},
        {{"info", "--timeouts", "3,10", "-p", no_port},
         2,
         "--timeouts: \"3,10\": the short timeout is at least 4 seconds and the long one at least "
         "15"},
        {{"info", "--timeouts", "4,14", "-p", no_port}, 2, "the long one at least 15"},
        {{"info", "--timeouts", "5,3601", "-p", no_port}, 2, "at most 3600 seconds"},
        {{"info", "--linefeeds", "lf", "-p", no_port}, 2, "malformed --linefeeds \"lf\""},
        {{"info", "--log", "/no/such/dir/k.log", "-p", no_port}, 2, "cannot write the log file"},
        {{"info"}, 2, "no port"},
        {{"info", "-p", no_port, "-p", no_port + "2"}, 2, "several ports given"},
        {{"info", "-p", std::string(60, 'x')}, 2, "longer than 49 characters"},
        {{"crp", "--set", "CRP3", "-p", no_port}, 2, "add --force"},
        {{"crp", "--set", "0x87654321", "-p", no_port}, 2, "add --force"},
        {{"crp", "--set", "level1", "-p", no_port}, 2, "malformed CRP word"},
        {{"faim", "write", odd_faim, "-p", no_port}, 2, "whole 4-byte words"},
        {{"eeprom", "-p", no_port}, 2, "subcommand"},
        {{"eeprom", "read", "0", "0", "-p", no_port}, 2, "between 1 and"},
        {{"bank", "x", "-p", no_port}, 2, "x"},
        {{"log", "/no/such.log"}, 2, "cannot read the log file"},
        {{"log", blinky_hex}, 2, "\"" + blinky_hex + "\" is not a korrin log"},
        {{"log", plain_log}, 2, "is not a korrin log: it reads as plain text already"},
        {{"start-bootloader", "--app-baud", "9600", "-p", no_port}, 2, "needs --command"},
        {{"term", "--lines", "7", "-p", no_port}, 2, "lines"},
        {{"devices", "NOPE"}, 1, "no device matches \"NOPE\""},
        {{"info", "-p", no_port}, 1, "Unable to communicate."},
        // No driver library on the library path: the message names the file looked for.
        {{"info", "--probe"}, 1, "korrin: Operation Failed. Failed to load libUSBDriver.so"},
    };
    for (const bad_input& c : cases) {
        std::string shown;
        for (const std::string& a : c.arguments)
            shown += a + " ";
        SCOPED_TRACE(shown);
        const run_result r = run_korrin(c.arguments, run_options{{}, {}, false, 20s});
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, c.exit_code) << describe(r);
        const std::vector<std::string> lines = lines_of(r.err);
        ASSERT_EQ(lines.size(), 1u) << describe(r);
        EXPECT_EQ(lines[0].rfind("korrin: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
        EXPECT_EQ(r.out, "");
    }
}

TEST(Usage, FailuresAreOneJsonObjectToo) {
    const run_result r = run_korrin({"--json", "info", "-p", no_port});
    EXPECT_EQ(r.exit_code, 1);
    const json_value v = json_of(r);
    EXPECT_EQ(v["command"].text, "info");
    EXPECT_FALSE(v["ok"].boolean);
    EXPECT_EQ(v["exit_code"].integer(), 1);
    EXPECT_EQ(v["status"].integer(), -2);
    EXPECT_EQ(v["error"].text.rfind("Unable to communicate.", 0), 0u) << v["error"].text;
}

TEST(Usage, ARefusedCommandLineIsAJsonObjectWhenAsked) {
    const run_result r = run_korrin({"erase", "--all", "--sectors", "1", "--json"});
    EXPECT_EQ(r.exit_code, 2);
    const json_value v = json_of(r);
    EXPECT_FALSE(v["ok"].boolean);
    EXPECT_EQ(v["exit_code"].integer(), 2);
    EXPECT_EQ(lines_of(r.err).size(), 1u);
}

TEST(Usage, HelpListsEveryCommandAndTheExitCodes) {
    const run_result r = run_korrin({"--help"});
    EXPECT_EQ(r.exit_code, 0);
    for (const char* command :
         {"devices", "info", "erase", "program", "verify", "read", "blank-check", "crc", "crp",
          "eeprom", "faim", "bank", "reset", "start-bootloader", "term", "log", "ports"})
        EXPECT_NE(r.out.find(std::string("  ") + command + " "), std::string::npos) << command;
    EXPECT_NE(r.out.find("Exit codes"), std::string::npos);
    const run_result version = run_korrin({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out.rfind("KorrinARMCortex v8.19.4884", 0), 0u) << version.out;
}

TEST(Usage, HelpNamesEachValueWithoutTheChecksLabels) {
    for (const char* command : {"--help", "program", "bank", "term", "start-bootloader"}) {
        SCOPED_TRACE(command);
        const run_result r = run_korrin(std::string(command) == "--help"
                                            ? std::vector<std::string>{"--help"}
                                            : std::vector<std::string>{command, "--help"});
        EXPECT_EQ(r.exit_code, 0);
        for (const char* label : {":POSITIVE", ":INT", ":FLOAT", ":UINT", "(Env:", "$KORRIN"})
            EXPECT_EQ(r.out.find(label), std::string::npos) << label << "\n" << r.out;
    }
    const run_result top = run_korrin({"--help"});
    for (const char* shown : {"  -p,--port PORT  ", "  -b,--baud BAUD  ", "  --max-baud BAUD  ",
                              "  --timeouts SHORT,LONG  ", "at least 4 and 15", "(default 4,60)"})
        EXPECT_NE(top.out.find(shown), std::string::npos) << shown << "\n" << top.out;
}

TEST(Devices, TableAndJsonFilteredByPattern) {
    const run_result table = run_korrin({"devices", "lpc176"});
    EXPECT_EQ(table.exit_code, 0);
    const std::vector<std::string> lines = lines_of(table.out);
    ASSERT_EQ(lines.size(), 1u + 7u) << table.out; // heading and LPC1769 ... LPC1763
    EXPECT_NE(table.out.find("LPC1768              2008    512 KB     32 KB"), std::string::npos)
        << table.out;

    const json_value v = json_of(run_korrin({"devices", "LPC845M301JBD48", "--json"}));
    ASSERT_EQ(v["devices"].items.size(), 1u);
    const json_value& d = v["devices"].items[0];
    EXPECT_EQ(d["id"].integer(), 20014);
    EXPECT_EQ(d["flash"].integer(), 65536);
    EXPECT_EQ(d["pages"].integer(), 1024);
    EXPECT_TRUE(d["faim"].boolean);
    EXPECT_FALSE(d["eeprom"].boolean);
}

} // namespace
} // namespace korrin_cli_test
