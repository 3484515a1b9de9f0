// What `program` and `verify` leave checked: each sector's CRC against the image programming
// must leave (checksum word, fill, adjusters, production data), a difference named by its
// address, --skip-unchanged erasing and writing only the sectors that differ, and a run the
// line drops part-way resumed on a new connection without claiming what was not written.
#include <algorithm>

#include "cli_fixture.h"

namespace korrin_cli_test {
namespace {

using korrin_test::memory_bytes;

constexpr const char* lpc824 = "LPC824M201JHI33";

// The bootloader commands the simulator received that start with text, from event index from.
std::vector<std::string> commands(const korrin_test::sim_process& sim, const std::string& text,
                                  size_t from = 0) {
    std::vector<std::string> found;
    const std::vector<std::string> events = sim.events();
    const std::string start = "\"type\":\"command\",\"line\":\"" + text;
    for (size_t i = from; i < events.size(); ++i) {
        const size_t at = events[i].find(start);
        if (at != std::string::npos) {
            const size_t first = at + start.size() - text.size();
            found.push_back(events[i].substr(first, events[i].find('"', first) - first));
        }
    }
    return found;
}

// Bytes of a pattern from first to last; the vector table's checksum word left as the pattern
// has it, so that programming must insert its own.
memory_bytes pattern(uint32_t first, uint32_t last, uint8_t seed) {
    memory_bytes image;
    for (uint64_t a = first; a <= last; ++a)
        image[static_cast<uint32_t>(a)] = static_cast<uint8_t>(a * 31 + seed + (a >> 8));
    return image;
}

// The image with the valid-code checksum word at 0x1C that programming inserts.
memory_bytes with_checksum(memory_bytes image) {
    uint32_t sum = 0;
    for (uint32_t at = 0; at < 32; at += 4) {
        if (at == 0x1C)
            continue;
        for (uint32_t i = 0; i < 4; ++i)
            sum += uint32_t{image[at + i]} << (8 * i);
    }
    korrin_test::put_bytes(image, 0x1C,
                           {static_cast<uint8_t>(-sum), static_cast<uint8_t>(-sum >> 8),
                            static_cast<uint8_t>(-sum >> 16), static_cast<uint8_t>(-sum >> 24)});
    return image;
}

// The first address where the flash dump differs from the image, or "" when it holds it.
std::string first_difference(const std::string& flash, const memory_bytes& image) {
    for (const auto& [address, byte] : image) {
        if (address >= flash.size() || static_cast<uint8_t>(flash[address]) != byte)
            return "differs at " + std::to_string(address);
    }
    return "";
}

class ProgramVerify : public ::testing::Test {
protected:
    std::string write_hex(const std::string& name, const memory_bytes& memory) const {
        const std::string path = (dir.path / name).string();
        std::ofstream(path) << korrin_test::intel_hex(memory);
        return path;
    }
    std::string write_file(const std::string& name, const std::string& bytes) const {
        const std::string path = (dir.path / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    korrin_test::scratch_dir dir;
};

TEST_F(ProgramVerify, TheSectorCrcsPassACorrectProgramOfEveryKindOfInput) {
    // 5.5 KB from 0: the vector table's checksum word is not the image's, so programming
    // inserts it; the last sector touched is only half covered and erased in its rest.
    const std::string hex = write_hex("image.hex", pattern(0, 0x15FF, 7));
    const std::string bin = write_file("extra.bin", std::string(300, '\x3C'));
    struct input_case {
        const char* what;
        std::vector<std::string> arguments;
        size_t sectors; // sectors the run checks by CRC
    };
    const input_case cases[] = {
        {"the image alone", {}, 6},
        {"a fill byte: every sector of the bank", {"--fill", "0x5A"}, 32},
        {"adjuster bytes", {"--adjusters"}, 6},
        {"production data over the image and beyond it",
         {"--data", "0x1C=11223344", "--data", "0x2000=DEADBEEF", "--bin", "0x3F00=" + bin},
         9}, // 0-5, 8, 15 and 16
    };
    for (const input_case& c : cases) {
        SCOPED_TRACE(c.what);
        sim_target target(lpc824);
        std::vector<std::string> arguments{"program", hex, "--json"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const run_result r = target.korrin(arguments);
        ASSERT_EQ(r.exit_code, 0) << describe(r);
        const json_value v = json_of(r);
        EXPECT_EQ(v["verify_method"].text, "crc");
        // The sector CRCs ("S 5120 1024"): each write also has the RAM it filled checked by
        // CRC, and each read the flash it read.
        const std::vector<std::string> crcs = commands(target.sim, "S ");
        EXPECT_EQ(std::count_if(crcs.begin(), crcs.end(),
                                [](const std::string& line) {
                                    const unsigned long long address = std::stoull(line.substr(2));
                                    return address < 0x10000000 && address % 1024 == 0 &&
                                           line.ends_with(" 1024");
                                }),
                  static_cast<long>(c.sectors));
        // The CRCs were all that was read: no sector had to be read back.
        EXPECT_EQ(commands(target.sim, "R ").size(), 1u) << "only the CRP probe reads";
    }
}

TEST_F(ProgramVerify, VerifyChoosesTheCrcWherePossibleAndReadsBackElsewhere) {
    const memory_bytes image = pattern(0, 0x0FFF, 3);
    const std::string hex = write_hex("image.hex", image);
    struct method_case {
        const char* part;
        const char* method;
        int exit_code;
        const char* used; // verify_method, or part of the error
    };
    const method_case cases[] = {
        {lpc824, "auto", 0, "crc"},
        {lpc824, "readback", 0, "readback"},
        {"LPC1768", "auto", 0, "readback"},
        {"LPC1768", "crc", 2, "LPC1768's bootloader has no CRC command; use --method readback"},
    };
    for (const method_case& c : cases) {
        SCOPED_TRACE(std::string(c.part) + " " + c.method);
        sim_target target(c.part);
        const run_result programmed = target.korrin({"program", hex, "--json"});
        ASSERT_EQ(programmed.exit_code, 0) << describe(programmed);
        // Without the CRC command, programming is checked only when asked.
        const json_value p = json_of(programmed);
        EXPECT_EQ(p.has("verify_method") ? p["verify_method"].text : "",
                  std::string(c.part) == lpc824 ? "crc" : "");
        const run_result r = target.korrin({"verify", hex, "--method", c.method, "--json"});
        ASSERT_EQ(r.exit_code, c.exit_code) << describe(r);
        const json_value v = json_of(r);
        if (c.exit_code == 0)
            EXPECT_EQ(v["verify_method"].text, c.used);
        else
            EXPECT_EQ(v["error"].text, c.used);
    }
}

TEST_F(ProgramVerify, AByteChangedInFlashAfterProgrammingIsNamedByItsAddress) {
    // The image covers 0x000-0x6FF; sector 1 (0x400-0x7FF) holds erased bytes above it.
    const memory_bytes image = pattern(0, 0x06FF, 9);
    const std::string hex = write_hex("image.hex", image);
    std::string flash;
    {
        sim_target target(lpc824);
        ASSERT_EQ(target.korrin({"program", hex}).exit_code, 0);
        flash = target.flash();
    }
    struct corruption_case {
        uint32_t address;
        const char* method;
        int exit_code;
    };
    const corruption_case cases[] = {
        {0x0123, "auto", 5},
        {0x0123, "readback", 5},
        // Outside the file's bytes but inside a sector it touches: erased after programming.
        {0x07F0, "auto", 5},
        {0x07F0, "readback", 5},
    };
    for (const corruption_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.address) + " " + c.method);
        std::string changed = flash;
        changed[c.address] = static_cast<char>(changed[c.address] ^ 0x10);
        sim_target target(lpc824, {"--flash", write_file("changed.bin", changed)});
        const run_result r = target.korrin({"verify", hex, "--method", c.method});
        ASSERT_EQ(r.exit_code, c.exit_code) << describe(r);
        if (c.exit_code == 0)
            continue;
        char expected[160];
        std::snprintf(expected, sizeof expected,
                      "korrin: Error verifying. There is a difference in the Hex file value and "
                      "the stored value. (address 0x%08X)",
                      c.address);
        EXPECT_EQ(error_line(r), expected);
    }
}

// The ways `verify` can compare, on a part with the CRC command and on one without.
struct verify_method_case {
    const char* part;
    std::vector<std::string> options;
    const char* method;        // verify_method
    uint32_t first_sector_end; // the last byte of sector 0
};
const verify_method_case verify_methods[] = {
    {"LPC1768", {}, "readback", 0x0FFF},
    {"LPC1768", {"--fast"}, "loader_crc", 0x0FFF},
    {lpc824, {}, "crc", 0x03FF},
    {lpc824, {"--method", "readback"}, "readback", 0x03FF},
    {lpc824, {"--fast"}, "loader_crc", 0x03FF},
};

std::string difference_at(uint32_t address) {
    char text[140];
    std::snprintf(text, sizeof text,
                  "Error verifying. There is a difference in the Hex file value and the stored "
                  "value. (address 0x%08X)",
                  address);
    return text;
}

TEST_F(ProgramVerify, EveryMethodComparesWhatProgrammingLeavesInTheSectorsTheFileTouches) {
    // The image covers 0x000-0x6FF; the sector holding 0x7F0 is erased above it. Its variant
    // sets CRP1 at 0x2FC.
    const memory_bytes image = pattern(0, 0x06FF, 23);
    memory_bytes protecting = image;
    korrin_test::put_bytes(protecting, 0x2FC, {0x78, 0x56, 0x34, 0x12});
    const std::string hex = write_hex("image.hex", image);
    const std::string crp_hex = write_hex("crp.hex", protecting);
    struct planted_case {
        const char* what;
        const std::string& file;
        uint32_t address; // of the byte changed in flash
        uint8_t value;    // xored into it; 0xFF over 0x2FC erases the word
        int exit_code;
    };
    const planted_case planted[] = {
        {"the flash as programming left it", hex, 0, 0, 0},
        {"a wrong valid-code checksum word", hex, 0x1C, 0x01, 5},
        {"a stray 0x00 in the erased rest of a touched sector", hex, 0x7F0, 0xFF, 5},
        {"the image's CRP1 word over an erased word", crp_hex, 0x2FC, 0, 5},
    };
    for (const char* part : {"LPC1768", lpc824}) {
        std::string flash;
        {
            sim_target target(part);
            ASSERT_EQ(target.korrin({"program", hex}).exit_code, 0);
            flash = target.flash();
        }
        for (const planted_case& p : planted) {
            std::string changed = flash;
            if (&p.file == &crp_hex)
                changed.replace(0x2FC, 4, 4, '\xFF');
            else
                changed[p.address] = static_cast<char>(changed[p.address] ^ p.value);
            const std::string flash_file = write_file("changed.bin", changed);
            for (const verify_method_case& m : verify_methods) {
                if (std::string(m.part) != part)
                    continue;
                SCOPED_TRACE(std::string(p.what) + ", " + m.part + " " + m.method);
                sim_target target(part, {"--flash", flash_file});
                std::vector<std::string> arguments{"verify", p.file, "--json"};
                arguments.insert(arguments.end(), m.options.begin(), m.options.end());
                const run_result r = target.korrin(arguments);
                ASSERT_EQ(r.exit_code, p.exit_code) << describe(r);
                const json_value v = json_of(r);
                if (p.exit_code == 0)
                    EXPECT_EQ(v["verify_method"].text, m.method);
                else
                    EXPECT_EQ(v["error"].text, difference_at(p.address));
            }
        }
    }
}

TEST_F(ProgramVerify, SkipAdjustersExpectsTheAdjusterBytesWithEveryMethod) {
    // Sector 0 of LPC824 is covered whole, so its adjuster replaces the image's last byte.
    const std::string hex = write_hex("image.hex", pattern(0, 0x06FF, 29));
    for (const verify_method_case& m : verify_methods) {
        for (const bool programmed_with_adjusters : {false, true}) {
            std::string flash;
            {
                sim_target target(m.part);
                std::vector<std::string> arguments{"program", hex};
                if (programmed_with_adjusters)
                    arguments.push_back("--adjusters");
                ASSERT_EQ(target.korrin(arguments).exit_code, 0);
                flash = target.flash();
            }
            const std::string flash_file = write_file("programmed.bin", flash);
            for (const bool skip_adjusters : {false, true}) {
                SCOPED_TRACE(std::string(m.part) + " " + m.method +
                             (programmed_with_adjusters ? ", programmed with adjusters" : "") +
                             (skip_adjusters ? ", --skip-adjusters" : ""));
                sim_target target(m.part, {"--flash", flash_file});
                std::vector<std::string> arguments{"verify", hex, "--json"};
                arguments.insert(arguments.end(), m.options.begin(), m.options.end());
                if (skip_adjusters)
                    arguments.push_back("--skip-adjusters");
                const run_result r = target.korrin(arguments);
                const bool agree = programmed_with_adjusters == skip_adjusters;
                ASSERT_EQ(r.exit_code, agree ? 0 : 5) << describe(r);
                if (!agree) {
                    EXPECT_EQ(json_of(r)["error"].text, difference_at(m.first_sector_end));
                }
            }
        }
    }
}

// The sector numbers of erase commands ("E 5 5") and the addresses of copy commands ("C 20480
// 268435968 1024") the simulator received from event index from.
std::vector<long long> first_numbers(const korrin_test::sim_process& sim, const char* command,
                                     size_t from) {
    std::vector<long long> numbers;
    for (const std::string& line : commands(sim, command, from))
        numbers.push_back(std::stoll(line.substr(2)));
    return numbers;
}

TEST_F(ProgramVerify, SkipUnchangedErasesAndWritesOnlyTheSectorsThatDiffer) {
    struct skip_case {
        const char* part;
        uint32_t sector_size; // of the first eight sectors
    };
    const skip_case cases[] = {{lpc824, 1024}, {"LPC1768", 4096}}; // by CRC, by reading back
    for (const skip_case& c : cases) {
        SCOPED_TRACE(c.part);
        const uint32_t size = c.sector_size;
        const memory_bytes before = pattern(0, 8 * size - 1, 5);
        memory_bytes after = before;
        after[5 * size + 17] ^= 0x40;
        for (uint32_t a = 7 * size; a < 8 * size; ++a)
            after[a] = 0xFF; // sector 7 must end erased
        sim_target target(c.part);
        ASSERT_EQ(target.korrin({"program", write_hex("before.hex", before)}).exit_code, 0);
        const size_t from = target.sim.events().size();
        const run_result r =
            target.korrin({"program", write_hex("after.hex", after), "--skip-unchanged", "--json"});
        ASSERT_EQ(r.exit_code, 0) << describe(r);
        const json_value v = json_of(r);
        EXPECT_EQ(integers(v["unchanged_sectors"]), (std::vector<long long>{0, 1, 2, 3, 4, 6}));
        EXPECT_EQ(integers(v["erased_sectors"]), (std::vector<long long>{5, 7}));
        EXPECT_EQ(first_numbers(target.sim, "E ", from), (std::vector<long long>{5, 7}));
        for (const long long address : first_numbers(target.sim, "C ", from)) {
            EXPECT_GE(address, 5 * size);
            EXPECT_LT(address, 6 * size);
        }
        EXPECT_EQ(first_difference(target.flash(), with_checksum(after)), "");
    }
}

// The index of the simulator's event that says the line went dead.
size_t cut_event(const korrin_test::sim_process& sim) {
    const std::vector<std::string> events = sim.events();
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].find("\"type\":\"line\",\"state\":\"cut\"") != std::string::npos)
            return i;
    }
    return events.size();
}

