// EEPROM through the IAP routine, FAIM words through "O", and flash bank activation, against
// scripted bootloaders that record every command and every block written.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "../support/isp_fixture.h"
#include "KorrinARMCortex.h"
#include "frame/session.h"
#include "operations/memories.h"
#include "ram_target.h"
#include "transport/transport.h"

namespace korrin {
namespace {

using korrin_test::ram_target;
using korrin_test::scripted_transport;
using lines = std::vector<std::string>;
using byte_vector = std::vector<uint8_t>;

// MFA100: RAM work buffer 0x10000300, chunk data at 0x10000400.
constexpr int mfa100 = 11001;
constexpr uint32_t routine_at = 0x10000300;
constexpr uint32_t data_at = 0x10000400;
const std::string write_routine = "W 268436224 56";
const std::string run_routine = "G 268436224 T";

byte_vector pattern(size_t n, uint8_t seed) {
    byte_vector bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(seed + 7 * i + i / 251);
    return bytes;
}

byte_vector routine(uint8_t command, uint32_t eeprom_address, uint32_t length) {
    auto r = eeprom_routine(command, eeprom_address, data_at, length);
    return {r.begin(), r.end()};
}

class Eeprom : public korrin_test::isp_test {
protected:
    Eeprom() { use_device(mfa100); }
    ram_target bootloader{target, false};
};

TEST_F(Eeprom, RoutineBytes) {
    const byte_vector expected = {
        0x10, 0xB5, 0x86, 0xB0, 0x07, 0x4C, 0x3E, 0x20, 0x01, 0x90, 0x07, 0x48, 0x02, 0x90,
        0x07, 0x48, 0x03, 0x90, 0x07, 0x48, 0x04, 0x90, 0x07, 0x48, 0x05, 0x90, 0x69, 0x46,
        0x01, 0xA8, 0xA0, 0x47, 0x06, 0xB0, 0x10, 0xBD, 0xF1, 0x1F, 0xFF, 0x1F, // IAP entry
        0x84, 0x03, 0x00, 0x00, // EEPROM address 900
        0x00, 0x04, 0x00, 0x10, // RAM address
        0xC8, 0x00, 0x00, 0x00, // length 200
        0xE0, 0x2E, 0x00, 0x00, // 12000 kHz
    };
    EXPECT_EQ(routine(62, 900, 200), expected);
    EXPECT_EQ(routine(61, 900, 200)[6], 0x3D);
}

TEST_F(Eeprom, WriteGoesInChunksOfTheRamChunkSize) {
    const byte_vector data = pattern(2000, 1);
    kr_status_record* record = kr_program_eeprom_from_buffer(data.data(), 0, 2000);
    ASSERT_EQ(record->status, 1);

    const struct {
        uint32_t eeprom_address, offset, length;
    } chunks[] = {{0, 0, 900}, {900, 900, 900}, {1800, 1800, 200}};
    lines expected;
    ASSERT_EQ(bootloader.writes.size(), 6u);
    for (size_t i = 0; i < 3; ++i) {
        const auto& c = chunks[i];
        expected.insert(expected.end(), {"W 268436480 " + std::to_string(c.length), write_routine,
                                         "U 23130", run_routine});
        EXPECT_EQ(bootloader.writes[2 * i].address, data_at);
        EXPECT_EQ(bootloader.writes[2 * i].data,
                  byte_vector(data.begin() + c.offset, data.begin() + c.offset + c.length));
        EXPECT_EQ(bootloader.writes[2 * i + 1].address, routine_at);
        EXPECT_EQ(bootloader.writes[2 * i + 1].data, routine(61, c.eeprom_address, c.length));
    }
    EXPECT_EQ(bootloader.commands, expected);
    EXPECT_TRUE(logged("debug> Downloading IAP routine for EEPROM programming\n"
                       "debug> EEPROM address = 0x00000708, RAM address = 0x10000400, "
                       "Length = 200 bytes\n"));
}

// The chunk is sent as whole words, but only the caller's bytes are read (the buffer here is
// exactly 7 bytes long), and the routine writes only those 7 to the EEPROM.
TEST_F(Eeprom, SizeNotAWholeWordIsPaddedWithoutReadingPastTheBuffer) {
    const byte_vector data = pattern(7, 3);
    ASSERT_EQ(kr_program_eeprom_from_buffer(data.data(), 16, 7)->status, 1);
    ASSERT_EQ(bootloader.writes.size(), 2u);
    byte_vector sent = data;
    sent.push_back(0xFF);
    EXPECT_EQ(bootloader.commands.front(), "W 268436480 8");
    EXPECT_EQ(bootloader.writes[0].data, sent);
    EXPECT_EQ(bootloader.writes[1].data, routine(61, 16, 7));
}

TEST_F(Eeprom, ReadGoesInChunksOf512) {
    for (uint32_t i = 0; i < 512; ++i)
        bootloader.memory[data_at + i] = static_cast<uint8_t>(i * 5 + 1);
    byte_vector out(1000, 0xEE);
    ASSERT_EQ(kr_read_eeprom_to_buffer(out.data(), 100, 1000)->status, 1);

    EXPECT_EQ(bootloader.commands,
              (lines{write_routine, "U 23130", run_routine, "R 268436480 512", write_routine,
                     "U 23130", run_routine, "R 268436480 488"}));
    ASSERT_EQ(bootloader.writes.size(), 2u);
    EXPECT_EQ(bootloader.writes[0].data, routine(62, 100, 512));
    EXPECT_EQ(bootloader.writes[1].data, routine(62, 612, 488));
    for (uint32_t i = 0; i < 1000; ++i)
        ASSERT_EQ(out[i], static_cast<uint8_t>((i % 512) * 5 + 1)) << i;
    EXPECT_TRUE(logged("debug> Downloading IAP routine for EEPROM reading\n"
                       "debug> EEPROM address = 0x00000064, RAM address = 0x10000400, "
                       "Length = 512 bytes\n"));
}

TEST_F(Eeprom, SizeZero) {
    ASSERT_EQ(kr_program_eeprom_from_buffer(nullptr, 0, 0)->status, 1);
    EXPECT_TRUE(target.written.empty());
    // A read makes its one pass: the routine runs with length 0 and nothing is read back.
    ASSERT_EQ(kr_read_eeprom_to_buffer(nullptr, 0, 0)->status, 1);
    EXPECT_EQ(bootloader.commands, (lines{write_routine, "U 23130", run_routine}));
    EXPECT_EQ(bootloader.writes[0].data, routine(62, 0, 0));
}

TEST_F(Eeprom, Failures) {
    struct failure {
        const char* name;
        bool program;
        std::string refused_line;
        std::string reply;
        int writes_allowed;
        const char* message;
    };
    const failure cases[] = {
        {"data refused", true, "W 268436480 8", "14\r\n", -1,
         "Operation Failed. (programming EEPROM) - command"},
        {"go refused", true, "U 23130", "16\r\n", -1,
         "Operation Failed. (programming EEPROM) - command"},
        {"nothing sent", true, "", "", 0, "Unable to communicate. (transmit/receive)"},
        {"routine refused", false, write_routine, "14\r\n", -1,
         "Operation Failed. (reading EEPROM) - command"},
        {"read refused by code protection", false, "R 268436480 8", "19\r\n", -1,
         "Operation Failed. (reading EEPROM - security violation in device)"},
        {"nothing sent", false, "", "", 0, "Unable to communicate. (transmit/receive)"},
    };
    for (const failure& c : cases) {
        SCOPED_TRACE(std::string(c.program ? "program: " : "read: ") + c.name);
        scripted_transport line;
        ram_target chip(line, false);
        if (!c.refused_line.empty())
            chip.replies[c.refused_line] = c.reply;
        line.writes_before_failure = c.writes_allowed;
        byte_vector data(8, 0x55);
        kr_status_record* record = c.program ? kr_program_eeprom_from_buffer(data.data(), 0, 8)
                                             : kr_read_eeprom_to_buffer(data.data(), 0, 8);
        EXPECT_EQ(record->status, c.message[0] == 'U' ? -2 : -18);
        EXPECT_STREQ(record->message, c.message);
    }
}

TEST_F(Eeprom, AFailedChunkEndsTheWriteAndLeavesTheEarlierOnes) {
    bootloader.replies["W 268436480 200"] = "14\r\n";
    const byte_vector data = pattern(2000, 1);
    EXPECT_EQ(kr_program_eeprom_from_buffer(data.data(), 0, 2000)->status, -18);
    EXPECT_EQ(std::count(bootloader.commands.begin(), bootloader.commands.end(), run_routine), 2);
    EXPECT_EQ(bootloader.commands.back(), "W 268436480 200");
}

// LPC845 with its eight FAIM words; "O 1" takes four raw bytes, echoes them and answers "0".
class Faim : public korrin_test::isp_test {
protected:
    Faim() {
        use_device(20014);
        for (size_t i = 0; i < faim.size(); ++i)
            faim[i] = static_cast<uint8_t>(0x20 + i);
        target.on_line = [this](scripted_transport& t, const std::string& line) -> std::string {
            if (auto it = replies.find(line); it != replies.end())
                return it->second;
            unsigned word = 0;
            if (std::sscanf(line.c_str(), "O 0 %u", &word) == 1 && word < 8)
                return "0\r\n" + std::string(faim.begin() + 4 * word, faim.begin() + 4 * word + 4);
            if (std::sscanf(line.c_str(), "O 1 %u", &word) == 1 && word < 8) {
                t.expect_raw(4, "0\r\n");
                return "0\r\n";
            }
            return "1\r\n";
        };
    }
    lines commands() const { return target.lines; }

