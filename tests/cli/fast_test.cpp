// korrin program, verify and read with --fast against the simulated parts: the RAM loader does
// the work at a higher rate and the flash ends up as the ROM path leaves it; a protected part,
// a loader whose answers never arrive and a family the loader does not serve take the ROM path
// and say so; on a noisy line the result is the image or an error, never a silent difference.
#include <random>

#include "cli_fixture.h"

namespace korrin_cli_test {
namespace {

using korrin_test::memory_bytes;

constexpr uint32_t checksum_word = 0x1C; // the valid-code checksum the library writes

struct fast_part {
    const char* sim_part;
    const char* device; // for korrin --device: the part ID alone may not tell it
};

class FastPath : public ::testing::Test {
protected:
    // count random bytes from first, as HEX text in a file.
    std::string image(uint32_t first, uint32_t count, unsigned seed, memory_bytes& memory) {
        std::mt19937 random(seed);
        for (uint32_t i = 0; i < count; ++i)
            memory[first + i] = static_cast<uint8_t>(random());
        const std::string path = (dir.path / ("image" + std::to_string(seed) + ".hex")).string();
        std::ofstream(path, std::ios::binary) << korrin_test::intel_hex(memory);
        return path;
    }
    // Addresses where the dump differs from memory, the checksum word left out.
    static std::vector<uint32_t> differences(const sim_target& target, const memory_bytes& memory) {
        EXPECT_TRUE(target.sim.dump());
        const std::string flash = target.sim.dump_file("flash.bin");
        std::vector<uint32_t> out;
        for (const auto& [address, byte] : memory) {
            if (address >= checksum_word && address < checksum_word + 4)
                continue;
            if (address >= flash.size() || static_cast<uint8_t>(flash[address]) != byte)
                out.push_back(address);
        }
        return out;
    }
    korrin_test::scratch_dir dir;
};

// On the wiring the README recommends (DTR to RST, RTS to ISP, through the pins preload) a rate
// change that moved either line would reset the part under the loader.
TEST_F(FastPath, ProgramsVerifiesAndReadsThroughTheLoaderOnEveryFirstFamilyAndWiring) {
    const fast_part parts[] = {{"LPC1768", "LPC1768"},
                               {"LPC1114/302", "LPC1114/302"},
                               {"LPC1343", "LPC1343"},
                               {"LPC824M201JHI33", "LPC824M201JHI33"},
                               {"LPC845M301JBD48", "LPC845M301JBD48"}};
    struct wiring {
        const char* hwconfig;
        bool pins;
    };
    const wiring wirings[] = {{"0", false}, {"1", true}};
    for (const fast_part& part : parts) {
        for (const wiring& w : wirings) {
            SCOPED_TRACE(std::string(part.sim_part) + " --hwconfig " + w.hwconfig);
            sim_target target(part.sim_part);
            const auto korrin = [&](std::vector<std::string> arguments) {
                arguments.insert(arguments.end(),
                                 {"--fast", "--device", part.device, "--hwconfig", w.hwconfig});
                return w.pins ? target.korrin_with_pins(arguments) : target.korrin(arguments);
            };
            memory_bytes memory;
            const std::string hex = image(0, 20 * 1024, 1, memory);

            const run_result programmed = korrin({"program", hex});
            ASSERT_EQ(programmed.exit_code, 0) << describe(programmed);
            EXPECT_NE(programmed.err.find("Fast path: the loader runs at "), std::string::npos)
                << programmed.err;
            EXPECT_TRUE(differences(target, memory).empty());

            const run_result verified = korrin({"verify", hex});
            EXPECT_EQ(verified.exit_code, 0) << describe(verified);
            EXPECT_NE(verified.err.find("Fast path: the loader runs at "), std::string::npos);

            const std::string bin = (dir.path / "read.bin").string();
            const run_result read = korrin({"read", "0x1000", "+0x3000", "--bin", bin});
            ASSERT_EQ(read.exit_code, 0) << describe(read);
            const std::string bytes = file_text(bin);
            ASSERT_EQ(bytes.size(), 0x3000u);
            for (uint32_t i = 0; i < 0x3000; ++i)
                ASSERT_EQ(static_cast<uint8_t>(bytes[i]), memory[0x1000 + i]) << "at " << i;
        }
    }
}

TEST_F(FastPath, VerifyFindsADifferenceInAWholeSectorByItsCrcAndNamesTheAddress) {
    sim_target target("LPC1768");
    memory_bytes memory;
    const std::string hex = image(0, 16 * 1024, 2, memory);
    ASSERT_EQ(target.korrin({"program", hex, "--fast"}).exit_code, 0);
    // Sector 2 (0x2000 to 0x2FFF) is supplied whole, so only its CRC is compared at first.
    memory[0x2345] ^= 0x40;
    const std::string changed = (dir.path / "changed.hex").string();
    std::ofstream(changed, std::ios::binary) << korrin_test::intel_hex(memory);
    const run_result r = target.korrin({"verify", changed, "--fast"});
    EXPECT_EQ(r.exit_code, 5) << describe(r);
    EXPECT_NE(error_line(r).find("(address 0x00002345)"), std::string::npos) << r.err;
}

TEST_F(FastPath, TakesTheRomPathAndSaysWhy) {
    struct fallback {
        const char* name;
        std::vector<std::string> sim_options;
        const char* part;
        const char* says;
        bool readable; // a CRP1 part's bootloader refuses reads on any path
    };
    const fallback cases[] = {
        {"code read protection",
         {"--crp", "1"},
         "LPC1768",
         "--fast: code read protection (CRP1) forbids starting code in RAM; the bootloader's "
         "path was used instead",
         false},
        {"a loader that cannot be heard",
         {"--mute-ram-code"},
         "LPC1768",
         "--fast: the loader did not answer its handshake within 200 ms; the bootloader's path "
         "was used instead",
         true},
        {"a family the loader does not serve",
         {},
         "LPC1549",
         "--fast: the fast path does not serve LPC1549 yet; it uses the bootloader; the "
         "bootloader's path was used instead",
         true},
    };
    for (const fallback& c : cases) {
        SCOPED_TRACE(c.name);
        sim_target target(c.part, c.sim_options);
        memory_bytes memory;
        // Above sector 0, which a CRP1 part's bootloader does not write.
        const std::string hex = image(0x8000, 8 * 1024, 3, memory);
        const run_result r = target.korrin({"program", hex, "--fast"});
        ASSERT_EQ(r.exit_code, 0) << describe(r);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_TRUE(differences(target, memory).empty());
        if (!c.readable)
            continue;
        // The read's own outcome, not the way it went, decides its exit code.
        const std::string bin = (dir.path / "read.bin").string();
        const run_result read =
            target.korrin({"read", "0x8000", "+0x2000", "--bin", bin, "--fast", "--json"});
        ASSERT_EQ(read.exit_code, 0) << describe(read);
        EXPECT_NE(read.err.find(c.says), std::string::npos) << read.err;
        EXPECT_EQ(json_of(read)["fast"]["path"].text, "bootloader");
        const std::string bytes = file_text(bin);
        ASSERT_EQ(bytes.size(), 0x2000u);
        for (uint32_t i = 0; i < 0x2000; ++i)
            ASSERT_EQ(static_cast<uint8_t>(bytes[i]), memory[0x8000 + i]) << "at " << i;
    }
}

// The line goes dead while the loader sends the flash: the read, not let retry, fails as the
// bootloader's path does, and the file of that name keeps what it held.
TEST_F(FastPath, AReadTheLoaderDoesNotFinishFailsAndKeepsTheFile) {
    struct cut_case {
        const char* part;
        uint32_t flash_size;
        const char* dead_after; // bytes sent by the host: once the loader runs
        const char* option;
        const char* file;
    };
    const cut_case cases[] = {
        {"LPC1768", 0x10000, "4000", "--bin", "kept.bin"},
        {"LPC824M201JHI33", 0x8000, "3000", "-o", "kept.hex"},
    };
    const std::string kept = "what the file held";
    for (const cut_case& c : cases) {
        SCOPED_TRACE(c.part);
        std::mt19937 random(5);
        std::string flash(c.flash_size, '\0');
        for (char& byte : flash)
            byte = static_cast<char>(random());
        const std::string flash_file = (dir.path / "flash.bin").string();
        std::ofstream(flash_file, std::ios::binary) << flash;
        const std::string file = (dir.path / c.file).string();
        std::ofstream(file, std::ios::binary) << kept;
        sim_target target(c.part, {"--flash", flash_file, "--drop-after", c.dead_after});
        const run_result r =
            target.korrin({"read", "0", "+" + std::to_string(c.flash_size), c.option, file,
                           "--fast", "--json", "--device", c.part, "--retries", "0"});
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        const json_value json = json_of(r);
        EXPECT_FALSE(json["ok"].boolean) << r.out;
        EXPECT_EQ(file_text(file), kept);
        std::filesystem::remove(file);
        std::filesystem::remove(flash_file);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path)) << "a partial file was left";
    }
}

