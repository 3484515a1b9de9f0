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

// The loader's starts ("G" commands) the simulator has seen so far.
size_t loader_starts(const sim_target& target) {
    size_t count = 0;
    for (const std::string& line : target.sim.events())
        count += line.find("\"line\":\"G ") != std::string::npos;
    return count;
}

// After the writes, the check: by default the loader's CRC of every written sector, on parts
// with and without the bootloader's CRC command; with --verify the loader reads them back. Each
// is done by the loader that wrote them, in the same start of it.
TEST_F(FastPath, ProgramChecksEverySectorInOneLoaderStartOnEveryFamily) {
    struct check_case {
        const char* option; // "" for the default
        const char* method;
        const char* note;
    };
    const check_case checks[] = {
        {"", "loader_crc", " sectors by the loader's CRC"},
        {"--verify", "loader_readback", " sectors by the loader's read-back"},
    };
    const std::pair<fast_part, uint32_t> parts[] = {
        {{"LPC1768", "LPC1768"}, 64 * 1024},
        {{"LPC1114/302", "LPC1114/302"}, 16 * 1024},
        {{"LPC1343", "LPC1343"}, 16 * 1024},
        {{"LPC824M201JHI33", "LPC824M201JHI33"}, 16 * 1024},
        {{"LPC845M301JBD48", "LPC845M301JBD48"}, 16 * 1024}};
    for (const auto& [part, size] : parts) {
        for (const check_case& c : checks) {
            SCOPED_TRACE(std::string(part.sim_part) + " " + c.option);
            sim_target target(part.sim_part);
            memory_bytes memory;
            const std::string hex = image(0, size, 7, memory);
            std::vector<std::string> arguments = {"program", hex,        "--fast",
                                                  "--json",  "--device", part.device};
            if (*c.option != '\0')
                arguments.push_back(c.option);
            const run_result r = target.korrin(arguments);
            ASSERT_EQ(r.exit_code, 0) << describe(r);
            EXPECT_EQ(json_of(r)["verify_method"].text, c.method) << r.out;
            EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
            EXPECT_EQ(loader_starts(target), 1u) << "one start to write and check";
            EXPECT_TRUE(differences(target, memory).empty());
        }
    }
}

// --skip-unchanged with --fast judges the sectors by the loader's CRC, as the check after the
// writes does: no sector goes to the bootloader's CRC, blank check or read-back.
TEST_F(FastPath, SkipUnchangedJudgesTheSectorsByTheLoadersCrc) {
    const std::pair<const char*, uint32_t> parts[] = {{"LPC1768", 4096}, {"LPC824M201JHI33", 1024}};
    for (const auto& [part, size] : parts) {
        SCOPED_TRACE(part);
        memory_bytes before;
        const std::string first = image(0, 8 * size, 11, before);
        memory_bytes after = before;
        after[5 * size + 17] ^= 0x40;
        for (uint32_t a = 7 * size; a < 8 * size; ++a)
            after[a] = 0xFF; // sector 7 must end erased
        const std::string second = (dir.path / "after.hex").string();
        std::ofstream(second, std::ios::binary) << korrin_test::intel_hex(after);
        sim_target target(part);
        ASSERT_EQ(target.korrin({"program", first, "--device", part}).exit_code, 0);
        const size_t from = target.sim.events().size();
        const run_result r = target.korrin(
            {"program", second, "--skip-unchanged", "--fast", "--json", "--device", part});
        ASSERT_EQ(r.exit_code, 0) << describe(r);
        const json_value v = json_of(r);
        EXPECT_EQ(integers(v["unchanged_sectors"]), (std::vector<long long>{0, 1, 2, 3, 4, 6}));
        EXPECT_EQ(v["verify_method"].text, "loader_crc");
        // The bootloader's CRCs are of the loader in RAM and the CRP word, never of a sector.
        const std::vector<std::string> events = target.sim.events();
        for (size_t i = from; i < events.size(); ++i) {
            const size_t at = events[i].find("\"line\":\"");
            if (at == std::string::npos)
                continue;
            const std::string line = events[i].substr(at + 8);
            EXPECT_FALSE(line.starts_with("I ")) << line;
            if (line.starts_with("S ")) {
                EXPECT_FALSE(line.substr(0, line.find('"')).ends_with(" " + std::to_string(size)))
                    << line;
            }
        }
        EXPECT_TRUE(differences(target, after).empty());
    }
}