    std::array<uint8_t, 32> faim{};
    std::map<std::string, std::string> replies;
};

TEST_F(Faim, WriteSendsOnlyTheChangedWord) {
    byte_vector data(faim.begin(), faim.end());
    const byte_vector word3 = {0xA1, 0xB2, 0xC3, 0xD4};
    std::copy(word3.begin(), word3.end(), data.begin() + 12);
    ASSERT_EQ(kr_program_faim_from_buffer(data.data(), 32)->status, 1);
    EXPECT_EQ(commands(), (lines{"O 0 0", "O 0 1", "O 0 2", "O 0 3", "O 0 4", "O 0 5", "O 0 6",
                                 "O 0 7", "O 1 3"}));
    EXPECT_EQ(target.raw, std::string(word3.begin(), word3.end()));
    EXPECT_TRUE(logged("debug> Reading FAIM contents to determine what has changed\n"));
    EXPECT_TRUE(logged("debug> FAIM page 3 changed writing: A1 B2 C3 D4 - read: 2C 2D 2E 2F\n"));
}

TEST_F(Faim, ReadLeavesARemainderAlone) {
    byte_vector out(30, 0xEE);
    ASSERT_EQ(kr_read_faim_to_buffer(out.data(), 30)->status, 1);
    EXPECT_EQ(commands(), (lines{"O 0 0", "O 0 1", "O 0 2", "O 0 3", "O 0 4", "O 0 5", "O 0 6"}));
    EXPECT_EQ(byte_vector(out.begin(), out.begin() + 28),
              byte_vector(faim.begin(), faim.begin() + 28));
    EXPECT_EQ(out[28], 0xEE);
    EXPECT_EQ(out[29], 0xEE);

    ASSERT_EQ(kr_read_faim_to_buffer(nullptr, 3)->status, 1); // no whole word: nothing to do
    EXPECT_EQ(commands().size(), 7u);
}

TEST_F(Faim, Failures) {
    struct failure {
        const char* name;
        bool program;
        std::string line;
        std::string reply;
        int writes_allowed;
        const char* message;
        bool parser_reset;
    };
    const failure cases[] = {
        {"read refused", false, "O 0 1", "1\r\n", -1, "Operation Failed. (reading FAIM) - command",
         false},
        {"word missing", false, "O 0 1", "0\r\n", -1, "Operation Failed. (reading FAIM) - command",
         true},
        {"no reply", false, "O 0 1", "", -1, "Unable to communicate. (transmit/receive)", true},
        {"nothing sent", false, "", "", 0, "Unable to communicate. (transmit/receive)", true},
        {"write refused", true, "O 1 1", "12\r\n", -1,
         "Operation Failed. (programming FAIM) - command", false},
        {"reading first fails", true, "O 0 0", "1\r\n", -1,
         "Operation Failed. (programming FAIM) - command", false},
    };
    for (const failure& c : cases) {
        SCOPED_TRACE(std::string(c.program ? "program: " : "read: ") + c.name);
        replies.clear();
        if (!c.line.empty())
            replies[c.line] = c.reply;
        target.writes_before_failure = c.writes_allowed;
        target.written.clear();
        target.receive_flushes = 0;
        byte_vector data(8, 0x77);
        kr_status_record* record = c.program ? kr_program_faim_from_buffer(data.data(), 8)
                                             : kr_read_faim_to_buffer(data.data(), 8);
        EXPECT_EQ(record->status, c.message[0] == 'U' ? -2 : -18);
        EXPECT_STREQ(record->message, c.message);
        if (c.writes_allowed != 0) {
            EXPECT_EQ(korrin_test::parser_was_reset(target), c.parser_reset);
        }
        target.pending.clear();
    }
}

TEST_F(Faim, WrittenWordWithoutItsFinalReply) {
    target.on_line = [inner = target.on_line](scripted_transport& t, const std::string& line) {
        if (line == "O 1 0") {
            t.expect_raw(4); // echoed, then silence
            return std::string("0\r\n");
        }
        return inner(t, line);
    };
    byte_vector data(8, 0x77);
    kr_status_record* record = kr_program_faim_from_buffer(data.data(), 8);
    EXPECT_EQ(record->status, -2);
    EXPECT_STREQ(record->message, "Unable to communicate. (transmit/receive)");
    EXPECT_TRUE(korrin_test::parser_was_reset(target));
}

// Checks made before anything is sent, for every operation of this family.
TEST(MemoryRefusals, BeforeAnythingIsSent) {
    struct refusal {
        const char* name;
        int device_id;
        bool connected;
        kr_status_record* (*call)();
        int status;
        const char* message;
    };
    static uint8_t buffer[64];
    auto program_eeprom = [] { return kr_program_eeprom_from_buffer(buffer, 0, 16); };
    auto read_eeprom = [] { return kr_read_eeprom_to_buffer(buffer, 0, 16); };
    auto program_faim = [] { return kr_program_faim_from_buffer(buffer, 16); };
    auto read_faim = [] { return kr_read_faim_to_buffer(buffer, 16); };
    auto bank_1 = [] { return kr_activate_flash_bank(1); };
    auto bank_minus_1 = [] { return kr_activate_flash_bank(-1); };
    auto bank_2 = [] { return kr_activate_flash_bank(2); };
    auto no_eeprom_data = [] { return kr_program_eeprom_from_buffer(nullptr, 0, 16); };
    auto no_faim_buffer = [] { return kr_read_faim_to_buffer(nullptr, 8); };
    auto eeprom_write_wraps = [] { return kr_program_eeprom_from_buffer(buffer, 0xFFFFFFF0, 17); };
    auto eeprom_read_wraps = [] { return kr_read_eeprom_to_buffer(buffer, 0xFFFFFC00, 2000); };
    const char* bad_range =
        "Invalid value or command sent. Please try the operation again. (address range)";
    const char* no_buffer =
        "Invalid value or command sent. Please try the operation again. (no buffer)";
    const char* not_supported = "Device does not support operation. Not supported";
    const char* no_connection = "There is no connection to the device.";
    const char* bad_bank = "Invalid value or command sent. Please try the operation again. "
                           "invalid flash bank number";
    const refusal cases[] = {
        {"EEPROM write without EEPROM", 2008, true, program_eeprom, -16, not_supported},
        {"EEPROM read without EEPROM", 2008, true, read_eeprom, -16, not_supported},
        {"FAIM write without FAIM", mfa100, true, program_faim, -16, not_supported},
        {"FAIM read without FAIM", 2008, true, read_faim, -16, not_supported},
        {"EEPROM write unconnected", mfa100, false, program_eeprom, -7, no_connection},
        {"EEPROM read unconnected", mfa100, false, read_eeprom, -7, no_connection},
        {"FAIM write unconnected", 20014, false, program_faim, -7, no_connection},
        {"FAIM read unconnected", 20014, false, read_faim, -7, no_connection},
        {"bank unconnected", 18002, false, bank_1, -7, no_connection},
        {"one-bank part", 2008, true, bank_1, -5, bad_bank},
        {"negative bank", 18002, true, bank_minus_1, -5, bad_bank},
        {"third bank", 18002, true, bank_2, -5, bad_bank},
        {"EEPROM write without a buffer", mfa100, true, no_eeprom_data, -5, no_buffer},
        {"FAIM read without a buffer", 20014, true, no_faim_buffer, -5, no_buffer},
        {"EEPROM write past 4 GB", mfa100, true, eeprom_write_wraps, -5, bad_range},
        {"EEPROM read past 4 GB", mfa100, true, eeprom_read_wraps, -5, bad_range},
    };
    korrin_test::loaded_library loaded;
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.name);
        scripted_transport target;
        ASSERT_EQ(kr_select_device(c.device_id, 0)->status, 1);
        if (!c.connected)
            korrin_test::scripted_transport::in_place().link_open = false;
        kr_status_record* record = c.call();
        EXPECT_EQ(record->status, c.status);
        EXPECT_STREQ(record->message, c.message);
        EXPECT_TRUE(target.written.empty());
    }
}

