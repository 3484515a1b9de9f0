#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/isp_fixture.h"
#include "KorrinARMCortex.h"
#include "frame/session.h"
#include "isp/execution.h"
#include "isp/vector_mapping.h"
#include "ram_target.h"
#include "transport/link.h"
#include "transport/transport.h"

namespace korrin {
namespace {

using korrin_test::ram_target;
using korrin_test::recorded_waits;
using korrin_test::scripted_transport;

using lines = std::vector<std::string>;

template <size_t n> std::vector<uint8_t> bytes(const std::array<uint8_t, n>& routine) {
    return {routine.begin(), routine.end()};
}

int& close_resets_skipped() {
    static int count = 0;
    return count;
}

class Execution : public korrin_test::isp_test {
protected:
    Execution() {
        close_resets_skipped() = 0;
        target.on_skip_close_reset = [] { ++close_resets_skipped(); };
    }

    ram_target bootloader{target, false};
};

// LPC1768, RAM work buffer at 0x10000200 (268435968).
const std::vector<uint8_t> lpc17xx_to_boot_rom = bytes(word_store_routine(0x400FC040, 0));
const std::vector<uint8_t> lpc17xx_to_user_flash = bytes(word_store_routine(0x400FC040, 1));
const lines lpc17xx_mapping = {"W 268435968 16", "U 23130", "G 268435968 T"};

TEST_F(Execution, GoRestoresTheBootRomMappingFirst) {
    kr_status_record* record = kr_reset2(0, 0, 1, 0x10001000);
    EXPECT_EQ(record->status, 1);
    lines expected = {"U 23130"};
    expected.insert(expected.end(), lpc17xx_mapping.begin(), lpc17xx_mapping.end());
    expected.push_back("G 0 T");
    EXPECT_EQ(bootloader.commands, expected);
    ASSERT_EQ(bootloader.writes.size(), 1u);
    EXPECT_EQ(bootloader.writes[0].data, lpc17xx_to_boot_rom);
    EXPECT_TRUE(logged("debug> Mapping bootloader vectors back (LPC17xx)\n"));
    EXPECT_TRUE(logged("debug> Flushing RX by reading for 100ms...\n"
                       "debug> Flushed 0 characters from RX\n"));
    EXPECT_EQ(close_resets_skipped(), 0);
}

TEST_F(Execution, GoByPartFamily) {
    struct go_case {
        const char* name;
        int device_id;
        unsigned bank;
        uint32_t address;
        uint32_t flags;
        lines commands;
        const char* logged;
    };
    const go_case cases[] = {
        {"LPC8xx bootloader cannot remap",
         20008,
         0,
         0,
         1,
         {"U 23130", "G 0 T"},
         "debug> Mapping bootloader vectors back (LPC11xx)\n"
         "debug> UART bootloader doesn't support changing mapping - ignoring\n"},
        {"bank argument", 18002, 1, 0x1B000000, 1, {"U 23130", "G 452984832 T 1"}, nullptr},
        {"ARM mode", 18002, 0, 0x1A000000, 0, {"U 23130", "G 436207616 A 0"}, nullptr},
        {"T starts the application", 21024, 0, 0, 3, {"U 23130", "T"}, nullptr},
        {"T only for address 0", 21024, 0, 0x100, 1, {"U 23130", "G 256 T"}, nullptr},
    };
    for (const go_case& c : cases) {
        SCOPED_TRACE(c.name);
        scripted_transport line;
        ram_target target_bootloader(line, false);
        use_device(c.device_id, c.bank);
        EXPECT_EQ(kr_reset2(0, c.address, c.flags, 0)->status, 1);
        EXPECT_EQ(target_bootloader.commands, c.commands);
        EXPECT_TRUE(target_bootloader.writes.empty());
        if (c.logged) {
            EXPECT_TRUE(logged(c.logged)) << log_text();
        }
    }
}

TEST_F(Execution, TWithoutEchoIsNotReadBack) {
    use_device(21024); // LPC54018
    ASSERT_EQ(kr_reset(0, 0, 1)->status, 1);
    EXPECT_EQ(target.written.substr(target.written.size() - 2), "T\r");
    EXPECT_EQ(target.trace.back(), 'w'); // nothing read after the "T"
}

TEST_F(Execution, StartThroughTheVectorTable) {
    kr_status_record* record = kr_reset2(0, 0x2000, 2 | 1, 0x10001000);
    EXPECT_EQ(record->status, 1);
    EXPECT_EQ(bootloader.commands,
              (lines{"W 268439552 24", "U 23130", "G 268439552 T"})); // ram_address 0x10001000
    ASSERT_EQ(bootloader.writes.size(), 1u);
    EXPECT_EQ(bootloader.writes[0].data, bytes(start_routine(0x2000)));
    EXPECT_TRUE(logged("debug> Executing routine to read stack pointer and execution address "
                       "starting at 0x00002000\n"
                       "debug> Then initialize stack pointer and jump to execution address\n"));
}

TEST_F(Execution, ResetUsesTheRamWorkBuffer) {
    ASSERT_EQ(kr_reset(1, 0, 2)->status, 1);
    EXPECT_EQ(bootloader.commands, (lines{"W 268435968 24", "U 23130", "G 268435968 T"}));
    EXPECT_EQ(bootloader.writes[0].data, bytes(start_routine(0)));
    EXPECT_EQ(close_resets_skipped(), 1);
}

TEST_F(Execution, WaitAfterTheStartComesFromTheFlags) {
    ASSERT_EQ(kr_reset2(0, 0, (500u << 16) | 1, 0)->status, 1);
    EXPECT_EQ(recorded_waits().back(), 500u);
}

TEST_F(Execution, ResetFailures) {
    struct failure {
        const char* name;
        std::string refused_line;
        std::string reply;
        int writes_allowed;
        int status;
        const char* message;
    };
    const failure cases[] = {
        {"unlock refused", "U 23130", "16\r\n", -1, -18, "Operation Failed."},
        {"routine not written", "W 268435968 16", "14\r\n", -1, -18, "Operation Failed."},
        {"nothing sent", "", "", 0, -2, "Unable to communicate. (transmit/receive)"},
    };
    for (const failure& c : cases) {
        SCOPED_TRACE(c.name);
        scripted_transport line;
        ram_target target_bootloader(line, false);
        if (!c.refused_line.empty())
            target_bootloader.replies[c.refused_line] = c.reply;
        line.writes_before_failure = c.writes_allowed;
        kr_status_record* record = kr_reset2(0, 0, 1, 0);
        EXPECT_EQ(record->status, c.status);
        EXPECT_STREQ(record->message, c.message);
        EXPECT_EQ(std::count(target_bootloader.commands.begin(), target_bootloader.commands.end(),
                             "G 0 T"),
                  0);
    }
    korrin_test::scripted_transport::in_place().link_open = false;
    EXPECT_EQ(kr_reset2(0, 0, 1, 0)->status, -7);
}

// The bootloader answers a go before it jumps. A return code other than 0 fails with the code's
// name (the part stays in ISP); "0", no answer (the started code may cut it off) or text of the
// started code is a start. The answer gets 500 ms, and the read timeout is back afterwards.
TEST_F(Execution, GoAnswerDecidesTheStart) {
    struct answer_case {
        const char* answer;
        int status;
        const char* message;
    };
    const answer_case cases[] = {
        {"0\r\n", 1, nullptr},
        {"", 1, nullptr},
        {"Hello\r\n", 1, nullptr},
        {"14\r\n", -18, "Operation Failed. (go refused by the bootloader: 14 ADDR_NOT_MAPPED)"},
        {"13\r\n", -18, "Operation Failed. (go refused by the bootloader: 13 ADDR_ERROR)"},
        {"15\r\n", -18, "Operation Failed. (go refused by the bootloader: 15 CMD_LOCKED)"},
    };
    for (const answer_case& c : cases) {
        SCOPED_TRACE(c.answer);
        scripted_transport line;
        ram_target target_bootloader(line, false);
        target_bootloader.replies["G 524288 T"] = c.answer;
        kr_status_record* record = kr_reset2(0, 0x80000, 1, 0);
        EXPECT_EQ(record->status, c.status);
        if (c.message != nullptr) {
            EXPECT_STREQ(record->message, c.message);
        }
        EXPECT_EQ(target_bootloader.commands.back(), "G 524288 T");
        EXPECT_NE(std::find(line.timeouts_set.begin(), line.timeouts_set.end(),
                            std::pair<int, int>{500, 4000}),
                  line.timeouts_set.end());
        EXPECT_EQ(korrin::library_session().link.read_timeout_ms, 4000);
    }
}

TEST_F(Execution, ReadsBelow512SeeTheUserFlash) {
    uint8_t out[512];
    ASSERT_EQ(read_memory_mapped(korrin::library_session(), 0, 511, out), 1);
    lines expected = lpc17xx_mapping;
    expected.push_back("R 0 512");
    expected.insert(expected.end(), lpc17xx_mapping.begin(), lpc17xx_mapping.end());
    EXPECT_EQ(bootloader.commands, expected);
    ASSERT_EQ(bootloader.writes.size(), 2u);
    EXPECT_EQ(bootloader.writes[0].data, lpc17xx_to_user_flash);
    EXPECT_EQ(bootloader.writes[1].data, lpc17xx_to_boot_rom);
    EXPECT_TRUE(logged("debug> Unmapping bootloader vectors (LPC17xx)\n"));

    scripted_transport line;
    ram_target plain(line, false);
    ASSERT_EQ(read_memory_mapped(korrin::library_session(), 512, 1023, out), 1);
    EXPECT_EQ(plain.commands, (lines{"R 512 512"}));
}

TEST_F(Execution, FailedMappingStopsTheRead) {
    bootloader.replies["W 268435968 16"] = "14\r\n";
    uint8_t out[16];
    EXPECT_EQ(read_memory_mapped(korrin::library_session(), 0, 15, out), -18);
    EXPECT_EQ(bootloader.commands, (lines{"W 268435968 16"}));
    EXPECT_TRUE(logged("debug> Failed to map bootrom vectors\n"));
}

TEST_F(Execution, LpcElevenUsesTheByteStoreRoutine) {
    use_device(4017); // LPC1114/302: work buffer 0x10000300
    uint8_t out[4];
    ASSERT_EQ(read_memory_mapped(korrin::library_session(), 0, 3, out), 1);
    EXPECT_EQ(bootloader.commands, (lines{"W 268436224 12", "U 23130", "G 268436224 T", "R 0 4",
                                          "W 268436224 12", "U 23130", "G 268436224 T"}));
    EXPECT_EQ(bootloader.writes[0].data, bytes(byte_store_routine(0x40048000, 2)));
    EXPECT_EQ(bootloader.writes[1].data, bytes(byte_store_routine(0x40048000, 0)));
}

TEST_F(Execution, BlankCheckOfSectorZeroIsMapped) {
    uint8_t out[3] = {9, 9, 9};
    EXPECT_EQ(blank_check_sector_mapped(korrin::library_session(), 0, 0, out), 2);
    lines expected = lpc17xx_mapping;
    expected.push_back("I 0 0");
    expected.insert(expected.end(), lpc17xx_mapping.begin(), lpc17xx_mapping.end());
    EXPECT_EQ(bootloader.commands, expected);

    scripted_transport line;
    ram_target plain(line, false);
    EXPECT_EQ(blank_check_sector_mapped(korrin::library_session(), 0x1000, 1, out), 2);
    EXPECT_EQ(plain.commands, (lines{"I 1 1"}));
}

TEST_F(Execution, PokeWordOfTheProbeLink) {
    struct poke_case {
        std::string reply;
        int result;
    };
    const poke_case cases[] = {{"0\r\n", 1}, {"1\r\n", -18}, {"", -2}};
    for (const poke_case& c : cases) {
        SCOPED_TRACE(c.reply);
        scripted_transport line;
        line.expect({{"Q 1074774080 1", c.reply}});
        EXPECT_EQ(poke_word(korrin::library_session(), 0x400FC040, 1), c.result);
        EXPECT_TRUE(line.script_done());
    }
}

} // namespace
} // namespace korrin
