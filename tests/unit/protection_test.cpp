#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../support/isp_fixture.h"
#include "KorrinARMCortex.h"
#include "frame/session.h"
#include "frame/status.h"

namespace korrin {
namespace {

using korrin_test::scripted_transport;

// Answers the lines of a part with binary data phases: echo switched by "A", reads served from
// flash_byte and what copies programmed over it, "W" data taken raw, "C" clearing the bits of
// the last data written that are clear (unless programs is false), every other command
// accepted unless refuse names it.
struct binary_part {
    std::function<uint8_t(uint32_t)> flash_byte = [](uint32_t a) {
        if (a >= 0x2FC && a < 0x300)
            return uint8_t{0xFF};                       // no CRP word yet
        return static_cast<uint8_t>(0x80 | (a & 0x7F)); // never LF, CR or ESC
    };
    bool programs = true;
    std::map<uint32_t, uint8_t> programmed;
    std::function<std::string(const std::string&)> refuse = [](const std::string&) {
        return std::string();
    };
    std::string part_id = "33880146";

    void serve(scripted_transport& t) {
        t.on_line = [this](scripted_transport& target, const std::string& line) {
            return answer(target, line);
        };
    }

private:
    uint8_t byte_at(uint32_t a) const {
        const auto it = programmed.find(a);
        return it != programmed.end() ? it->second : flash_byte(a);
    }