TEST(MemoryRefusals, FunctionsWithoutEffect) {
    korrin_test::loaded_library loaded;
    scripted_transport target;
    korrin_test::scripted_transport::in_place().link_open = false;
    kr_status_record* (*const calls[])() = {kr_read_eeprom_security_bits,
                                            kr_program_eeprom_security_bits, kr_erase_eeprom_pages,
                                            kr_read_eeprom_crc, kr_program_eeprom};
    for (auto call : calls) {
        kr_version(); // a message that must stay
        kr_status_record* record = call();
        EXPECT_EQ(record->status, 1);
        EXPECT_STREQ(record->message, "8.19.4884");
    }
    EXPECT_TRUE(target.written.empty());
}

class FlashBank : public korrin_test::isp_test {};

TEST_F(FlashBank, ActivationSendsTheBankAndKeepsTheSelection) {
    use_device(18002, 0); // LPC1857, two banks
    target.expect({{"S 1", "0\r\n"}, {"S 0", "12\r\n"}});
    EXPECT_EQ(kr_activate_flash_bank(1)->status, 1);
    EXPECT_EQ(korrin::library_session().target.bank_index, 0);
    kr_status_record* record = kr_activate_flash_bank(0);
    EXPECT_EQ(record->status, -18);
    EXPECT_STREQ(record->message, "Operation Failed. (activating flash bank)");
    EXPECT_TRUE(target.script_done());
    EXPECT_TRUE(target.unexpected.empty());

    target.writes_before_failure = 0;
    record = kr_activate_flash_bank(1);
    EXPECT_EQ(record->status, -2);
    EXPECT_STREQ(record->message, "Unable to communicate. (transmit/receive)");
}

} // namespace
} // namespace korrin
