// The Intel HEX files the tool is given: one that is not sound Intel HEX, or (where only Intel
// HEX is taken) not Intel HEX at all, is refused by name before the port is opened, and the chip
// keeps what it held; records of any length up to 255 data bytes are programmed and verified.
#include "cli_fixture.h"

namespace korrin_cli_test {
namespace {

using korrin_test::hex_record;
using korrin_test::memory_bytes;
using namespace std::chrono_literals;

class HexInput : public ::testing::Test {
protected:
    std::string write(const char* name, const std::string& content) const {
        const std::string path = (dir.path / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    korrin_test::scratch_dir dir;
};

TEST_F(HexInput, ABadFileIsRefusedByNameAndLineBeforeAnythingIsSent) {
    sim_target target("LPC1768", {"--flash", blinky_hex});
    const std::string before = target.flash();
    ASSERT_NE(before.find_first_not_of('\xFF'), std::string::npos);

    const std::string eof = ":00000001FF\r\n";
    const std::string first = hex_record(0, 0x1000, {1, 2, 3, 4});  // :0410000001020304E2
    const std::string second = hex_record(0, 0x2000, {1, 2, 3, 4}); // :0420000001020304D2
    struct bad_file {
        const char* name;
        std::string path;
        std::string says; // after the path in quotes
        // What program FILE, verify FILE and erase --for FILE, which take other formats too, say
        // instead; "-" when they take the file as sound.
        std::string image_says = "";
    };
    const bad_file cases[] = {
        {"wrong checksum", write("checksum.hex", first + ":0420000001020304D3\r\n" + eof),
         "is not valid Intel HEX: line 2: checksum D3, the record's bytes need D2"},
        {"odd length", write("odd.hex", first + second.substr(0, 18) + "\r\n" + eof),
         "is not valid Intel HEX: line 2: an odd number of hex digits"},
        {"not a digit", write("digit.hex", first + ":042000000102030Z4D2\r\n" + eof),
         "is not valid Intel HEX: line 2: 'Z' at column 17 is not a hex digit"},
        {"byte count", write("count.hex", first + ":0520000001020304D2\r\n" + eof),
         "is not valid Intel HEX: line 2: byte count 05, but 4 data bytes"},
        {"cut short", write("cut.hex", first + second),
         "is not valid Intel HEX: no end-of-file record after line 2"},
        {"unknown type", write("type.hex", first + ":00000006FA\r\n" + eof),
         "is not valid Intel HEX: line 2: unknown record type 06"},
        {"a record wrapping its segment",
         write("segment.hex",
               ":020000020800F4\r\n" + hex_record(0, 0xFFF8, std::vector<uint8_t>(16, 7)) + eof),
         "is not valid Intel HEX: line 2: 16 data bytes from offset FFF8 run past the end of "
         "their 64 KB segment, where readers differ on whether they wrap"},
        {"ELF",
         write("elf.hex", std::string("\x7f"
                                      "ELF\x01\x01\x01\0\0\0\0\0\0\0\0\0\x02\0(\0",
                                      20)),
         "looks like an ELF file, not Intel HEX",
         "is not a valid ELF file: cut short, 20 bytes where its header takes 52"},
        {"binary", write("image.bin", std::string("\x00\x10\x00\x20\xC1\x01\x00\x00", 8)),
         "looks like a binary file, not Intel HEX", "-"},
        {"empty", write("empty.hex", ""), "is empty"},
        {"/dev/null", "/dev/null", "is empty"},
        {"a directory", dir.path.string(), "is a directory, not an Intel HEX file",
         "is a directory, not an image file"},
    };
    for (const bad_file& c : cases) {
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"program", c.path, "--verify"},
              std::vector<std::string>{"program", "--data", "0x100=01", "--hex", c.path},
              std::vector<std::string>{"verify", c.path},
              std::vector<std::string>{"erase", "--for", c.path}}) {
            const bool image = command[1] == c.path || command[0] == "erase";
            if (image && c.image_says == "-")
                continue;
            SCOPED_TRACE(std::string(c.name) + ", " + command[0]);
            const run_result r = target.korrin(command);
            EXPECT_EQ(r.exit_code, 2) << describe(r);
            EXPECT_EQ(error_line(r), "korrin: \"" + c.path + "\" " +
                                         (image && !c.image_says.empty() ? c.image_says : c.says));
        }
    }
    // Not one command reached the chip: the port was never opened, nothing was erased.
    EXPECT_EQ(target.sim.wait_for_event({"\"type\":\"host\"", "\"open\""}, 0ms), "");
    EXPECT_EQ(target.flash(), before);
}

// Records of 200 and 255 data bytes, which toolchains write when asked for long records.
TEST_F(HexInput, LongRecordsAreProgrammedAndVerified) {
    sim_target target("LPC1768");
    std::string text;
    memory_bytes image;
    uint16_t address = 0x0100;
    for (const size_t length : {200, 255, 200, 1, 255}) {
        std::vector<uint8_t> data(length);
        for (size_t i = 0; i < length; ++i)
            data[i] = static_cast<uint8_t>(address * 3 + i * 7);
        korrin_test::put_bytes(image, address, data);
        text += hex_record(0, address, data);
        address = static_cast<uint16_t>(address + length);
    }
    const std::string path = write("long.hex", text + ":00000001FF\r\n");
    const run_result r = target.korrin({"program", path, "--verify"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(target.korrin({"verify", path}).exit_code, 0);

    const std::string flash = target.flash();
    for (const auto& [at, value] : image)
        ASSERT_EQ(static_cast<uint8_t>(flash.at(at)), value) << std::hex << at;
    EXPECT_EQ(flash.find_first_not_of('\xFF', address), std::string::npos);
}

} // namespace
} // namespace korrin_cli_test
