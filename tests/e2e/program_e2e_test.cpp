// Programming korrin-sim from Intel HEX files: what lands in the simulator's flash and RAM (its
// dump is the judge), cancellation, failures part-way and input that holds nothing to program.
#include <csignal>

#include "KorrinImage.h"
#include "program_e2e.h"

namespace korrin_e2e {
namespace {

// Data in several sectors: the vector table, a run across the boundary of sectors 0 and 1,
// and a run just below the top of the window.
memory_bytes multi_sector_image(const flash_part& part) {
    const uint32_t second_sector = part.start + part.sectors.front().size;
    memory_bytes image;
    put_bytes(image, part.start, random_bytes(28, 1));
    put_bytes(image, second_sector - 40, random_bytes(100, 2));
    put_bytes(image, part.start + part.window - 300, random_bytes(200, 3));
    return image;
}

struct image_case {
    const flash_part* part;
    image_model model;
    const char* name;
};

class ProgramImage : public program_session, public ::testing::WithParamInterface<image_case> {};

TEST_P(ProgramImage, FlashDumpMatchesTheImageWithItsChecksums) {
    const flash_part& part = *GetParam().part;
    const image_model& model = GetParam().model;
    start(part);
    const memory_bytes image = multi_sector_image(part);
    kr_status_record* record = program(hex(image), model);
    ASSERT_EQ(record->status, 1) << record->message;
    EXPECT_EQ(result_u32(record, 0), 0u);
    expect_flash(part, expected_window(part, image, model));

    const std::vector<intptr_t> offsets = values_of(progress, 3);
    ASSERT_FALSE(offsets.empty());
    EXPECT_TRUE(std::is_sorted(offsets.rbegin(), offsets.rend())); // from the top down
    EXPECT_EQ(offsets.back(), 0);
    if (model.use_fill) { // every block of the window, once
        ASSERT_GE(offsets.size(), 2u);
        const size_t block = static_cast<size_t>(offsets[0] - offsets[1]);
        EXPECT_EQ(block * offsets.size(), part.window);
    }
}

// What the library shows a host before programming (KorrinImage.h) is what programming writes,
// byte for byte: the fill, the checksum word by the part's rule, the adjusters, on bank 1 too.
TEST_P(ProgramImage, ImageContentsShowWhatProgrammingWrote) {
    const flash_part& part = *GetParam().part;
    const image_model& model = GetParam().model;
    start(part);
    const std::string file = hex(multi_sector_image(part));
    const kr_status_record* layout = kr_image_layout();
    ASSERT_EQ(result_u32(layout, 0), part.start);
    ASSERT_EQ(result_u32(layout, 4), part.window);
    std::vector<uint8_t> shown(part.window);
    const kr_status_record* made =
        kr_image_contents(file.c_str(), nullptr, 0, nullptr, 0, model.adjusters, model.use_fill,
                          model.fill, 0, shown.data(), part.window, nullptr, 0);
    ASSERT_EQ(made->status, 1) << made->message;
    kr_status_record* record = program(file, model);
    ASSERT_EQ(record->status, 1) << record->message;
    expect_flash(part, shown);
}

std::string image_case_name(const ::testing::TestParamInfo<image_case>& info) {
    return info.param.name;
}

const image_model plain = {};
const image_model fill_and_adjusters = {true, 0x00, true};
const image_model adjusters_only = {false, 0xFF, true};

INSTANTIATE_TEST_SUITE_P(
    Parts, ProgramImage,
    ::testing::Values(image_case{&lpc1768, plain, "LPC1768"},
                      image_case{&lpc1768, fill_and_adjusters, "LPC1768_fill_adjusters"},
                      image_case{&lpc1114, plain, "LPC1114"},
                      image_case{&lpc1114, fill_and_adjusters, "LPC1114_fill_adjusters"},
                      image_case{&lpc1114, adjusters_only, "LPC1114_adjusters"},
                      image_case{&lpc824, plain, "LPC824_binary"},
                      image_case{&lpc824, fill_and_adjusters, "LPC824_fill_adjusters"},
                      image_case{&lpc1857_b, plain, "LPC1857_bank_1"},
                      image_case{&lpc1857_b, fill_and_adjusters, "LPC1857_bank_1_fill_adjusters"}),
    image_case_name);

class Program : public program_session {};

TEST_F(Program, BankOneImageLeavesBankZeroErased) {
    start(lpc1857_b);
    memory_bytes image = multi_sector_image(lpc1857_b);
    put_bytes(image, 0x1A000000, {1, 2, 3, 4}); // bank 0: outside the window, dropped
    ASSERT_EQ(program(hex(image))->status, 1);
    const std::string bank_0 = dump("flash.bin");
    EXPECT_EQ(bank_0.find_first_not_of('\xFF'), std::string::npos);
    EXPECT_TRUE(has(commands(*sim), "C 453508096 268436224 1024 1")); // 0x1B07FC00
}

TEST_F(Program, HexFileWithOnlyRamProgramsRamAlone) {
    start(lpc1768);
    memory_bytes image;
    put_bytes(image, 0x10001F00, random_bytes(0x300, 4)); // runs across 0x10002000
    put_bytes(image, 0x10006001, {0xA5});
    kr_status_record* record = program(hex(image));
    ASSERT_EQ(record->status, 1) << record->message;
    EXPECT_EQ(result_u32(record, 0), 0x10006004u);

    const std::string ram = dump("ram.bin");
    for (const auto& [address, value] : image)
        ASSERT_EQ(static_cast<uint8_t>(ram.at(address - 0x10000000)), value) << address;
    const std::string flash = dump("flash.bin");
    EXPECT_EQ(flash.find_first_not_of('\xFF'), std::string::npos);
    const std::vector<std::string> lines = commands(*sim);
    EXPECT_FALSE(has(lines, "U 23130"));
    // 900-byte chunks from 0x10001F00; the two that hold data are split at 4 KB boundaries.
    EXPECT_TRUE(has(lines, "W 268443392 256"));
    EXPECT_TRUE(has(lines, "W 268443648 644"));
    EXPECT_TRUE(has(lines, "W 268459592 440")); // 0x10005E48, the 19th chunk
    EXPECT_TRUE(has(lines, "W 268460032 4"));
    EXPECT_EQ(values_of(progress, 3), (std::vector<intptr_t>{0x10001F00, 0x10005E48}));
}

TEST_F(Program, FlashlessPartProgramsRamAlone) {
    const flash_part lpc54018 = {"LPC54018", 21024, 0, 0, 0, {}, "flash.bin", false};
    start(lpc54018);
    memory_bytes image;
    put_bytes(image, 0x2000, random_bytes(1000, 22)); // RAM from 0
    kr_status_record* record = program(hex(image));
    ASSERT_EQ(record->status, 1) << record->message;
    EXPECT_EQ(result_u32(record, 0), 0x23E8u);
    const std::string ram = dump("ram.bin");
    for (const auto& [address, value] : image)
        ASSERT_EQ(static_cast<uint8_t>(ram.at(address)), value) << address;
    EXPECT_FALSE(has(commands(*sim), "U 23130"));
}

TEST_F(Program, RamVectorChecksumGoesIntoTheRamImage) {
    start(lpc1114);
    memory_bytes image;
    put_bytes(image, 0x10000000, random_bytes(28, 5));
    ASSERT_EQ(program(hex(image), {}, 2)->status, 1);
    const std::string ram = dump("ram.bin");
    uint32_t sum = 0;
    for (size_t at = 0; at < 32; at += 4)
        sum += le_word(std::vector<uint8_t>(ram.begin() + at, ram.begin() + at + 4), 0);
    EXPECT_EQ(sum, 0u);
}

// LPC802: its boot ROM starts at 0x3E00 inside sector 15; the user pages below it are flash
// like any other.
TEST_F(Program, UserPagesOfTheBootRomSectorAreProgrammed) {
    start(lpc802);
    const std::string before = dump("flash.bin");
    memory_bytes image;
    put_bytes(image, 0x0, random_bytes(28, 6));
    put_bytes(image, 0x3C00, random_bytes(0x200, 7));
    put_bytes(image, 0x3DF0, random_bytes(16, 8));
    put_bytes(image, 0x3E00, random_bytes(16, 9)); // the boot ROM: never written
    kr_status_record* record = program(hex(image));
    ASSERT_EQ(record->status, 1) << record->message;
    const std::string after = dump("flash.bin");
    expect_flash(lpc802, expected_window(lpc802, image, {}));
    EXPECT_EQ(after.substr(0x3E00), before.substr(0x3E00));
}

TEST_F(Program, CancelAtEachEventLeavesWhatWasWrittenAndTheNextOperationWorks) {
    start(lpc1114);
    const std::string ram_before = dump("ram.bin");
    memory_bytes image;
    put_bytes(image, 0x1000, random_bytes(16, 10));
    put_bytes(image, 0x5000, random_bytes(16, 11));
    put_bytes(image, 0x10001000, random_bytes(16, 12));
    progress.cancel_on_call = 0;
    kr_status_record* record = program(hex(image));
    EXPECT_EQ(record->status, -20);
    EXPECT_STREQ(record->message, "The operation was cancelled.");
    // The top block was written before the cancel; nothing below it, no RAM.
    memory_bytes top_only;
    for (const auto& [address, value] : image)
        if (address >= 0x5000 && address < 0x8000)
            top_only[address] = value;
    expect_flash(lpc1114, expected_window(lpc1114, top_only, {}));
    EXPECT_EQ(dump("ram.bin").substr(0x1000, 16), ram_before.substr(0x1000, 16));

    // RAM chunk: the flash blocks go first, so the third call is the RAM chunk.
    progress = {};
    progress.cancel_on_call = 2;
    memory_bytes rest;
    put_bytes(rest, 0x2000, random_bytes(16, 13));
    put_bytes(rest, 0x3000, random_bytes(16, 14));
    put_bytes(rest, 0x10001800, random_bytes(16, 15));
    put_bytes(rest, 0x10001C00, random_bytes(16, 16));
    record = program(hex(rest, "rest.hex"));
    EXPECT_EQ(record->status, -20);
    EXPECT_EQ(values_of(progress, 3), (std::vector<intptr_t>{0x3000, 0x2000, 0x10001800}));

    progress = {};
    memory_bytes last;
    put_bytes(last, 0x6000, random_bytes(16, 17));
    record = program(hex(last, "last.hex"));
    ASSERT_EQ(record->status, 1) << record->message;
    memory_bytes all = top_only;
    for (const auto& [address, value] : rest)
        if (address < 0x8000)
            all[address] = value;
    for (const auto& [address, value] : last)
        all[address] = value;
    expect_flash(lpc1114, expected_window(lpc1114, all, {}));
}

TEST_F(Program, FailurePartWayIsNeverReportedAsSuccess) {
    start(lpc1114);
    memory_bytes image;
    put_bytes(image, 0x1000, random_bytes(16, 18));
    put_bytes(image, 0x5000, random_bytes(16, 19));
    progress.kill_on_call_sim = sim.get();
    progress.kill_on_call = 0; // the target goes away after the first block
    kr_status_record* record = program(hex(image));
    EXPECT_EQ(record->status, -2);
    EXPECT_STREQ(record->message, "Unable to communicate. (transmit/receive)");
}

// A file that is not sound Intel HEX is refused before anything is sent, as is one that holds
// nothing for the device.
TEST_F(Program, BadInputOrNothingForTheDeviceFailsAndTheConnectionStaysUsable) {
    start(lpc1114);
    const std::string nothing =
        "Operation Failed. Nothing to program. Is the hex file inside the device memory range?";
    memory_bytes outside;
    put_bytes(outside, 0x20000000, {1, 2, 3});
    put_bytes(outside, 0x10002000, {4}); // just past the RAM
    struct input_case {
        const char* name;
        std::string content; // "-": no file
        int status;
        std::string message;
    };
    memory_bytes inside;
    put_bytes(inside, 0x1000, random_bytes(64, 22));
    const std::string sound = intel_hex(inside);
    // The second record's checksum replaced by another.
    const size_t checksum = sound.find("\r\n", sound.find("\r\n") + 2) - 2;
    const std::string right = sound.substr(checksum, 2);
    const std::string wrong = right == "00" ? "01" : "00";
    const input_case cases[] = {
        {"missing", "-", -15, "Unable to open Hex file. Reselect the Hex file."},
        {"empty", "", -15, "Unable to open Hex file. Invalid Hex file: no records."},
        {"binary",
         std::string("\x7f"
                     "ELF\x01\x01\x01\0\0\0\0\0\0\0\0\0\x02\0(\0",
                     20),
         -15, "Unable to open Hex file. Invalid Hex file: line 1: does not start with ':'."},
        {"a wrong checksum", std::string(sound).replace(checksum, 2, wrong), -15,
         "Unable to open Hex file. Invalid Hex file: line 2: checksum " + wrong +
             ", the record's bytes need " + right + "."},
        {"no end-of-file record", sound.substr(0, sound.find(":00000001")), -15,
         "Unable to open Hex file. Invalid Hex file: no end-of-file record after line 4."},
        {"outside every memory", intel_hex(outside), -18, nothing},
    };
    for (const input_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path path = dir.path / "input.hex";
        std::filesystem::remove(path);
        if (c.content != "-")
            write_file("input.hex", c.content);
        kr_status_record* record = program(path.string());
        EXPECT_EQ(record->status, c.status);
        EXPECT_STREQ(record->message, c.message.c_str());
        EXPECT_EQ(kr_read_signature()->status, 1);
    }
    EXPECT_EQ(dump("flash.bin").find_first_not_of('\xFF'), std::string::npos);
}

TEST_F(Program, OversizedFileProgramsWhatFitsTheDevice) {
    start(lpc1114);
    // 40 KB for 32 KB of flash: the records beyond the window are dropped.
    memory_bytes big;
    put_bytes(big, 0x0, random_bytes(40 * 1024, 20));
    ASSERT_EQ(program(hex(big, "big.hex"))->status, 1);
    memory_bytes inside;
    for (const auto& [address, value] : big)
        if (address < 0x8000)
            inside[address] = value;
    expect_flash(lpc1114, expected_window(lpc1114, inside, {}));
}

// A file cut short is refused whole: none of the records before the cut is written.
TEST_F(Program, TruncatedFileIsRefusedWithNothingWritten) {
    start(lpc1114);
    memory_bytes cut_image;
    put_bytes(cut_image, 0x3C00, random_bytes(0x800, 21));
    std::string text = intel_hex(cut_image);
    text.resize(text.find(":104000") + 20); // inside the record for 0x4000
    kr_status_record* record = program(write_file("cut.hex", text).string());
    EXPECT_EQ(record->status, -15);
    EXPECT_STREQ(
        record->message,
        "Unable to open Hex file. Invalid Hex file: line 65: an odd number of hex digits.");
    EXPECT_EQ(dump("flash.bin").find_first_not_of('\xFF'), std::string::npos);
}

} // namespace
} // namespace korrin_e2e
