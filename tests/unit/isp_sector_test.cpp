#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "../support/isp_fixture.h"
#include "frame/session.h"
#include "isp/sector_commands.h"

namespace korrin {
namespace {

using lines = std::vector<std::string>;

class SectorCommands : public korrin_test::isp_test {
protected:
    // The target accepts every command.
    void accept_all() {
        target.on_line = [](korrin_test::scripted_transport&, const std::string&) {
            return std::string("0\r\n");
        };
    }
    // The target accepts every command but answers `line` with `reply`.
    void answer(const std::string& line, const std::string& reply) {
        target.on_line = [line, reply](korrin_test::scripted_transport&, const std::string& l) {
            return l == line ? reply : std::string("0\r\n");
        };
    }
};

lines page_erases(int first, int last, const std::string& prepare) {
    lines expected;
    for (int page = first; page <= last; ++page) {
        expected.push_back("U 23130");
        expected.push_back(prepare);
        expected.push_back("X " + std::to_string(page) + " " + std::to_string(page));
    }
    return expected;
}

lines joined(lines a, const lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// LPC802: 16 KB of 1 KB sectors and 64-byte pages, boot ROM from 0x3E00 inside sector 15.
TEST_F(SectorCommands, BootRomInFlashIsNeverErased) {
    use_device(20020);
    accept_all();
    EXPECT_EQ(prepare_all_sectors(korrin::library_session()), 1);
    EXPECT_EQ(target.lines, lines{"P 0 14"});

    target.lines.clear();
    EXPECT_EQ(erase_all_sectors(korrin::library_session()), 1);
    EXPECT_EQ(target.lines,
              joined({"U 23130", "P 0 14", "E 0 14"}, page_erases(240, 247, "P 0 15")));
    EXPECT_TRUE(
        logged("debug> BootROM is in flash, sector at 0x00003C00 needs to be page-erased\n"));

    target.lines.clear();
    EXPECT_EQ(erase_sector(korrin::library_session(), 15), 1);
    EXPECT_EQ(target.lines, page_erases(240, 247, "P 0 15"));

    target.lines.clear();
    EXPECT_EQ(erase_sector(korrin::library_session(), 3), 1);
    EXPECT_EQ(target.lines, (lines{"U 23130", "P 3 3", "E 3 3"}));
}

// LPC804: 32 KB, its boot code's area from 0x7E00 in sector 31; the sectors below it, LPC802's
// area included, are the user's.
TEST_F(SectorCommands, WholeDeviceEraseStopsBelowTheBootRom) {
    use_device(20024);
    accept_all();
    EXPECT_EQ(erase_all_sectors(korrin::library_session()), 1);
    EXPECT_EQ(target.lines,
              joined({"U 23130", "P 0 30", "E 0 30"}, page_erases(496, 503, "P 0 31")));
}

TEST_F(SectorCommands, BootRomOutsideFlashLeavesEverySectorInReach) {
    accept_all(); // LPC1768, boot ROM at 0x1FFF0000
    EXPECT_EQ(erase_all_sectors(korrin::library_session()), 1);
    EXPECT_EQ(target.lines, (lines{"U 23130", "P 0 29", "E 0 29"}));
}

// An erase answers once the flash is erased: the wait for its reply grows by twice the
// catalogue's time for each sector or page it erases, and the read timeout is back afterwards.
TEST_F(SectorCommands, EraseReplyWaitGrowsWithTheWorkErased) {
    struct wait_case {
        const char* name;
        int device_id;
        std::function<int()> erase;
        int wait_ms;
    };
    const wait_case cases[] = {
        {"LPC845, whole device of 64 sectors", 20014,
         [] { return erase_all_sectors(korrin::library_session()); }, 4000 + 2 * 64 * 100},
        {"LPC1768, whole device of 30 sectors", 2008,
         [] { return erase_all_sectors(korrin::library_session()); }, 4000 + 2 * 30 * 100},
        {"one sector", 2008, [] { return erase_sector(korrin::library_session(), 3); },
         4000 + 2 * 100},
        {"one page", 20014, [] { return erase_page(korrin::library_session(), 5); }, 4000 + 2 * 20},
    };
    for (const wait_case& c : cases) {
        SCOPED_TRACE(c.name);
        use_device(c.device_id);
        accept_all();
        target.timeouts_set.clear();
        EXPECT_EQ(c.erase(), 1);
        std::set<int> stretched;
        for (const auto& [read_ms, write_ms] : target.timeouts_set) {
            if (read_ms > 4000)
                stretched.insert(read_ms);
        }
        EXPECT_EQ(stretched, std::set<int>{c.wait_ms});
        EXPECT_EQ(korrin::library_session().link.read_timeout_ms, 4000);
    }
}

TEST_F(SectorCommands, SecondBankCarriesTheBankNumber) {
    use_device(18002, 1); // LPC1857, bank 1
    accept_all();
    uint8_t out[3];
    EXPECT_EQ(erase_sector(korrin::library_session(), 2), 1);
    EXPECT_EQ(blank_check_sector(korrin::library_session(), 0x1B004000, 2, out), 2);
    EXPECT_EQ(erase_page(korrin::library_session(), 5), 1);
    EXPECT_EQ(prepare_all_sectors(korrin::library_session()), 1);
    EXPECT_EQ(target.lines, (lines{"U 23130", "P 2 2 1", "E 2 2 1", "I 2 2 1", "U 23130",
                                   "P 0 14 1", "X 5 5 1", "P 0 14 1"}));
}

TEST_F(SectorCommands, ArgumentsOutOfRangeAreRefusedWithoutSending) {
    EXPECT_EQ(erase_sector(korrin::library_session(), 127), -18);
    EXPECT_EQ(erase_sector(korrin::library_session(), -1), -18);
    EXPECT_EQ(erase_page(korrin::library_session(), 2048), -18);
    EXPECT_EQ(erase_page(korrin::library_session(), -1), -18);
    EXPECT_EQ(activate_bank(korrin::library_session(), 10), -18);
    EXPECT_EQ(activate_bank(korrin::library_session(), -1), -18);
    EXPECT_TRUE(target.written.empty());
}

TEST_F(SectorCommands, BankWithoutSectorsHasNothingToPrepareOrErase) {
    use_device(18000); // LPC1850: no flash
    EXPECT_EQ(prepare_all_sectors(korrin::library_session()), -5);
    EXPECT_EQ(erase_all_sectors(korrin::library_session()), -5);
    EXPECT_TRUE(target.written.empty());
}

// Which reply makes each command fail, and how: a refusal is -18 without a parser reset; a
// missing reply resets the parser and gives -18, or -2 where the command says so.
TEST_F(SectorCommands, RefusalsAndMissingRepliesGiveEachCommandsCodes) {
    struct refusal_case {
        const char* what;
        int (*command)();
        std::string line;
        std::string reply;
        int result;
        lines sent;
    };
    const refusal_case cases[] = {
        {"unlock refused",
         [] { return unlock(korrin::library_session()); },
         "U 23130",
         "1\r\n",
         -18,
         {"U 23130"}},
        {"unlock unanswered",
         [] { return unlock(korrin::library_session()); },
         "U 23130",
         "",
         -18,
         {"U 23130"}},
        {"prepare refused",
         [] { return prepare_all_sectors(korrin::library_session()); },
         "P 0 29",
         "9\r\n",
         -18,
         {"P 0 29"}},
        {"prepare unanswered",
         [] { return prepare_all_sectors(korrin::library_session()); },
         "P 0 29",
         "",
         -2,
         {"P 0 29"}},
        {"bank refused",
         [] { return activate_bank(korrin::library_session(), 1); },
         "S 1",
         "3\r\n",
         -18,
         {"S 1"}},
        {"bank unanswered",
         [] { return activate_bank(korrin::library_session(), 1); },
         "S 1",
         "",
         -18,
         {"S 1"}},
        {"erase: unlock refused",
         [] { return erase_sector(korrin::library_session(), 3); },
         "U 23130",
         "1\r\n",
         -18,
         {"U 23130"}},
        {"erase: prepare refused",
         [] { return erase_sector(korrin::library_session(), 3); },
         "P 3 3",
         "9\r\n",
         -18,
         {"U 23130", "P 3 3"}},
        {"erase: prepare unanswered",
         [] { return erase_sector(korrin::library_session(), 3); },
         "P 3 3",
         "",
         -18,
         {"U 23130", "P 3 3"}},
        {"erase refused",
         [] { return erase_sector(korrin::library_session(), 3); },
         "E 3 3",
         "9\r\n",
         -18,
         {"U 23130", "P 3 3", "E 3 3"}},
        {"erase all: prepare unanswered",
         [] { return erase_all_sectors(korrin::library_session()); },
         "P 0 29",
         "",
         -2,
         {"U 23130", "P 0 29"}},
        {"erase all refused",
         [] { return erase_all_sectors(korrin::library_session()); },
         "E 0 29",
         "9\r\n",
         -18,
         {"U 23130", "P 0 29", "E 0 29"}},
        {"page erase unanswered",
         [] { return erase_page(korrin::library_session(), 7); },
         "X 7 7",
         "",
         -18,
         {"U 23130", "P 0 29", "X 7 7"}},
        {"page erase refused",
         [] { return erase_page(korrin::library_session(), 7); },
         "X 7 7",
         "9\r\n",
         -18,
         {"U 23130", "P 0 29", "X 7 7"}},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.what);
        korrin_test::scripted_transport target;
        target.on_line = [&c](korrin_test::scripted_transport&, const std::string& line) {
            return line == c.line ? c.reply : std::string("0\r\n");
        };
        EXPECT_EQ(c.command(), c.result);
        EXPECT_EQ(target.lines, c.sent);
        EXPECT_EQ(target.receive_flushes, c.reply.empty() ? 1 : 0);
    }
}

TEST_F(SectorCommands, PageThatWillNotEraseEndsTheSectorErase) {
    use_device(20020);
    answer("X 242 242", "9\r\n");
    EXPECT_EQ(erase_sector(korrin::library_session(), 15), -18);
    const lines tries = page_erases(242, 242, "P 0 15");
    lines expected = page_erases(240, 241, "P 0 15");
    for (int attempt = 0; attempt < 6; ++attempt) {
        expected = joined(expected, tries);
    }
    EXPECT_EQ(target.lines, expected);
    EXPECT_TRUE(logged("debug> Failed to erase page 242\n"));
}

TEST_F(SectorCommands, UnlockRetriesUntilItSucceeds) {
    int refusals = 2;
    target.on_line = [&refusals](korrin_test::scripted_transport&, const std::string&) {
        return refusals-- > 0 ? std::string("1\r\n") : std::string("0\r\n");
    };
    EXPECT_EQ(unlock_with_retries(korrin::library_session(), 6), 1);
    EXPECT_EQ(target.lines.size(), 3u);
    refusals = 10;
    EXPECT_EQ(unlock_with_retries(korrin::library_session(), 6), -18);
    EXPECT_EQ(target.lines.size(), 9u);
}

TEST_F(SectorCommands, BlankCheckReportsTheFirstNonBlankAddress) {
    struct blank_case {
        int device_id;
        unsigned start;
        std::string reply;
        int result;
        uint8_t out[3];
        std::string sent;
    };
    const blank_case cases[] = {
        {2008, 0x8000, "0\r\n", 2, {0, 0, 0}, "I 8 8"},
        {2008, 0x8000, "8\r\n256\r\n1234\r\n", 3, {0x00, 0x81, 0x00}, "I 8 8"},
        {18002, 0x1A000000, "8\r\n256\r\n1234\r\n", 3, {0x00, 0x01, 0x00}, "I 8 8 0"},
        {2008, 0x8000, "8\r\n", -2, {0, 0, 0}, "I 8 8"},
        {2008, 0x8000, "8\r\n256\r\n", -2, {0, 0, 0}, "I 8 8"},
        {2008, 0x8000, "9\r\n", -18, {0, 0, 0}, "I 8 8"},
        {2008, 0x8000, "", -2, {0, 0, 0}, "I 8 8"},
    };
    for (const blank_case& c : cases) {
        SCOPED_TRACE(c.reply);
        korrin_test::scripted_transport target;
        use_device(c.device_id);
        target.expect({{c.sent, c.reply}});
        uint8_t out[3] = {0xAA, 0xAA, 0xAA};
        EXPECT_EQ(blank_check_sector(korrin::library_session(), c.start, 8, out), c.result);
        EXPECT_EQ(out[0], c.out[0]);
        EXPECT_EQ(out[1], c.out[1]);
        EXPECT_EQ(out[2], c.out[2]);
        EXPECT_TRUE(target.unexpected.empty());
    }
}

TEST_F(SectorCommands, CrcOfARangeComesInTheLineAfterTheCode) {
    uint32_t crc = 1;
    target.expect({{"S 0 1024", "0\r\n3735928559\r\n"}});
    EXPECT_EQ(read_crc_range(korrin::library_session(), 0, 1023, &crc), 1);
    EXPECT_EQ(crc, 3735928559u);

    // Addresses from 0x80000000 on stay positive numbers.
    target.expect({{"S 2147483648 4096", "0\r\n"}});
    EXPECT_EQ(read_crc_range(korrin::library_session(), 0x80000000u, 0x80000FFFu, &crc), -18);
    EXPECT_EQ(crc, 0u);
    EXPECT_TRUE(korrin_test::parser_was_reset(target));

    target.expect({{"S 0 512", "2\r\n"}});
    EXPECT_EQ(read_crc_range(korrin::library_session(), 0, 511, &crc), -18);
    EXPECT_TRUE(target.unexpected.empty());
}

TEST_F(SectorCommands, BankActivationSendsTheBank) {
    target.expect({{"S 1", "0\r\n"}, {"S 0", "0\r\n"}});
    EXPECT_EQ(activate_bank(korrin::library_session(), 1), 1);
    EXPECT_EQ(activate_bank(korrin::library_session(), 0), 1);
    EXPECT_TRUE(target.script_done());
}

} // namespace
} // namespace korrin