// --erase none over flash that holds something where the image has nothing: the image's
// erased blocks are not written, so only the check after programming can see it. Parts without
// the bootloader's CRC command are checked all the same.
TEST_F(FastPath, ProgramFindsWhatTheWritesLeftDifferentAndNamesTheAddress) {
    struct planted_case {
        fast_part part;
        uint32_t data;    // the image's 1 KB
        uint32_t planted; // 1 KB of zeros in the same sector, in another write block
    };
    const planted_case cases[] = {{{"LPC1768", "LPC1768"}, 0x10000, 0x12000},
                                  {{"LPC1343", "LPC1343"}, 0x1000, 0x1800},
                                  {{"LPC1114/302", "LPC1114/302"}, 0x1000, 0x1800}};
    for (const planted_case& c : cases) {
        SCOPED_TRACE(c.part.sim_part);
        std::string flash(c.planted + 0x1000, '\xFF');
        std::fill_n(flash.begin() + c.planted, 0x400, '\0');
        const std::string flash_file = (dir.path / "planted.bin").string();
        std::ofstream(flash_file, std::ios::binary) << flash;
        sim_target target(c.part.sim_part, {"--flash", flash_file});
        memory_bytes memory;
        const std::string hex = image(c.data, 0x400, 8, memory);
        const run_result r =
            target.korrin({"program", hex, "--fast", "--erase", "none", "--device", c.part.device});
        EXPECT_EQ(r.exit_code, 5) << describe(r);
        char address[32];
        std::snprintf(address, sizeof address, "(address 0x%08X)", c.planted);
        EXPECT_NE(error_line(r).find(address), std::string::npos) << r.err;
        const size_t starts = loader_starts(target);
        const run_result unchecked = target.korrin({"program", hex, "--fast", "--erase", "none",
                                                    "--no-verify", "--device", c.part.device});
        EXPECT_EQ(unchecked.exit_code, 0) << describe(unchecked);
        EXPECT_EQ(loader_starts(target), starts + 1)
            << "--no-verify starts the loader to write only";
    }
}

// The mapping's state at each event of the simulator's log since the loader's "G": every IAP copy
// must find the bootloader's view at address 0; the user's flash shows there only in between.
struct mapping_walk {
    size_t copies = 0;
    size_t copies_past_the_rom = 0; // copies made while address 0 showed another view
    size_t windows = 0;             // times the user's flash was mapped
    std::string last_view;
};

mapping_walk walk_mapping(const sim_target& target, const std::string& rom_view) {
    mapping_walk walk;
    std::string view = rom_view;
    bool started = false;
    for (const std::string& e : target.sim.events()) {
        started = started || e.find("\"line\":\"G ") != std::string::npos;
        if (!started)
            continue;
        if (e.find(R"("type":"mapping")") != std::string::npos) {
            const size_t at = e.find(R"("shows":")");
            view = e.substr(at + 9, e.find('"', at + 9) - (at + 9));
            walk.windows += view == "flash";
        }
        if (e.find(R"("type":"iap","command":51,)") != std::string::npos) {
            ++walk.copies;
            walk.copies_past_the_rom += view != rom_view;
        }
    }
    walk.last_view = view;
    return walk;
}