TEST_F(ProgramVerify, ALineLostPartWayIsResumedOnANewConnection) {
    struct resume_case {
        const char* part;
        uint32_t image_size;
    };
    const resume_case cases[] = {{"LPC1768", 64 * 1024}, {lpc824, 32 * 1024}};
    for (const resume_case& c : cases) {
        SCOPED_TRACE(c.part);
        const memory_bytes image = with_checksum(pattern(0, c.image_size - 1, 11));
        sim_target target(c.part, {"--drop-after", "30000"});
        run_options options;
        options.timeout = 120s;
        const run_result r =
            target.korrin({"program", write_hex("image.hex", image), "--json"}, options);
        ASSERT_EQ(r.exit_code, 0) << describe(r);
        const json_value v = json_of(r);
        ASSERT_EQ(v["retries"].items.size(), 1u) << r.out;
        const json_value& retry = v["retries"].items[0];
        EXPECT_LT(retry["status"].integer(), 0);
        const std::vector<long long> redo = integers(retry["redo_sectors"]);
        ASSERT_FALSE(redo.empty());
        // Only what was not confirmed is erased again, and the progress output says so.
        std::vector<long long> erased = first_numbers(target.sim, "E ", cut_event(target.sim));
        EXPECT_EQ(erased, redo);
        EXPECT_NE(
            r.err.find(
                "Retry 1 (1 of 3 without progress): connecting again, then programming sector"),
            std::string::npos)
            << r.err;
        EXPECT_EQ(first_difference(target.flash(), image), "");
    }
}