// An adapter that cannot carry the faster rates: every one of them garbles both ways, the loader
// goes back to the starting rate by itself after each, and the job ends with the image in flash
// at the fastest rate that carries, the starting rate when none does.
TEST_F(FastPath, ARateTheAdapterCannotCarryIsGivenUpForTheNextLowerOne) {
    struct adapter_case {
        const char* part;
        const char* adapter_max_baud;
        int64_t rate; // the loader ends at
    };
    const adapter_case cases[] = {
        {"LPC824M201JHI33", "460800", 460800},
        {"LPC1768", "460800", 460800},
        {"LPC1343", "115200", 115200},
    };
    for (const adapter_case& c : cases) {
        SCOPED_TRACE(std::string(c.part) + " through an adapter of " + c.adapter_max_baud);
        sim_target target(c.part, {"--adapter-max-baud", c.adapter_max_baud});
        memory_bytes memory;
        const std::string hex = image(0, 12 * 1024, 4, memory);
        // --verify: the loader sessions after the first ask only for rates that may carry.
        const run_result r = target.korrin({"program", hex, "--verify", "--fast",
                                            "--fast-max-baud", "3000000", "--device", c.part,
                                            "--json"});
        ASSERT_EQ(r.exit_code, 0) << describe(r);
        EXPECT_TRUE(differences(target, memory).empty());
        const json_value fast = json_of(r)["fast"];
        EXPECT_EQ(fast["path"].text, "loader") << r.out;
        EXPECT_EQ(fast["baud"].integer(), c.rate) << r.out;
        EXPECT_NE(r.err.find("Fast path: the loader runs at " + std::to_string(c.rate) +
                             " baud ("),
                  std::string::npos)
            << r.err;
    }
}

TEST_F(FastPath, ANoisyLineEndsWithTheImageOrAnErrorNeverASilentDifference) {
    for (unsigned seed : {11u, 12u, 13u}) {
        SCOPED_TRACE(seed);
        sim_target target("LPC1768", {"--corrupt-rate", "1e-4", "--drop-rate", "1e-4", "--seed",
                                      std::to_string(seed)});
        memory_bytes memory;
        const std::string hex = image(0, 64 * 1024, seed, memory);
        // The loader's own resends are what is under test here, not the tool's resume.
        const run_result programmed = target.korrin({"program", hex, "--fast", "--retries", "0"});
        if (programmed.exit_code != 0) {
            EXPECT_FALSE(error_line(programmed).empty()) << describe(programmed);
            continue;
        }
        EXPECT_TRUE(differences(target, memory).empty()) << describe(programmed);
        const run_result verified = target.korrin({"verify", hex, "--fast"});
        EXPECT_TRUE(verified.exit_code == 0 || !error_line(verified).empty()) << describe(verified);
    }
}

} // namespace
} // namespace korrin_cli_test