// The loader maps the user's flash at address 0 only around its reads, CRCs and compares of the
// first 512 bytes, and leaves the boot ROM's vectors there for the rest of its run, its copies
// to flash included. LPC8xx's bootloader may leave the boot ROM at address 0 (UM10800
// §25.7.2.1; the simulator's --isp-map 0): the loader switches SYSMEMREMAP as on LPC11xx, so the
// check after programming, by CRC or by read-back, sees the user's flash.
TEST_F(FastPath, UserFlashIsMappedAtZeroOnlyAroundTheWorkOnTheFirstBytes) {
    struct mapping_case {
        fast_part part;
        std::vector<std::string> sim_options;
    };
    const mapping_case cases[] = {{{"LPC1768", "LPC1768"}, {}},
                                  {{"LPC1114/302", "LPC1114/302"}, {}},
                                  {{"LPC824M201JHI33", "LPC824M201JHI33"}, {"--isp-map", "0"}},
                                  {{"LPC845M301JBD48", "LPC845M301JBD48"}, {"--isp-map", "0"}}};
    for (const mapping_case& c : cases) {
        for (const char* check : {"", "--verify"}) {
            SCOPED_TRACE(std::string(c.part.sim_part) + " " + check);
            sim_target target(c.part.sim_part, c.sim_options);
            memory_bytes memory;
            const std::string hex = image(0, 8 * 1024, 9, memory);
            std::vector<std::string> arguments = {"program", hex, "--fast", "--device",
                                                  c.part.device};
            if (*check != '\0')
                arguments.push_back(check);
            const run_result r = target.korrin(arguments);
            ASSERT_EQ(r.exit_code, 0) << describe(r);
            EXPECT_TRUE(differences(target, memory).empty());
            const mapping_walk walk = walk_mapping(target, "boot_rom");
            EXPECT_GT(walk.copies, 0u);
            EXPECT_EQ(walk.copies_past_the_rom, 0u);
            EXPECT_GE(walk.windows, 1u);
            EXPECT_EQ(walk.last_view, "boot_rom");
        }
    }
}

// A gap of zeros between two pieces of code, as objcopy -O binary leaves it: the loader fills
// those blocks itself, so far fewer bytes cross the line than the image holds, and the flash
// ends up the same.
TEST_F(FastPath, BlocksOfOneValueAreFilledByTheLoaderWithoutTheirBytes) {
    struct gap_case {
        const char* part;
        uint32_t gap_first;
        uint32_t gap_bytes;
        uint8_t value;
    };
    const gap_case cases[] = {{"LPC1768", 0x1000, 0x20000, 0x00},
                              {"LPC824M201JHI33", 0x400, 0x6000, 0x00},
                              {"LPC1343", 0x400, 0x6000, 0x5A}};
    // The bytes the host sent to program the image with the gap holding `value`.
    auto bytes_sent = [this](const gap_case& c, uint8_t value) {
        sim_target target(c.part);
        memory_bytes memory;
        image(0, c.gap_first, 9, memory);
        for (uint32_t i = 0; i < c.gap_bytes; ++i)
            memory[c.gap_first + i] = value;
        const std::string hex = image(c.gap_first + c.gap_bytes, 0x400, 10, memory);
        const run_result r = target.korrin({"program", hex, "--fast", "--device", c.part});
        EXPECT_EQ(r.exit_code, 0) << describe(r);
        EXPECT_TRUE(differences(target, memory).empty());
        const std::string accounting = target.sim.dump_file("accounting.json");
        const size_t at = accounting.find("\"bytes_to_target\":");
        EXPECT_NE(at, std::string::npos) << accounting;
        return at == std::string::npos ? 0ul : std::stoul(accounting.substr(at + 18));
    };
    for (const gap_case& c : cases) {
        SCOPED_TRACE(c.part);
        // Against the same image with the gap erased, which nothing writes: the filled gap may
        // cost a small request a block, never its bytes.
        const unsigned long filled = bytes_sent(c, c.value);
        const unsigned long erased = bytes_sent(c, 0xFF);
        EXPECT_LT(filled, erased + c.gap_bytes / 16) << "the gap went over the line";
    }
}