TEST_F(ProgramVerify, BytesLostOrGarbledInBinaryWritesCostNoRetry) {
    // 8 KB on LPC824: bytes of the "W" data phases lost or garbled here and there, and one
    // garbled on its way back in the read-back verify.
    const memory_bytes image = with_checksum(pattern(0, 0x1FFF, 17));
    sim_target target(lpc824, {"--lose-write-byte", "700", "--garble-write-byte", "3000",
                               "--lose-write-byte", "6000", "--garble-read-byte", "1000"});
    const run_result r =
        target.korrin({"program", write_hex("image.hex", image), "--verify", "--json"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    const json_value v = json_of(r);
    EXPECT_FALSE(v.has("retries")) << r.out;
    EXPECT_EQ(v["line_recoveries"].integer(), 4);
    EXPECT_EQ(first_difference(target.flash(), image), "");
}

TEST_F(ProgramVerify, AProtectionReadingTheLineGarbledDoesNotStopTheRun) {
    // Byte 70 the target sends is in its answer to the read of the CRP word: the read fails, and
    // the library takes a part whose flash it cannot read for a protected one.
    const memory_bytes image = with_checksum(pattern(0, 0x7FF, 19));
    sim_target target(lpc824, {"--garble-sent-byte", "70"});
    const run_result r = target.korrin({"program", write_hex("image.hex", image)});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(first_difference(target.flash(), image), "");
}

// How many bytes the target had sent when the host opened the port, for each opening.
std::vector<uint64_t> sent_at_openings(const korrin_test::sim_process& sim) {
    std::vector<uint64_t> sent;
    const std::string key = "\"state\":\"open\",\"target_sent\":";
    for (const std::string& event : sim.events()) {
        const size_t at = event.find(key);
        if (at != std::string::npos)
            sent.push_back(std::stoull(event.substr(at + key.size())));
    }
    return sent;
}

TEST_F(ProgramVerify, AReconnectionThatFailsToSynchroniseIsOneRetryWithoutProgress) {
    // The line is lost part-way; the retry settles the bootloader (the second opening) and
    // connects again (the third), resetting the chip through the pins: a garbled
    // "Synchronized" there fails the synchronisation, and the next retry gets through. A first
    // run without the garble finds where that answer starts.
    const memory_bytes image = with_checksum(pattern(0, 0x3FFF, 23));
    const std::string hex = write_hex("image.hex", image);
    const std::vector<std::string> cut{"--drop-after", "5000", "--drop-after", "100000"};
    const std::vector<std::string> arguments{"program",   hex, "--hwconfig", "1",
                                             "--retries", "2", "--json"};
    run_options options;
    options.timeout = 120s;
    uint64_t reconnection = 0;
    {
        sim_target first(lpc824, cut);
        const run_result r = first.korrin_with_pins(arguments, options);
        ASSERT_EQ(r.exit_code, 0) << describe(r);
        const std::vector<uint64_t> openings = sent_at_openings(first.sim);
        ASSERT_GE(openings.size(), 3u);
        reconnection = openings[2];
    }
    std::vector<std::string> faults = cut;
    faults.push_back("--garble-sent-byte");
    faults.push_back(std::to_string(reconnection + 2));
    sim_target target(lpc824, faults);
    const run_result r = target.korrin_with_pins(arguments, options);
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    const json_value v = json_of(r);
    ASSERT_EQ(v["retries"].items.size(), 2u) << r.out;
    EXPECT_NE(v["retries"].items[1]["error"].text.find("(failed to autobaud - step 2)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("Retry 2 (2 of 2 without progress): connecting again"), std::string::npos)
        << r.err;
    EXPECT_EQ(first_difference(target.flash(), image), "");
}

TEST_F(ProgramVerify, NoiseInTheProtectionReadingsIsNeverTakenForProtection) {
    // At this seed the line garbles the first protection reading on LPC1768 (a refused read of
    // the CRP word, then a write to RAM that fails too: "level 2") and a later one ("level 1")
    // around a clean one; the chip is not protected.
    const memory_bytes image = with_checksum(pattern(0, 0x3FFF, 29));
    sim_target target("LPC1768", {"--drop-rate", "0.002", "--seed", "15"});
    run_options options;
    options.timeout = 120s;
    const run_result r = target.korrin_with_pins(
        {"program", write_hex("image.hex", image), "--hwconfig", "1", "--json"}, options);
    if (r.exit_code == 0) {
        EXPECT_EQ(first_difference(target.flash(), image), "");
    } else {
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        EXPECT_EQ(json_of(r)["error"].text.find("protected"), std::string::npos) << describe(r);
    }
}

TEST_F(ProgramVerify, RetriesUsedUpFailWithoutClaimingWhatWasNotWritten) {
    const memory_bytes image = with_checksum(pattern(0, 0xFFFF, 13));
    // Every connection loses the line part-way.
    sim_target target("LPC1768", {"--drop-after", "30000", "--drop-after", "3000", "--drop-after",
                                  "3000", "--drop-after", "3000"});
    run_options options;
    options.timeout = 120s;
    const run_result r = target.korrin(
        {"program", write_hex("image.hex", image), "--retries", "2", "--json"}, options);
    ASSERT_EQ(r.exit_code, 1) << describe(r);
    const json_value v = json_of(r);
    EXPECT_NE(v["error"].text.find("(after 2 retries); before this, "), std::string::npos)
        << v["error"].text;
    EXPECT_EQ(v["retries"].items.size(), 2u);
    EXPECT_FALSE(v.has("programmed"));
    const std::string flash = target.flash();
    for (const long long number : integers(v["written_sectors"])) {
        const uint32_t first = static_cast<uint32_t>(number) * 4096;
        for (uint32_t a = first; a < first + 4096; ++a)
            ASSERT_EQ(static_cast<uint8_t>(flash[a]), image.at(a)) << "sector " << number;
    }
}

} // namespace
} // namespace korrin_cli_test
