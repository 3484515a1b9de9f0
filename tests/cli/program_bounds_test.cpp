// What a part cannot hold is refused before anything changes: production data (--data, --bin,
// --hex, a generator's output) past the end of a memory, as an image file's is, and data in the
// RAM the bootloader keeps for itself, such as an ELF file's initialised data linked into RAM
// without a load address in flash. With the part named the refusal comes before the port opens.
#include <cstring>

#include "cli_fixture.h"

namespace korrin_cli_test {
namespace {

using korrin_test::memory_bytes;
using korrin_test::put_bytes;

constexpr const char* part = "LPC824M201JHI33"; // 32 KB of flash, 8 KB of RAM
const std::string memories =
    "(flash 0x00000000 to 0x00007FFF, RAM 0x10000000 to 0x10001FFF); nothing was erased";
const std::string bootloader_ram = "keeps for itself (0x10000000 to 0x100002FF)";

std::vector<uint8_t> pattern(size_t size, unsigned seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + seed);
    return bytes;
}

// A little-endian ARM executable whose loadable segments lie at the given physical addresses.
std::string elf_file(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& segments) {
    std::string out;
    auto put = [&out](uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            out += static_cast<char>(value >> (8 * i));
    };
    out = std::string("\x7F"
                      "ELF\x01\x01\x01",
                      7) +
          std::string(9, '\0');
    put(2, 2);          // an executable
    put(40, 2);         // ARM
    put(1, 4);          // version
    put(0, 4);          // entry
    put(52, 4);         // program headers right after this header
    put(0, 4);          // no section headers
    put(0x05000000, 4); // EABI version 5
    put(52, 2);
    put(32, 2);
    put(static_cast<uint32_t>(segments.size()), 2);
    put(40, 2);
    put(0, 2);
    put(0, 2);
    uint32_t offset = 52 + 32 * static_cast<uint32_t>(segments.size());
    for (const auto& [address, bytes] : segments) {
        const uint32_t size = static_cast<uint32_t>(bytes.size());
        for (const uint32_t field : {1u, offset, address, address, size, size, 6u, 4u})
            put(field, 4);
        offset += size;
    }
    for (const auto& segment : segments)
        out.append(segment.second.begin(), segment.second.end());
    return out;
}

class ProgramBounds : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& content) const {
        const std::string path = (dir.path / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        return write(name, std::string(bytes.begin(), bytes.end()));
    }
    korrin_test::scratch_dir dir;
};

