// Images in the formats a toolchain writes: an ELF file, its S-record and binary forms program
// the flash as the Intel HEX objcopy makes of it; image-info tells the checksum word and the code
// read protection level; a locking image, data outside the part and a bad file are refused before
// anything is erased.
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>

#include "cli_fixture.h"

namespace korrin_cli_test {
namespace {

using korrin_test::hex_record;
using korrin_test::intel_hex;
using korrin_test::memory_bytes;
using korrin_test::put_bytes;

const std::string image_app = KORRIN_IMAGE_APP; // the test program, without its extension

uint32_t word_at(const std::string& bytes, size_t at) {
    uint32_t word = 0;
    std::memcpy(&word, bytes.data() + at, 4);
    return word;
}

// A linked ELF file with one loadable segment of 8 bytes at address 0, written in either byte
// order: no toolchain makes a big-endian one on every build machine.
std::string tiny_elf(bool big_endian) {
    std::string file;
    auto put = [&](uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            file += static_cast<char>(value >> 8 * (big_endian ? size - 1 - i : i));
    };
    file += std::string("\177ELF\x01", 5) + (big_endian ? '\x02' : '\x01') + '\x01';
    file.resize(16, '\0');
    put(2, 2);                                               // e_type: an executable
    put(40, 2);                                              // e_machine: ARM
    put(1, 4);                                               // e_version
    put(0xC1, 4);                                            // e_entry
    put(52, 4);                                              // e_phoff: right after the header
    put(0, 4);                                               // e_shoff: no section headers
    put(0x05000000, 4);                                      // e_flags: EABI version 5
    put(52, 2);                                              // e_ehsize
    put(32, 2);                                              // e_phentsize
    put(1, 2);                                               // e_phnum
    put(40, 2);                                              // e_shentsize
    put(0, 2);                                               // e_shnum
    put(0, 2);                                               // e_shstrndx
    for (uint32_t field : {1u, 84u, 0u, 0u, 8u, 8u, 5u, 4u}) // PT_LOAD at offset 84, 8 bytes
        put(field, 4);
    return file + std::string("\x00\x80\x00\x10\xC1\x00\x00\x00", 8);
}

class ImageInput : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& content) const {
        const std::string path = (dir.path / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // A vector table (stack pointer and reset vector), and a word at 0x2FC.
    std::string image_with_crp(const std::string& name, uint32_t crp) const {
        memory_bytes image;
        put_bytes(image, 0, {0x00, 0x80, 0x00, 0x10, 0xC1, 0x00, 0x00, 0x00});
        put_bytes(image, 0x2FC,
                  {static_cast<uint8_t>(crp), static_cast<uint8_t>(crp >> 8),
                   static_cast<uint8_t>(crp >> 16), static_cast<uint8_t>(crp >> 24)});
        return write(name, intel_hex(image));
    }
    korrin_test::scratch_dir dir;
};

TEST_F(ImageInput, EveryFormatProgramsTheFlashItsObjcopyHexDoes) {
    if (image_app.empty())
        GTEST_SKIP() << "no arm-none-eabi-gcc: the test program was not built";
    sim_target target("LPC1768");
    ASSERT_EQ(target.korrin({"program", image_app + ".hex"}).exit_code, 0);
    const std::string reference = target.flash();
    // The initialised data lies at its load address, behind the code, not at its RAM address.
    ASSERT_EQ(reference.substr(0x1860, 4), std::string("\x34\x12\0\0", 4));

    for (const char* extension : {".elf", ".srec", ".bin"}) {
        SCOPED_TRACE(extension);
        ASSERT_EQ(target.korrin({"erase", "--all"}).exit_code, 0);
        const std::string file = image_app + extension;
        const run_result programmed = target.korrin({"program", file, "--verify"});
        ASSERT_EQ(programmed.exit_code, 0) << describe(programmed);
        EXPECT_EQ(target.flash(), reference);
        EXPECT_EQ(target.korrin({"verify", file}).exit_code, 0);
    }

    // erase --for takes the sectors from any format: the code and table span sectors 0 and 1.
    for (const char* extension : {".elf", ".srec", ".bin"}) {
        SCOPED_TRACE(extension);
        const json_value erased =
            json_of(target.korrin({"erase", "--for", image_app + extension, "--json"}));
        ASSERT_EQ(erased["erased_sectors"].items.size(), 2u);
        EXPECT_EQ(erased["erased_sectors"].items[1].integer(), 1);
    }

    // image-info foretells the checksum word programming inserted, and the sectors.
    const json_value info =
        json_of(run_korrin({"image-info", image_app + ".elf", "--device", "LPC1768", "--json"}));
    EXPECT_EQ(info["format"].text, "ELF");
    EXPECT_EQ(info["bytes"].integer(), 0x1864);
    EXPECT_EQ(info["sectors"].items.size(), 2u);
    EXPECT_TRUE(info["checksum"]["inserted"].boolean);
    EXPECT_EQ(static_cast<uint32_t>(info["checksum"]["needed"].integer()),
              word_at(reference, 0x1C));
}

TEST_F(ImageInput, ARawBinaryGoesToItsBaseAndReadWritesEachFormatByName) {
    sim_target target("LPC1768");
    std::string bytes(1024, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 13 + 5);
    const std::string bin = write("data.bin", bytes);
    const run_result r = target.korrin({"program", bin, "--base", "0x10000", "--verify"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    const std::string flash = target.flash();
    EXPECT_EQ(flash.substr(0x10000, bytes.size()), bytes);
    EXPECT_EQ(flash.find_first_not_of('\xFF'), 0x10000u);

    // read by the output's name: binary, S-record (which srec_cat turns back into the same
    // bytes), Intel HEX; a name that tells no format is refused.
    ASSERT_EQ(target.korrin({"read", "0x10000", "+1024", "-o", (dir.path / "out.bin").string()})
                  .exit_code,
              0);
    EXPECT_EQ(file_text(dir.path / "out.bin"), bytes);
    ASSERT_EQ(target.korrin({"read", "0x10000", "+1024", "-o", (dir.path / "out.srec").string()})
                  .exit_code,
              0);
    const std::string back = (dir.path / "back.bin").string();
    ASSERT_EQ(std::system(("srec_cat " + (dir.path / "out.srec").string() +
                           " -offset -0x10000 -o " + back + " -binary 2>/dev/null")
                              .c_str()),
              0);
    EXPECT_EQ(file_text(back), bytes);
    EXPECT_EQ(target.korrin({"verify", (dir.path / "out.srec").string()}).exit_code, 0);
    const run_result unknown = target.korrin({"read", "0x10000", "+1024", "-o", "out.data"});
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_EQ(error_line(unknown),
              "korrin: cannot tell the format to write by the name \"out.data\": end it in .hex, "
              ".bin or .srec, or give --format hex, bin or srec");
    ASSERT_EQ(target
                  .korrin({"read", "0x10000", "+1024", "-o", (dir.path / "out.data").string(),
                           "--format", "srec"})
                  .exit_code,
              0);
    EXPECT_EQ(file_text(dir.path / "out.data"), file_text(dir.path / "out.srec"));
}

TEST_F(ImageInput, ImageInfoTellsTheProtectionLevel) {
    struct level {
        uint32_t word;
        const char* name;
        bool locks;
    };
    for (const level& l : {level{0x12345678, "CRP1", false}, level{0x87654321, "CRP2", false},
                           level{0x43218765, "CRP3", true}, level{0x4E697370, "NO_ISP", true},
                           level{0x00000000, "none", false}}) {
        SCOPED_TRACE(l.name);
        const std::string path = image_with_crp(std::string(l.name) + ".hex", l.word);
        const run_result r = run_korrin({"image-info", path});
        ASSERT_EQ(r.exit_code, 0) << describe(r);
        char word[16];
        std::snprintf(word, sizeof word, "0x%08X", l.word);
        const std::string level_text = l.locks || l.word != 0 ? l.name : "no protection";
        EXPECT_NE(r.out.find("code read protection word at 0x000002FC: " + std::string(word) +
                             ", " + level_text + "\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("WARNING: ") != std::string::npos, l.locks) << r.out;
        const json_value json = json_of(run_korrin({"image-info", path, "--json"}));
        EXPECT_EQ(json["crp"]["level"].text, l.name);
        EXPECT_EQ(json["crp"]["locks_isp"].boolean, l.locks);
    }
}

TEST_F(ImageInput, AnImageThatLocksIspOutIsProgrammedOnlyWithAllowLock) {
    sim_target target("LPC1768");
    for (const auto& [name, word] : {std::pair{"CRP3", 0x43218765u}, {"NO_ISP", 0x4E697370u}}) {
        SCOPED_TRACE(name);
        const std::string path = image_with_crp(std::string(name) + ".hex", word);
        const run_result r = target.korrin({"program", path});
        EXPECT_EQ(r.exit_code, 2) << describe(r);
        char value[16];
        std::snprintf(value, sizeof value, "0x%08X", word);
        EXPECT_EQ(error_line(r), "korrin: \"" + path + "\": the image sets " + name + " (" + value +
                                     " at 0x000002FC): after the next reset LPC1768 can never "
                                     "be reprogrammed over ISP; nothing was erased. "
                                     "--allow-lock programs it all the same");
    }
    EXPECT_EQ(changing_commands(target.sim), std::vector<std::string>{});

    const std::string path = image_with_crp("crp3.hex", 0x43218765);
    const run_result allowed = target.korrin({"program", path, "--allow-lock"});
    ASSERT_EQ(allowed.exit_code, 0) << describe(allowed);
    EXPECT_NE(allowed.err.find("WARNING: the image sets CRP3"), std::string::npos) << allowed.err;
    EXPECT_FALSE(changing_commands(target.sim).empty()); // the helper sees what programming sends
    EXPECT_EQ(word_at(target.flash(), 0x2FC), 0x43218765u);
}

// CRP2 leaves the part reprogrammable after an erase of the whole device, so it is programmed,
// with the warning `crp --set CRP2` gives before asking for --force; the JSON lists it.
TEST_F(ImageInput, ACrp2ImageIsProgrammedWithAWarning) {
    sim_target target("LPC1768");
    struct level {
        const char* name;
        uint32_t word;
        std::vector<std::string> options;
        std::vector<std::string> warnings;
    };
    const level levels[] = {
        {"CRP2",
         0x87654321,
         {},
         {"the image sets CRP2 (0x87654321 at 0x000002FC): after the next "
          "reset LPC1768 allows no reads and no writes over ISP, only an "
          "erase of the whole device"}},
        {"CRP3",
         0x43218765,
         {"--allow-lock"},
         {"the image sets CRP3 (0x43218765 at 0x000002FC): after the next reset LPC1768 can never "
          "be reprogrammed over ISP"}},
        {"CRP1", 0x12345678, {}, {}},
    };
    for (const level& l : levels) {
        SCOPED_TRACE(l.name);
        std::vector<std::string> arguments{
            "program", image_with_crp(std::string(l.name) + ".hex", l.word), "--erase", "all"};
        arguments.insert(arguments.end(), l.options.begin(), l.options.end());
        const run_result r = target.korrin(arguments);
        ASSERT_EQ(r.exit_code, 0) << describe(r);
        for (const std::string& warning : l.warnings)
            EXPECT_NE(r.err.find("WARNING: " + warning + "\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("WARNING") == std::string::npos, l.warnings.empty()) << r.err;
        arguments.push_back("--json");
        const json_value json = json_of(target.korrin(arguments));
        std::vector<std::string> listed;
        if (json.has("warnings"))
            for (const json_value& w : json["warnings"].items)
                listed.push_back(w.text);
        EXPECT_EQ(listed, l.warnings);
        EXPECT_EQ(word_at(target.flash(), 0x2FC), l.word);
    }
}

TEST_F(ImageInput, DataOutsideThePartIsRefusedBeforeAnyEraseUnlessIgnored) {
    sim_target target("LPC824M201JHI33");
    memory_bytes image;
    std::vector<uint8_t> bytes(64 * 1024);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i / 256 + i);
    put_bytes(image, 0x100, {bytes.begin() + 0x100, bytes.end()});
    const std::string path = write("img64k.hex", intel_hex(image));
    for (const char* command : {"program", "verify"}) {
        SCOPED_TRACE(command);
        const run_result r = target.korrin({command, path});
        EXPECT_EQ(r.exit_code, 2) << describe(r);
        EXPECT_EQ(error_line(r),
                  "korrin: \"" + path +
                      "\" has data at 0x00008000, outside the memories of LPC824M201JHI33 (flash "
                      "0x00000000 to 0x00007FFF, RAM 0x10000000 to 0x10001FFF); nothing was "
                      "erased. --ignore-outside leaves out what lies outside");
    }
    EXPECT_EQ(changing_commands(target.sim), std::vector<std::string>{});

    const run_result ignored = target.korrin({"program", path, "--ignore-outside", "--verify"});
    ASSERT_EQ(ignored.exit_code, 0) << describe(ignored);
    EXPECT_NE(ignored.err.find("Leaving out 32768 bytes of " + path +
                               " outside LPC824M201JHI33's memories, the first at 0x00008000"),
              std::string::npos)
        << ignored.err;
    const std::string flash = target.flash();
    EXPECT_EQ(flash.substr(0x100, 0x8000 - 0x100),
              std::string(bytes.begin() + 0x100, bytes.begin() + 0x8000));
}

// A raw binary is read whole, so one that no part could hold is refused by its size before it
// is read: sparse files of a gigabyte and more cost nothing to make and would fill the memory.
TEST_F(ImageInput, ABinaryTooLargeForAnyPartIsRefusedBeforeItIsRead) {
    auto sparse = [&](const std::string& name, uintmax_t size) {
        const std::string path = write(name, "");
        std::filesystem::resize_file(path, size);
        return path;
    };
    const std::string quarter = sparse("quarter.bin", uintmax_t{256} << 20);
    const std::string five = sparse("five.bin", uintmax_t{5} << 30);
    const std::string small = write("small.bin", std::string(0x10000, 'x'));
    struct size_case {
        std::vector<std::string> arguments; // after the command
        std::string says;                   // after the path in quotes
    };
    const size_case cases[] = {
        {{quarter},
         "(256.00 MiB) is larger than any part's memory, so no part can hold it as a raw binary "
         "(the largest: LPC1857's flash, 512.0 KiB)"},
        {{five}, "has data from 0x00000000 that runs past the 32-bit address space"},
        {{small, "--base", "0xFFFF8000"},
         "has data from 0xFFFF8000 that runs past the 32-bit address space"},
    };
    for (const size_case& c : cases) {
        for (const char* command : {"image-info", "program"}) {
            SCOPED_TRACE(c.arguments[0] + ", " + command);
            std::vector<std::string> arguments{command};
            arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
            if (std::string(command) == "program")
                arguments.insert(arguments.end(), {"--port", "/dev/korrin-no-such-port"});
            const run_result r = run_korrin(arguments);
            EXPECT_EQ(r.exit_code, 2) << describe(r);
            EXPECT_EQ(error_line(r), "korrin: \"" + c.arguments[0] + "\" " + c.says);
        }
    }
    // No korrin run above held the 256 MiB file (a sanitizer's shadow memory takes its share
    // of what it did hold).
    rusage children{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
    EXPECT_LT(children.ru_maxrss, 200 * 1024) << "kilobytes";
}

TEST_F(ImageInput, ABadImageIsRefusedByNameAndNothingIsWritten) {
    sim_target target("LPC1768", {"--flash", blinky_hex});
    const std::string before = target.flash();
    const std::string s1 = "S1130000285F245F2212226A000424290008237C2A\n";
    const std::string s1_other = "S1130000285F245F2212226A000424290008237C2B\n"; // checksum
    const std::string end = "S9030000FC\n";
    std::string elf;
    if (!image_app.empty())
        elf = file_text(image_app + ".elf");
    auto patched = [&](size_t at, std::string bytes) {
        std::string copy = elf;
        copy.replace(at, bytes.size(), bytes);
        return copy;
    };
    struct bad_file {
        const char* name;
        std::string path;
        std::vector<std::string> options;
        std::string says; // after "korrin: " and the path in quotes (none when it starts "-")
    };
    std::vector<bad_file> cases = {
        {"S-record checksum",
         write("sum.srec", s1_other + end),
         {},
         "is not a valid S-record file: line 1: checksum 2B, the record's bytes need 2A"},
        {"S-record count",
         write("count.srec", s1 + "S5030002FA\n" + end),
         {},
         "is not a valid S-record file: line 2: record count 2, but 1 data records before it"},
        {"S-record cut short",
         write("cut.srec", s1 + s1.substr(0, 20) + "\n"),
         {},
         "is not a valid S-record file: line 2: byte count 13, but 8 bytes follow it"},
        {"S-record without end",
         write("noend.srec", s1),
         {},
         "is not a valid S-record file: no end record (S7, S8 or S9) after line 1"},
        {"S4 record",
         write("s4.srec", "S403000000FC\n" + end),
         {},
         "is not a valid S-record file: line 1: unknown record type S4"},
        {"overlap that differs",
         write("overlap.srec", s1 + "S1070004AA5F245F68\n" + end),
         {},
         "has overlapping data that differs at 0x00000004"},
        {"overlap in Intel HEX",
         write("overlap.hex",
               hex_record(0, 0x100, {1, 2, 3, 4}) + hex_record(0, 0x102, {3, 5}) + ":00000001FF\n"),
         {},
         "has overlapping data that differs at 0x00000103"},
        {"unknown content",
         write("image.dat", std::string("\x00\x10\x00\x20", 4)),
         {},
         "is not Intel HEX, ELF or S-record, by its first bytes; a raw binary is read when its "
         "name ends in .bin or with --format bin"},
        {"a directory", dir.path.string(), {}, "is a directory, not an image file"},
        {"--base unaligned",
         write("a.bin", std::string(64, 'x')),
         {"--base", "0x10002"},
         "-korrin: --base 0x10002 is not word-aligned (a multiple of 4)"},
        {"--base past flash",
         write("b.bin", std::string(1024, 'x')),
         {"--base", "0x7FF00"},
         "(1.0 KiB) at 0x0007FF00 does not fit the memories of LPC1768 (flash 0x00000000 to "
         "0x0007FFFF, RAM 0x10000000 to 0x10007FFF); nothing was erased"},
        {"--base on S-records",
         write("base.srec", s1 + end),
         {"--base", "0"},
         "-korrin: --base places a raw binary file; \"" + (dir.path / "base.srec").string() +
             "\" is S-record, which carries its own addresses"},
    };
    const std::string little_elf = write("little.elf", tiny_elf(false));
    const run_result little = run_korrin({"image-info", little_elf, "--json"});
    const bool elf_read = little.err.find("without libelf") == std::string::npos;
    if (elf_read) {
        // The same file in little-endian order is sound: only the byte order is refused.
        ASSERT_EQ(little.exit_code, 0) << describe(little);
        EXPECT_EQ(json_of(little)["segments"].items.size(), 1u);
        cases.push_back({"big-endian ELF",
                         write("big.elf", tiny_elf(true)),
                         {},
                         "-korrin: \"" + (dir.path / "big.elf").string() +
                             "\" is a big-endian ELF file (ELFDATA2MSB); the LPC parts run "
                             "little-endian code only: build it for a little-endian target "
                             "(thumbv7m, not thumbebv7m; -mlittle-endian)"});
    }
    if (!elf.empty()) {
        cases.push_back({"ELF cut short",
                         write("cut.elf", elf.substr(0, 0x2000)),
                         {},
                         "is not a valid ELF file: segment 0 runs past the end of the file (8192 "
                         "bytes): the file is cut short"});
        cases.push_back({"ELF for x86-64",
                         write("x86.elf", patched(18, {62, 0})),
                         {},
                         "is not a valid ELF file: it is for machine 62, not for ARM (40)"});
        cases.push_back({"ELF without program headers",
                         write("object.elf", patched(44, std::string(2, '\0'))),
                         {},
                         "is not a valid ELF file: no program headers (a relocatable object, not "
                         "a linked program)"});
    }
    for (const bad_file& c : cases) {
        for (const char* command : {"program", "verify"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + command);
            std::vector<std::string> arguments{command, c.path};
            arguments.insert(arguments.end(), c.options.begin(), c.options.end());
            const run_result r = target.korrin(arguments);
            EXPECT_EQ(r.exit_code, 2) << describe(r);
            EXPECT_EQ(error_line(r),
                      c.says[0] == '-' ? c.says.substr(1) : "korrin: \"" + c.path + "\" " + c.says);
        }
    }
    EXPECT_EQ(changing_commands(target.sim), std::vector<std::string>{});
    EXPECT_EQ(target.flash(), before);
}

} // namespace
} // namespace korrin_cli_test