// The ROM leaves LPC17xx's UART0 on CCLK/4, where 230400 is the top rate: the loader moves it to
// CCLK by the sequence the PCLKSEL erratum allows (a PCLKSEL0 write with PLL0 connected would be
// ignored), reaches 921600, and leaves PCLKSEL0 and PLL0 as the ROM had them.
TEST_F(FastPath, Lpc17xxLoaderRaisesUart0sClockForItsRunAndRestoresTheRoms) {
    sim_target target("LPC1768");
    memory_bytes memory;
    const std::string hex = image(0, 8 * 1024, 3, memory);
    const run_result programmed = target.korrin({"program", hex, "--fast", "--device", "LPC1768"});
    ASSERT_EQ(programmed.exit_code, 0) << describe(programmed);
    EXPECT_NE(programmed.err.find("Fast path: the loader runs at 921600 baud"), std::string::npos)
        << programmed.err;
    EXPECT_TRUE(differences(target, memory).empty());
    std::vector<std::string> clock_events;
    for (const std::string& e : target.sim.events())
        if (e.find(R"("type":"clock")") != std::string::npos)
            clock_events.push_back(e);
    ASSERT_FALSE(clock_events.empty());
    for (const std::string& e : clock_events)
        EXPECT_EQ(e.find("ignored"), std::string::npos) << e;
    EXPECT_NE(clock_events.back().find(R"("register":"PLL0CON","value":3,"cclk_hz":14745600)"),
              std::string::npos)
        << clock_events.back();
    EXPECT_NE(clock_events[clock_events.size() - 2].find(R"("register":"PCLKSEL0","value":0})"),
              std::string::npos);
    // The ROM answers at the start rate after END.
    EXPECT_EQ(target
                  .korrin({"read", "0", "+256", "--bin", (dir.path / "r.bin").string(), "--device",
                           "LPC1768"})
                  .exit_code,
              0);
}