TEST_F(ProgramBounds, ProductionDataThePartCannotHoldIsRefusedBeforeAnyErase) {
    const std::vector<uint8_t> old_flash = pattern(0x8000, 3);
    sim_target target(part, {"--flash", write("old.bin", old_flash)});
    const std::string b256 = write("b256.bin", pattern(256, 1));
    memory_bytes straddling; // bytes 0..63 at 0x7FE0: half of them past the flash
    put_bytes(straddling, 0x7FE0, pattern(64, 2));
    const std::string straddle = write("straddle.hex", korrin_test::intel_hex(straddling));

    struct input_case {
        std::vector<std::string> options;
        std::string error; // after "korrin: "
    };
    const std::string outside = " outside the memories of " + std::string(part) + " " + memories +
                                ". --ignore-outside leaves out what lies outside";
    const std::vector<input_case> cases = {
        {{"--data", "0x7FFE=00112233"}, "--data 0x7FFE=00112233 has data at 0x00008000," + outside},
        {{"--bin", "0x7F80=" + b256},
         "--bin 0x7F80=" + b256 + " has data at 0x00008000," + outside},
        {{"--hex", straddle}, "--hex " + straddle + " has data at 0x00008000," + outside},
        {{"--data", "0x10001FFE=AABBCCDD"},
         "--data 0x10001FFE=AABBCCDD has data at 0x10002000," + outside},
        {{"--data", "0x8000=00"}, "--data 0x8000=00 has data at 0x00008000," + outside},
        {{"--generator", "cat " + straddle},
         "the output of the generator \"cat " + straddle + "\" has data at 0x00008000," + outside},
        // The library would write it: --ignore-outside does not leave it out.
        {{"--data", "0x100002FE=AABBCCDD", "--ignore-outside"},
         "--data 0x100002FE=AABBCCDD has data at 0x100002FE, in the RAM the bootloader of " +
             std::string(part) + " " + bootloader_ram +
             ", where it would not stay; nothing was "
             "erased"},
    };
    for (const input_case& c : cases) {
        SCOPED_TRACE(c.options[0] + " " + c.options[1]);
        std::vector<std::string> arguments{"program", "--json"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const run_result found = target.korrin(arguments);
        EXPECT_EQ(found.exit_code, 2) << describe(found);
        EXPECT_EQ(json_of(found)["error"].text, c.error);

        // Named, the part is known before the port: one that does not exist is never opened.
        arguments.insert(arguments.end(), {"-d", part, "-p", "/dev/nosuch"});
        arguments.erase(arguments.begin() + 1);
        const run_result named = run_korrin(arguments);
        EXPECT_EQ(named.exit_code, 2) << describe(named);
        EXPECT_EQ(error_line(named), "korrin: " + c.error);
    }
    EXPECT_EQ(changing_commands(target.sim), std::vector<std::string>{});
    const std::string flash = target.flash();
    EXPECT_EQ(flash, std::string(old_flash.begin(), old_flash.end()));

    // --ignore-outside programs what fits, and says what it leaves out.
    const run_result ignored =
        target.korrin({"program", "--bin", "0x7F80=" + b256, "--data", "0x7F00=C0FFEE",
                       "--ignore-outside", "--erase", "all"});
    ASSERT_EQ(ignored.exit_code, 0) << describe(ignored);
    EXPECT_NE(ignored.err.find("Leaving out 128 bytes of --bin 0x7F80=" + b256 + " outside " +
                               part + "'s memories, the first at 0x00008000\n"),
              std::string::npos)
        << ignored.err;
    const std::string programmed = target.flash();
    const std::vector<uint8_t> b256_bytes = pattern(256, 1);
    EXPECT_EQ(programmed.substr(0x7F80), std::string(b256_bytes.begin(), b256_bytes.begin() + 128));
    EXPECT_EQ(programmed.substr(0x7F00, 3), "\xC0\xFF\xEE");
}

// .data linked into RAM without AT > FLASH: the segment lies at 0x10000000, where the
// bootloader's stack and variables are.
TEST_F(ProgramBounds, InitialisedDataInTheBootloadersRamIsRefusedBeforeAnyErase) {
    std::vector<uint8_t> vectors = {0x00, 0x20, 0x00, 0x10, 0xC1, 0x00, 0x00, 0x00};
    vectors.resize(32, 0x00);
    const std::vector<uint8_t> data = pattern(16, 9);
    const std::string linked_in_ram =
        write("ram_data.elf", elf_file({{0, vectors}, {0x10000000, data}}));
    const std::string above = write("ram_above.elf", elf_file({{0, vectors}, {0x10000400, data}}));

    const run_result info = run_korrin({"image-info", linked_in_ram, "-d", part});
    ASSERT_EQ(info.exit_code, 0) << describe(info);
    EXPECT_NE(info.out.find("WARNING: 16 bytes lie in the RAM the bootloader of " +
                            std::string(part) + " " + bootloader_ram +
                            ", the first at 0x10000000: program refuses the image without "
                            "--ignore-outside\n"),
              std::string::npos)
        << info.out;
    EXPECT_EQ(json_of(run_korrin(
                  {"image-info", linked_in_ram, "-d", part, "--json"}))["bootloader_ram_bytes"]
                  .integer(),
              16);
    EXPECT_EQ(
        json_of(run_korrin({"image-info", above, "-d", part, "--json"}))["bootloader_ram_bytes"]
            .integer(),
        0);

    const std::string refused = "korrin: \"" + linked_in_ram +
                                "\" has data at 0x10000000, in the RAM the bootloader of " + part +
                                " " + bootloader_ram +
                                " (initialised data linked without AT > FLASH?); nothing was "
                                "erased. --ignore-outside leaves out what lies there";
    const run_result named =
        run_korrin({"program", linked_in_ram, "-d", part, "-p", "/dev/nosuch"});
    EXPECT_EQ(named.exit_code, 2) << describe(named);
    EXPECT_EQ(error_line(named), refused);
    sim_target target(part);
    const run_result r = target.korrin({"program", linked_in_ram});
    EXPECT_EQ(r.exit_code, 2) << describe(r);
    EXPECT_EQ(error_line(r), refused);
    EXPECT_EQ(changing_commands(target.sim), std::vector<std::string>{});

    // Left out, the flash part is programmed; RAM above the bootloader's is written as before.
    const run_result ignored = target.korrin({"program", linked_in_ram, "--ignore-outside"});
    ASSERT_EQ(ignored.exit_code, 0) << describe(ignored);
    EXPECT_NE(ignored.err.find("Leaving out 16 bytes of " + linked_in_ram +
                               " in the RAM the bootloader of " + part +
                               " keeps for itself (0x10000000 to 0x100002FF), the first at "
                               "0x10000000\n"),
              std::string::npos)
        << ignored.err;
    EXPECT_EQ(target.flash().substr(0, 8), std::string(vectors.begin(), vectors.begin() + 8));
    const run_result allowed = target.korrin({"program", above});
    ASSERT_EQ(allowed.exit_code, 0) << describe(allowed);
    ASSERT_TRUE(target.sim.dump());
    EXPECT_EQ(target.sim.dump_file("ram.bin").substr(0x400, 16),
              std::string(data.begin(), data.end()));
}

} // namespace
} // namespace korrin_cli_test