    std::string answer(scripted_transport& t, const std::string& line) {
        const std::string code = refuse(line);
        if (!code.empty())
            return code + "\r";
        if (line == "A 0" || line == "A 1") {
            t.echo = line == "A 1";
            return "0\r";
        }
        if (line == "J")
            return "0\r" + part_id + "\r";
        unsigned long address = 0, count = 0, source = 0;
        if (std::sscanf(line.c_str(), "R %lu %lu", &address, &count) == 2) {
            std::string reply = "0\r";
            for (unsigned long i = 0; i < count; ++i)
                reply += static_cast<char>(byte_at(static_cast<uint32_t>(address + i)));
            return reply;
        }
        if (std::sscanf(line.c_str(), "C %lu %lu %lu", &address, &source, &count) == 3 &&
            programs) {
            const std::string data = t.raw.substr(t.raw.size() - count);
            for (unsigned long i = 0; i < count; ++i) {
                const auto a = static_cast<uint32_t>(address + i);
                programmed[a] = byte_at(a) & static_cast<uint8_t>(data[i]);
            }
        }
        if (std::sscanf(line.c_str(), "W %lu %lu", &address, &count) == 2)
            t.expect_raw(count);
        return "0\r";
    }
};

int count_of(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

class Protection : public korrin_test::isp_test {
protected:
    Protection() {
        use_device(20014); // LPC845: binary data, the mapping of address 0 is only logged
        part.serve(target);
    }
    binary_part part;
};

// Level 0: the CRP word can be read. Level 1: the read is refused, a write to RAM accepted.
// Level 2: both refused.
TEST_F(Protection, LevelFoundFromWhatTheBootloaderAllows) {
    struct level_case {
        const char* refused; // first letter of the refused commands
        int level;
        const char* log;
    };
    const level_case cases[] = {
        {"", 0, "CRP not set"},
        {"R", 1, "CRP set to level 1"},
        {"RW", 2, "CRP set to level 2 or 3"},
    };
    for (const level_case& c : cases) {
        SCOPED_TRACE(c.level);
        scripted_transport t;
        const std::string refused = c.refused;
        part.refuse = [refused](const std::string& line) {
            return refused.find(line[0]) != std::string::npos ? std::string("19") : std::string();
        };
        part.serve(t);
        status.result_data[0] = 0xAA;
        kr_status_record* r = kr_read_security_bits();
        EXPECT_EQ(r->status, 1);
        EXPECT_EQ(r->result_data[0], c.level);
        EXPECT_EQ(t.lines.at(0), "J");
        EXPECT_EQ(t.lines.at(1), "R 764 4");
        EXPECT_EQ(count_of(t.lines, "W 268437248 4"), c.level == 0 ? 0 : 1);
        if (c.level == 1) {
            EXPECT_EQ(t.raw, std::string(4, '\0'));
        }
        EXPECT_TRUE(logged(c.log));
    }
}

TEST_F(Protection, IdentificationComesFirst) {
    part.part_id = "620761360";
    kr_status_record* r = kr_read_security_bits();
    EXPECT_EQ(r->status, -18);
    EXPECT_STREQ(r->message, "Operation Failed. (CRP is not supported on this device. LPC1751 "
                             "with date code >= 1013 [signature 0x25001118] needed)");
    part.refuse = [](const std::string& line) { return std::string(line == "J" ? "1" : ""); };
    r = kr_read_security_bits();
    EXPECT_STREQ(r->message, "Operation Failed. (reading signature before security)");
    EXPECT_EQ(count_of(target.lines, "R 764 4"), 0);
}

// The copy block that holds the CRP word at 0x2FC is read, the word set least significant byte
// first, the block copied back over itself, and the word read back.
TEST_F(Protection, CrpWordWrittenIntoTheBlockThatHoldsIt) {
    struct part_case {
        int device_id;
        const char* name;
        std::vector<std::string> reads;
        uint32_t block_start, block_size;
        std::string copy;
    };
    const part_case cases[] = {
        {20014, "LPC845", {"R 0 900", "R 900 124", "R 764 4"}, 0, 1024, "C 0 268437248 1024"},
        {20021, "LPC802", {"R 512 512", "R 764 4"}, 0x200, 512, "C 512 268436480 512"},
        {20000, "LPC810", {"R 512 256", "R 764 4"}, 0x200, 256, "C 512 268436224 256"},
        // The first word is left out of reads; sent back as 0xFF it leaves the stack pointer be.
        {21016, "LPC54608J512", {"R 4 900", "R 904 120", "R 764 4"}, 0, 1024, "C 0 536871680 1024"},
    };
    for (const part_case& c : cases) {
        SCOPED_TRACE(c.name);
        scripted_transport t;
        use_device(c.device_id);
        part.serve(t);
        const int word = 0x12345678;
        kr_status_record* r = kr_program_security_bits(&word);
        ASSERT_EQ(r->status, 1) << r->message;
        std::vector<std::string> reads;
        for (const std::string& line : t.lines) {
            if (line[0] == 'R')
                reads.push_back(line);
        }
        EXPECT_EQ(reads, c.reads);
        EXPECT_EQ(count_of(t.lines, c.copy), 1);
        // The copy is locked until "U": the reads of these parts do not unlock on their way.
        const auto copy = std::find(t.lines.begin(), t.lines.end(), c.copy);
        EXPECT_NE(std::find(t.lines.begin(), copy, "U 23130"), copy);
        EXPECT_EQ(count_of(t.lines, "E 0 0"), 0);
        std::string expected;
        for (uint32_t i = 0; i < c.block_size; ++i)
            expected += static_cast<char>(part.flash_byte(c.block_start + i));
        if (c.device_id == 21016)
            expected.replace(0, 4, std::string(4, '\xFF'));
        expected.replace(0x2FC - c.block_start, 4, "\x78\x56\x34\x12");
        EXPECT_EQ(t.raw, expected);
        EXPECT_TRUE(logged("Programming CRP"));
    }
}

TEST_F(Protection, CrpWordRefusals) {
    const int word = 0x87654321;
    part.refuse = [](const std::string& line) { return std::string(line[0] == 'R' ? "19" : ""); };
    kr_status_record* r = kr_program_security_bits(&word);
    EXPECT_EQ(r->status, -18);
    EXPECT_STREQ(r->message, "Operation Failed. (programming crp - security violation in device)");
    EXPECT_EQ(count_of(target.lines, "U 23130"), 0);

    part.refuse = [](const std::string& line) { return std::string(line[0] == 'C' ? "9" : ""); };
    r = kr_program_security_bits(&word);
    EXPECT_STREQ(r->message,
                 "Operation Failed. (programming crp - failed to send data to the device)");

    EXPECT_EQ(kr_program_security_bits(nullptr)->status, -5);
    target.lines.clear();
    for (int flashless : {18000, 21024}) { // LPC1850, LPC54018
        use_device(flashless);
        r = kr_program_security_bits(&word);
        EXPECT_EQ(r->status, -16);
        EXPECT_STREQ(r->message, "Device does not support operation. (no flash memory)");
    }
    EXPECT_TRUE(target.lines.empty());
}

// Success is what the flash holds afterwards. A word the flash cannot take (bits clear that the
// new word has set) is refused before anything is written; a copy that leaves another word
// fails; a read-back refused for security counts only for the words under which the bootloader
// refuses reads.
TEST_F(Protection, CrpWordReadBack) {
    struct read_back_case {
        const char* name;
        uint32_t word;
        uint32_t flash_word; // at 0x2FC before the write
        bool programs;       // the copy changes the flash
        bool read_back_refused;
        int status;
        const char* message; // null: success
        bool copied;
    };
    const read_back_case cases[] = {
        {"written", 0x12345678, 0xFFFFFFFF, true, false, 1, nullptr, true},
        {"same word again", 0x12345678, 0x12345678, true, false, 1, nullptr, true},
        {"flash holds other data", 0x12345678, 0x0A0B0C0D, true, false, -18,
         "Operation Failed. (programming crp - flash at the CRP word holds 0x0A0B0C0D, not "
         "erased)",
         false},
        {"copy left the flash as it was", 0x12345678, 0xFFFFFFFF, false, false, -18,
         "Operation Failed. (programming crp - CRP word reads back as 0xFFFFFFFF)", true},
        {"CRP2 in force at once", 0x87654321, 0xFFFFFFFF, true, true, 1, nullptr, true},
        {"reads refused under a word that allows them", 0x4E697370, 0xFFFFFFFF, true, true, -18,
         "Operation Failed. (programming crp - security violation in device)", true},
    };
    for (const read_back_case& c : cases) {
        SCOPED_TRACE(c.name);
        scripted_transport t;
        part.flash_byte = [&c](uint32_t a) {
            if (a >= 0x2FC && a < 0x300)
                return static_cast<uint8_t>(c.flash_word >> (8 * (a - 0x2FC)));
            return static_cast<uint8_t>(0x80 | (a & 0x7F));
        };
        part.programmed.clear();
        part.programs = c.programs;
        bool copied = false;
        part.refuse = [&](const std::string& line) {
            copied = copied || line[0] == 'C';
            return std::string(copied && c.read_back_refused && line[0] == 'R' ? "19" : "");
        };
        part.serve(t);
        const int word = static_cast<int>(c.word);
        kr_status_record* r = kr_program_security_bits(&word);
        EXPECT_EQ(r->status, c.status) << r->message;
        if (c.message != nullptr) {
            EXPECT_STREQ(r->message, c.message);
        }
        EXPECT_EQ(copied, c.copied);
        if (c.copied) {
            EXPECT_EQ(t.lines.back(), "R 764 4");
        }
    }
}

// Without a device, a connection or any argument they return status 1, clear the result bytes
// a read would fill and leave the rest and the message alone.
TEST(SecurityFunctionsWithoutEffect, SucceedAndClearOnlyTheirResultBytes) {
    korrin::library_attach();
    struct no_effect_case {
        kr_status_record* (*function)();
        int zero_bytes;
    };
    const no_effect_case cases[] = {
        {kr_read_clocks_bit, 1},
        {kr_program_clocks_bit, 0},
        {kr_program_addl_security_bits, 0},
        {kr_erase_addl_security_bits, 0},
        {kr_read_addl_security_bits, 3},
        {kr_read_boot_vector_status_byte, 2},
        {kr_read_configuration, 4},
        {kr_erase_boot_vector_status_byte, 0},
        {kr_program_boot_vector, 0},
        {kr_program_status_byte, 0},
        {kr_clear_configuration_protection, 0},
        {kr_program_configuration, 0},
        {kr_program_i2c_address, 0},
        {kr_set_password, 0},
        {kr_verify_password, 0},
        {kr_reset_password, 0},
    };
    for (const no_effect_case& c : cases) {
        SCOPED_TRACE(c.zero_bytes);
        std::fill(std::begin(status.result_data), std::end(status.result_data), 0xAA);
        set_message("kept");
        status.status = -7;
        kr_status_record* r = c.function();
        EXPECT_EQ(r->status, 1);
        EXPECT_STREQ(r->message, "kept");
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(r->result_data[i], i < c.zero_bytes ? 0 : 0xAA) << i;
    }
}

} // namespace
} // namespace korrin