// LPC8xx's USART holds one received byte, and the simulator times the Cortex-M0+ by its cycle
// counts: the loader's work between a frame's header and its payload fits two byte times at
// 1 Mbaud, not at 1.5 Mbaud, where a byte is lost before the loader reads the one before. The
// host never asks for more than that, whatever --fast-max-baud allows, so no rate is spent on a
// trial that cannot carry (each costs the trial's time and a return to the starting rate).
TEST_F(FastPath, Lpc8xxLoaderRunsAtItsCoresCapWhateverMaximumIsAsked) {
    struct rate_case {
        const char* part;
        const char* max;
    } cases[] = {{"LPC824M201JHI33", "1000000"},
                 {"LPC824M201JHI33", "1500000"},
                 {"LPC824M201JHI33", "3000000"},
                 {"LPC845M301JBD48", "3000000"}};
    for (const rate_case& c : cases) {
        SCOPED_TRACE(std::string(c.part) + " --fast-max-baud " + c.max);
        sim_target target(c.part);
        memory_bytes memory;
        const std::string hex = image(0, 4 * 1024, 4, memory);
        const run_result run =
            target.korrin({"program", hex, "--fast", "--fast-max-baud", c.max, "--device", c.part});
        ASSERT_EQ(run.exit_code, 0) << describe(run);
        EXPECT_NE(run.err.find("Fast path: the loader runs at 1000000 baud\n"), std::string::npos)
            << run.err;
        EXPECT_TRUE(differences(target, memory).empty());
        EXPECT_TRUE(target.sim.wait_for_event({R"("type":"overrun")"}, 0s).empty());
        // The UART's divisors never gave a rate above the cap, not even for a trial.
        const std::string baud_event = R"("type":"baud","rate":)";
        for (const std::string& e : target.sim.events()) {
            const size_t at = e.find(baud_event);
            if (at != std::string::npos) {
                EXPECT_LE(std::stoul(e.substr(at + baud_event.size())), 1000000ul) << e;
            }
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
        const run_result r = target.korrin({"program", hex, "--verify", "--fast", "--fast-max-baud",
                                            "3000000", "--device", c.part, "--json"});
        ASSERT_EQ(r.exit_code, 0) << describe(r);
        EXPECT_TRUE(differences(target, memory).empty());
        const json_value fast = json_of(r)["fast"];
        EXPECT_EQ(fast["path"].text, "loader") << r.out;
        EXPECT_EQ(fast["baud"].integer(), c.rate) << r.out;
        EXPECT_NE(r.err.find("Fast path: the loader runs at " + std::to_string(c.rate) + " baud ("),
                  std::string::npos)
            << r.err;
    }
}

// A loader that stops answering, whether it runs on unheard (muted) or stops (killed), after a
// rate change or in the middle of the writes, and a bootloader that does not take up its
// command handler when the loader ends: each ends with the image in flash, through the
// bootloader's path or a new synchronisation, or with an error that names the erased and the
// written sectors and asks for a reset; never a success with other contents, never a hang.
TEST_F(FastPath, ALoaderOrBootloaderThatFallsSilentEndsWithTheImageOrAnExactError) {
    struct fault_case {
        const char* name;
        const char* part;
        std::vector<std::string> sim_options;
        int exit_code;
        const char* says;               // on standard error
        std::vector<long long> written; // sectors the failure names as written
    };
    const std::vector<long long> all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    // Frames 1-4: the handshake's ping, BAUD's answer, the two pings at the new rate.
    const fault_case cases[] = {
        {"BAUD answered, then silence",
         "LPC1768",
         {"--mute-after-frames", "2"},
         0,
         "--fast: the loader stopped answering after a rate change; the bootloader's path was "
         "used instead",
         {}},
        {"BAUD answered, then silence (LPC824)",
         "LPC824M201JHI33",
         {"--mute-after-frames", "2"},
         0,
         "--fast: the loader stopped answering after a rate change; the bootloader's path was "
         "used instead",
         {}},
        {"muted in the middle of the writes",
         "LPC824M201JHI33",
         {"--mute-after-frames", "6"},
         0,
         "--fast: a loader stopped answering earlier on this line; the bootloader's path was "
         "used instead",
         {}},
        {"killed after BAUD",
         "LPC1768",
         {"--kill-after-frames", "2"},
         1,
         "korrin: Operation Failed. (fast path: the loader stopped answering after a rate "
         "change; the bootloader answers neither commands nor \"?\" after it: reset the part "
         "into its bootloader); before this, sectors 0-2 were erased and nothing was written",
         {}},
        {"killed in the middle of the writes",
         "LPC824M201JHI33",
         {"--kill-after-frames", "6"},
         1,
         "korrin: Operation Failed. (fast path: the loader stopped answering; the bootloader "
         "answers neither commands nor \"?\" after it: reset the part into its bootloader); "
         "before this, sectors 0-11 were erased and sectors 10-11 were written",
         {10, 11}},
        {"a bootloader that waits for \"?\" after END",
         "LPC824M201JHI33",
         {"--after-return", "autobaud"},
         0,
         "Fast path: the loader runs at 921600 baud",
         {}},
        {"a bootloader silent after END",
         "LPC824M201JHI33",
         {"--after-return", "silent"},
         1,
         "korrin: Operation Failed. (fast path: the loader ended, but the bootloader answers "
         "neither commands nor \"?\" after it: reset the part into its bootloader); before "
         "this, sectors 0-11 were erased and sectors 0-11 were written",
         all},
    };
    for (const fault_case& c : cases) {
        SCOPED_TRACE(c.name);
        sim_target target(c.part, c.sim_options);
        memory_bytes memory;
        const std::string hex = image(0, 12 * 1024, 6, memory);
        // --verify: the bootloader's path reads back what either path wrote.
        const run_result r =
            target.korrin({"program", hex, "--fast", "--verify", "--device", c.part, "--json"});
        EXPECT_EQ(r.exit_code, c.exit_code) << describe(r);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        if (c.exit_code == 0) {
            EXPECT_TRUE(differences(target, memory).empty());
            continue;
        }
        EXPECT_EQ(integers(json_of(r)["written_sectors"]), c.written) << r.out;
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
