// Flash through the tool: program (with the erase it chooses), verify, read back, erase,
// blank-check, CRC and code read protection, each checked against what the simulated chip
// holds afterwards.
#include "cli_fixture.h"

namespace korrin_cli_test {
namespace {

using korrin_test::memory_bytes;

std::vector<uint8_t> file_bytes(const std::filesystem::path& path) {
    const std::string text = file_text(path);
    return {text.begin(), text.end()};
}

// Bytes from first to last as a memory_bytes map read from a binary dump.
memory_bytes bytes_at(uint32_t first, const std::vector<uint8_t>& bytes) {
    memory_bytes memory;
    korrin_test::put_bytes(memory, first, bytes);
    return memory;
}

class Flash : public ::testing::Test {
protected:
    std::string path(const char* name) const { return (dir.path / name).string(); }
    std::string write_hex(const char* name, const memory_bytes& memory) const {
        std::ofstream(path(name)) << korrin_test::intel_hex(memory);
        return path(name);
    }
    korrin_test::scratch_dir dir;
};

TEST_F(Flash, ProgramVerifyStartThenReadBackThroughAReset) {
    sim_target target("LPC1768");
    const run_result program = target.korrin_with_pins(
        {"program", blinky_hex, "--verify", "--reset", "--json", "--hwconfig", "1"});
    ASSERT_EQ(program.exit_code, 0) << describe(program);
    const json_value v = json_of(program);
    ASSERT_EQ(v["erased_sectors"].items.size(), 1u);
    EXPECT_EQ(v["erased_sectors"].items[0].integer(), 0);
    EXPECT_TRUE(v["programmed"].boolean);
    EXPECT_TRUE(v["verified"].boolean);
    EXPECT_TRUE(v["started"].boolean);
    // The application runs: a go to the start of flash.
    const std::string start = target.sim.wait_for_event({"\"app_start\""});
    EXPECT_NE(start.find("\"pc\":0,"), std::string::npos) << start;
    EXPECT_NE(program.err.find("program: done"), std::string::npos) << program.err;
    EXPECT_NE(program.err.find("verify: done"), std::string::npos) << program.err;

    // Reset into the bootloader over DTR and RTS, and read the image back.
    const memory_bytes image = hex_bytes(blinky_hex);
    const uint32_t size = image.rbegin()->first + 1;
    const run_result read = target.korrin_with_pins(
        {"read", "0", "+" + std::to_string(size), "--bin", path("back.bin"), "--hwconfig", "1"});
    ASSERT_EQ(read.exit_code, 0) << describe(read);
    memory_bytes back = bytes_at(0, file_bytes(path("back.bin")));
    // The checksum word at 0x1C is the one thing programming adds.
    for (uint32_t a = 0x1C; a < 0x20; ++a)
        back.erase(a);
    memory_bytes expected = image;
    for (uint32_t a = 0x1C; a < 0x20; ++a)
        expected.erase(a);
    EXPECT_EQ(back, expected);
}

TEST_F(Flash, ReadWritesAnIntelHexFileOfTheRange) {
    sim_target target("LPC1768");
    ASSERT_EQ(target.korrin({"program", blinky_hex}).exit_code, 0);
    const run_result r = target.korrin({"read", "0x40", "0xBF", "-o", path("back.hex"), "--json"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    const json_value v = json_of(r);
    EXPECT_EQ(v["bytes"].integer(), 128);
    EXPECT_EQ(v["format"].text, "hex");
    memory_bytes expected;
    const memory_bytes image = hex_bytes(blinky_hex);
    for (uint32_t a = 0x40; a <= 0xBF; ++a)
        expected[a] = image.count(a) ? image.at(a) : 0xFF;
    EXPECT_EQ(hex_bytes(path("back.hex")), expected);
}

TEST_F(Flash, AVerifyDifferenceGivesItsAddressAndExitFive) {
    sim_target target("LPC1768");
    ASSERT_EQ(target.korrin({"program", blinky_hex}).exit_code, 0);
    memory_bytes changed = hex_bytes(blinky_hex);
    changed[0x44] ^= 0x01;
    const std::string other = write_hex("other.hex", changed);
    EXPECT_EQ(target.korrin({"verify", blinky_hex}).exit_code, 0);
    const run_result r = target.korrin({"verify", other});
    EXPECT_EQ(r.exit_code, 5) << describe(r);
    EXPECT_EQ(error_line(r), "korrin: Error verifying. There is a difference in the Hex file "
                             "value and the stored value. (address 0x00000044)");
}

TEST_F(Flash, AutoEraseCoversEveryInputAndBlankCheckFindsTheData) {
    sim_target target("LPC1768");
    // Data in sectors 2 (a binary file) and 5 (a second HEX file) and in RAM.
    std::ofstream(path("serial.bin"), std::ios::binary) << std::string(100, '\x5A');
    memory_bytes extra;
    korrin_test::put_bytes(extra, 0x5010, {1, 2, 3, 4});
    const run_result r =
        target.korrin({"program", "--bin", "0x2000=" + path("serial.bin"), "--hex",
                       write_hex("extra.hex", extra), "--data", "0x10001000=CAFEF00D", "--json"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    const json_value v = json_of(r);
    std::vector<long long> erased;
    for (const json_value& s : v["erased_sectors"].items)
        erased.push_back(s.integer());
    EXPECT_EQ(erased, (std::vector<long long>{2, 5}));
    EXPECT_EQ(v["ram_end"].integer(), 0x10001004);

    const run_result blank = target.korrin({"blank-check", "1-5", "--json"});
    EXPECT_EQ(blank.exit_code, 5) << describe(blank);
    const json_value b = json_of(blank);
    EXPECT_FALSE(b["blank"].boolean);
    ASSERT_EQ(b["sectors"].items.size(), 5u);
    for (const json_value& s : b["sectors"].items) {
        const long long n = s["sector"].integer();
        EXPECT_EQ(s["blank"].boolean, n != 2 && n != 5) << n;
    }
    EXPECT_EQ(b["sectors"].items[1]["first_programmed"].integer(), 0x2000);
    EXPECT_EQ(b["sectors"].items[4]["first_programmed"].integer(), 0x5010);

    const run_result erase = target.korrin({"erase", "--sectors", "2,5", "--json"});
    ASSERT_EQ(erase.exit_code, 0) << describe(erase);
    EXPECT_EQ(target.korrin({"blank-check"}).exit_code, 0);
}

// The bootloader names the first word that is not blank; the byte is found from its contents,
// wherever in the word it lies.
TEST_F(Flash, BlankCheckNamesTheFirstProgrammedByte) {
    struct programmed {
        uint32_t sector;
        std::vector<std::pair<uint32_t, char>> bytes;
        uint32_t first;
    };
    const programmed cases[] = {
        {0, {{0x801, '\x00'}}, 0x801}, // sector 0: the check sees the flash mapped at 0
        {1, {{0x1003, '\x7F'}, {0x1F00, '\x00'}}, 0x1003},
        {2, {{0x2002, '\x00'}, {0x2003, '\x00'}}, 0x2002},
        {8, {{0x8000, '\x12'}}, 0x8000},
    };
    std::string flash(0x9000, '\xFF');
    for (const programmed& c : cases)
        for (const auto& [address, value] : c.bytes)
            flash[address] = value;
    std::ofstream(path("flash.bin"), std::ios::binary) << flash;
    sim_target target("LPC1768", {"--flash", path("flash.bin")});
    const run_result r = target.korrin({"blank-check", "0-2,8", "--json"});
    EXPECT_EQ(r.exit_code, 5) << describe(r);
    const json_value v = json_of(r);
    ASSERT_EQ(v["sectors"].items.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(cases[i].sector);
        EXPECT_EQ(v["sectors"].items[i]["first_programmed"].integer(), cases[i].first);
    }
    const run_result text = target.korrin({"blank-check", "0"});
    EXPECT_NE(text.out.find("not blank: first programmed byte at 0x00000801"), std::string::npos)
        << describe(text);
}

// A command that reads the flash and that the bootloader fails says why: the part's protection,
// with what it still allows and how to lift it, or, on a part that is not protected, the line.
TEST_F(Flash, AFailedReadOfTheFlashNamesTheProtectionOrTheLine) {
    const std::string crp1 =
        "LPC1768 is code-read protected (CRP1): its bootloader refuses every read of the flash "
        "(read, verify, blank-check, crc) and allows only erasing and writing outside sector 0; "
        "to lift the protection, erase the whole device (`korrin erase --all`, which removes the "
        "application too) and reset it into its bootloader";
    struct failed_read {
        const char* name;
        std::vector<std::string> sim_options;
        std::vector<std::string> command;
        std::string error; // the whole message
        const char* cause;
    };
    const std::string out = path("x.bin");
    const failed_read cases[] = {
        {"read of the vector table, CRP1",
         {"--crp", "1"},
         {"read", "0", "+0x100", "--bin", out},
         "Operation Failed. " + crp1,
         "code_read_protection"},
        {"read above sector 0, CRP1",
         {"--crp", "1"},
         {"read", "0x8000", "+0x100", "--bin", out},
         "Operation Failed. (reading data - security violation in device); " + crp1,
         "code_read_protection"},
        {"verify, CRP1",
         {"--crp", "1"},
         {"verify", blinky_hex},
         "Operation Failed. " + crp1,
         "code_read_protection"},
        {"blank-check, CRP1",
         {"--crp", "1"},
         {"blank-check", "8"},
         "Operation Failed. (blank check); " + crp1,
         "code_read_protection"},
        {"blank-check, CRP2",
         {"--crp", "2"},
         {"blank-check", "8"},
         "Operation Failed. (blank check); LPC1768 is code-read protected (CRP2 or CRP3): its "
         "bootloader allows nothing but an erase of the whole device; to lift the protection, "
         "erase the whole device (`korrin erase --all`, which removes the application too) and "
         "reset it into its bootloader",
         "code_read_protection"},
        // Every chunk from 32 KB on comes with a wrong checksum, however often it is asked
        // for, while the CRP word below it still reads.
        {"read on a line that garbles the chunks past 32 KB",
         {"--garble-reads-from", "0x8000"},
         {"read", "0", "+0x10000", "--bin", out, "--retries", "0"},
         "Operation Failed. The line garbled or lost the bootloader's answers (LPC1768 is not "
         "code-read protected); check the cable and its ground, lower the baud rate (-b) or try "
         "again",
         "line"},
    };
    for (const failed_read& c : cases) {
        SCOPED_TRACE(c.name);
        sim_target target("LPC1768", c.sim_options);
        std::vector<std::string> command = c.command;
        command.push_back("--json");
        const run_result r = target.korrin(command);
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        const json_value v = json_of(r);
        EXPECT_EQ(v["error"].text, c.error);
        EXPECT_EQ(v["cause"].text, c.cause);
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

TEST_F(Flash, ProductionDataFromAJitModuleAndAGenerator) {
    sim_target target("LPC1768");
    // The JIT module reads its command file: the data file, the message file, then the
    // arguments; it writes one data record with the argument byte at 0x400, and a message.
    std::ofstream(path("jit.sh")) << "#!/bin/sh\n"
                                     "{ read data; read message; read value; } < \"$1\"\n"
                                     "sum=$(( (0x100 - (1 + 4 + $value) % 0x100) % 0x100 ))\n"
                                     "printf ':01040000%02X%02X\\n:00000001FF\\n' $value $sum "
                                     "> \"$data\"\n"
                                     "echo \"serial $value\" > \"$message\"\n"
                                     "exit 1\n";
    memory_bytes generated;
    korrin_test::put_bytes(generated, 0x500, {0xA5, 0x5A});
    const std::string generated_hex = write_hex("gen.hex", generated);
    const run_result r = target.korrin({"program", blinky_hex, "--jit", "sh " + path("jit.sh"),
                                        "--jit-args", "66", "--generator", "cat " + generated_hex});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_NE(r.err.find("JIT module: serial 66"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--erase auto does not know"), std::string::npos) << r.err;
    ASSERT_EQ(target.korrin({"read", "0x400", "0x501", "--bin", path("p.bin")}).exit_code, 0);
    const std::vector<uint8_t> back = file_bytes(path("p.bin"));
    ASSERT_EQ(back.size(), 0x102u);
    EXPECT_EQ(back[0], 66);
    EXPECT_EQ(back[0x100], 0xA5);
    EXPECT_EQ(back[0x101], 0x5A);

    // The module runs inside the programming, after the erase: the message says what the
    // erase left.
    const run_result failing =
        target.korrin({"program", blinky_hex, "--jit", "true", "--json"}); // exit 0: a failure
    EXPECT_EQ(failing.exit_code, 1);
    EXPECT_EQ(error_line(failing), "korrin: Just In Time error. JIT Module encountered error "
                                   "during execution; before this, sector 0 was erased and "
                                   "nothing was written: the flash holds neither what it held "
                                   "nor the image");
    const json_value v = json_of(failing);
    ASSERT_EQ(v["erased_sectors"].items.size(), 1u);
    EXPECT_EQ(v["erased_sectors"].items[0].integer(), 0);
    EXPECT_TRUE(v["written_sectors"].items.empty());
}

TEST_F(Flash, EraseModes) {
    sim_target target("LPC1768");
    ASSERT_EQ(target.korrin({"program", blinky_hex}).exit_code, 0);
    const json_value by_file = json_of(target.korrin({"erase", "--for", blinky_hex, "--json"}));
    ASSERT_EQ(by_file["erased_sectors"].items.size(), 1u);
    EXPECT_EQ(by_file["erased_sectors"].items[0].integer(), 0);
    EXPECT_EQ(target.korrin({"blank-check", "0"}).exit_code, 0);

    ASSERT_EQ(target.korrin({"program", blinky_hex}).exit_code, 0);
    EXPECT_EQ(json_of(target.korrin({"erase", "--all", "--json"}))["erased"].text, "all");
    EXPECT_EQ(target.korrin({"blank-check", "all"}).exit_code, 0);

    const run_result pages = target.korrin({"erase", "--pages", "0"});
    EXPECT_EQ(pages.exit_code, 2);
    EXPECT_EQ(error_line(pages), "korrin: LPC1768 has no page erase; erase sectors instead");
    const run_result beyond = target.korrin({"erase", "--sectors", "30"});
    EXPECT_EQ(beyond.exit_code, 2);
    EXPECT_EQ(error_line(beyond), "korrin: sector 30 is beyond LPC1768's last sector, 29");
}

TEST_F(Flash, PagesEraseOnPartsThatHaveThem) {
    sim_target target("LPC845M301JBD48");
    memory_bytes data;
    korrin_test::put_bytes(data, 0x400, std::vector<uint8_t>(128, 0x00)); // pages 16 and 17
    ASSERT_EQ(target.korrin({"program", write_hex("pages.hex", data)}).exit_code, 0);
    ASSERT_EQ(target.korrin({"erase", "--pages", "16"}).exit_code, 0);
    const run_result back = target.korrin({"read", "0x400", "+128", "--bin", path("p.bin")});
    ASSERT_EQ(back.exit_code, 0) << describe(back);
    std::vector<uint8_t> expected(64, 0xFF);
    expected.resize(128, 0x00);
    EXPECT_EQ(file_bytes(path("p.bin")), expected);
}

TEST_F(Flash, CrcOfASectorAndOfTheBank) {
    sim_target target("LPC845M301JBD48");
    memory_bytes data;
    korrin_test::put_bytes(data, 0x0800, {0x11, 0x22, 0x33, 0x44});
    ASSERT_EQ(target.korrin({"program", write_hex("d.hex", data), "--erase", "all"}).exit_code, 0);
    std::vector<uint8_t> sector2(1024, 0xFF);
    std::copy_n(std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}.begin(), 4, sector2.begin());
    const json_value one = json_of(target.korrin({"crc", "2", "--json"}));
    EXPECT_EQ(static_cast<uint32_t>(one["crc"].integer()), crc32_of(sector2));
    EXPECT_EQ(one["start"].integer(), 0x800);
    const json_value blank = json_of(target.korrin({"crc", "3", "--json"}));
    EXPECT_EQ(static_cast<uint32_t>(blank["crc"].integer()),
              crc32_of(std::vector<uint8_t>(1024, 0xFF)));
    const json_value bank = json_of(target.korrin({"crc", "--json"}));
    EXPECT_EQ(bank["end"].integer(), 0xFFFF);

    sim_target lpc1768("LPC1768");
    const run_result refused = lpc1768.korrin({"crc"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(error_line(refused), "korrin: Device does not support operation.");
}

TEST_F(Flash, CodeReadProtectionReadAndSetTakesEffectAtTheNextReset) {
    sim_target target("LPC1768");
    EXPECT_EQ(json_of(target.korrin({"crp", "--json"}))["crp_level"].integer(), 0);
    ASSERT_EQ(target.korrin({"program", blinky_hex}).exit_code, 0);
    const run_result set = target.korrin({"crp", "--set", "crp1", "--json"});
    ASSERT_EQ(set.exit_code, 0) << describe(set);
    EXPECT_EQ(json_of(set)["crp_word"].integer(), 0x12345678);
    // The reset into the bootloader makes the chip read the new word.
    const run_result after = target.korrin_with_pins({"crp", "--json", "--hwconfig", "1"});
    ASSERT_EQ(after.exit_code, 0) << describe(after);
    EXPECT_EQ(json_of(after)["crp_level"].integer(), 1);
    const run_result read =
        target.korrin_with_pins({"read", "0", "+64", "-o", path("x.hex"), "--hwconfig", "1"});
    EXPECT_EQ(read.exit_code, 1);
    EXPECT_NE(error_line(read).find("security violation"), std::string::npos) << read.err;
}

} // namespace
} // namespace korrin_cli_test
