#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../support/isp_fixture.h"
#include "KorrinRecovery.h"
#include "frame/session.h"
#include "isp/memory_transfer.h"
#include "isp/uu_codec.h"

namespace korrin {
namespace {

using korrin_test::scripted_transport;
using lines = std::vector<std::string>;
using bytes = std::vector<uint8_t>;

// Data in a heap block of exactly its size, so that a read past its end trips the sanitizer.
struct exact_buffer {
    std::unique_ptr<uint8_t[]> data;
    size_t size;

    explicit exact_buffer(size_t n, uint8_t first = 0) : data(new uint8_t[n]), size(n) {
        for (size_t i = 0; i < n; ++i)
            data[i] = static_cast<uint8_t>(first + i);
    }
    bytes padded_to(size_t n) const {
        bytes b(data.get(), data.get() + size);
        b.resize(n, 0xFF);
        return b;
    }
};

std::string uu_line(const uint8_t* data, size_t n) {
    std::array<char, uu_line_capacity> line{};
    uu_encode_line(std::span<const uint8_t>(data, n), line);
    return line.data();
}

// The receiving side of "W" in UUencoded form: stores the decoded blocks, checks their checksums
// and answers them from a queue ("OK" once the queue is empty). Commands and checksum lines are
// recorded; data lines are counted per block.
struct uu_write_target {
    lines commands;
    std::vector<int> lines_per_block;
    bytes received; // every accepted block, in order
    std::deque<std::string> checksum_replies;

    std::string operator()(scripted_transport&, const std::string& line) {
        if (data_lines_left > 0) {
            bytes piece(uu_bytes_per_line);
            const int n = uu_line_byte_count(line);
            piece.resize(static_cast<size_t>(uu_decode_line(piece, n, line)));
            block.insert(block.end(), piece.begin(), piece.end());
            ++lines_in_block;
            if (--data_lines_left == 0)
                awaiting_checksum = true;
            return {};
        }
        commands.push_back(line);
        if (awaiting_checksum) {
            awaiting_checksum = false;
            uint32_t sum = 0;
            for (uint8_t b : block)
                sum += b;
            std::string reply = "OK";
            if (!checksum_replies.empty()) {
                reply = checksum_replies.front();
                checksum_replies.pop_front();
            }
            if (std::to_string(sum) != line)
                reply = "RESEND";
            lines_per_block.push_back(lines_in_block);
            if (reply == "OK") {
                received.insert(received.end(), block.begin(), block.end());
                write_left -= group_size;
            }
            if (write_left > 0)
                expect_group();
            block.clear();
            lines_in_block = 0;
            return reply + "\r\n";
        }
        unsigned long address = 0, size = 0;
        if (std::sscanf(line.c_str(), "W %lu %lu", &address, &size) == 2)
            expect_data(static_cast<int>(size));
        return "0\r\n";
    }

private:
    void expect_data(int size) {
        write_left = size;
        expect_group();
    }
    // The lines up to the next checksum: 20, or what is left of the "W".
    void expect_group() {
        group_size = std::min(write_left, 20 * uu_bytes_per_line);
        data_lines_left = (group_size + uu_bytes_per_line - 1) / uu_bytes_per_line;
    }
    int write_left = 0;
    int group_size = 0;
    int data_lines_left = 0;
    int lines_in_block = 0;
    bool awaiting_checksum = false;
    bytes block;
};

// The sending side of "R" in UUencoded form, from a memory function. The checksum of the first
// `bad_checksums` sendings is wrong; "RESEND" makes the target send the same lines again.
struct uu_read_target {
    std::function<uint8_t(uint32_t)> memory = [](uint32_t a) { return static_cast<uint8_t>(a); };
    std::string code = "0";
    int bad_checksums = 0;
    // The first chunk's first line loses a character in its middle, or has one garbled into a
    // byte UUencoding never sends, and the checksum is the sum of what the damaged line decodes
    // to: only the line itself shows the damage.
    // valid_char: garbled into another character UUencoding sends, which nothing in one reading
    // shows. One entry for each chunk sent, the first for the first.
    enum class damage { none, lost_char, garbled_char, valid_char };
    std::deque<damage> damage_keeping_the_sum;
    lines commands;

    std::string operator()(scripted_transport&, const std::string& line) {
        commands.push_back(line);
        unsigned long address = 0, size = 0;
        if (std::sscanf(line.c_str(), "R %lu %lu", &address, &size) == 2) {
            last_address = static_cast<uint32_t>(address);
            last_size = static_cast<uint32_t>(size);
            return code != "0" ? code + "\r\n" : "0\r\n" + chunk_text();
        }
        return line == "RESEND" ? chunk_text() : std::string();
    }

private:
    std::string chunk_text() {
        std::string text;
        uint32_t sum = 0;
        damage harm = damage::none;
        if (!damage_keeping_the_sum.empty()) {
            harm = damage_keeping_the_sum.front();
            damage_keeping_the_sum.pop_front();
        }
        for (uint32_t done = 0; done < last_size; done += uu_bytes_per_line) {
            const uint32_t n = std::min<uint32_t>(uu_bytes_per_line, last_size - done);
            bytes piece(n);
            for (uint32_t i = 0; i < n; ++i) {
                piece[i] = memory(last_address + done + i);
                sum += piece[i];
            }
            std::string encoded = uu_line(piece.data(), n);
            if (harm != damage::none && done == 0) {
                char& middle = encoded[encoded.size() / 2];
                if (harm == damage::lost_char)
                    encoded.erase(encoded.size() / 2, 1);
                else if (harm == damage::garbled_char)
                    middle = static_cast<char>(0xE2);
                else
                    middle = middle == '!' ? '"' : '!';
                bytes decoded(n, 0);
                uu_decode_line(decoded, static_cast<int>(n), encoded);
                for (uint32_t i = 0; i < n; ++i)
                    sum += decoded[i] - piece[i];
            }
            text += encoded + "\r\n";
        }
        if (bad_checksums > 0) {
            --bad_checksums;
            ++sum;
        }
        return text + std::to_string(sum) + "\r\n";
    }
    uint32_t last_address = 0;
    uint32_t last_size = 0;
};

// The binary side: echo switched with "A", "W" followed by raw data, "R" answered with raw bytes.
struct binary_target {
    std::function<uint8_t(uint32_t)> memory = [](uint32_t a) { return static_cast<uint8_t>(a); };
    std::map<std::string, std::string> refusals; // line -> reply instead of "0"

    std::string operator()(scripted_transport& t, const std::string& line) {
        if (auto refusal = refusals.find(line); refusal != refusals.end())
            return refusal->second;
        if (line == "A 0")
            t.echo = false;
        if (line == "A 1")
            t.echo = true;
        unsigned long address = 0, size = 0;
        if (std::sscanf(line.c_str(), "W %lu %lu", &address, &size) == 2)
            t.expect_raw(size);
        if (std::sscanf(line.c_str(), "R %lu %lu", &address, &size) == 2) {
            std::string data;
            for (unsigned long i = 0; i < size; ++i)
                data += static_cast<char>(memory(static_cast<uint32_t>(address + i)));
            return "0\r\n" + data;
        }
        return "0\r\n";
    }
};

class MemoryTransfer : public korrin_test::isp_test {
protected:
    bool waited(uint32_t ms) const {
        const auto& waits = korrin_test::recorded_waits();
        return std::find(waits.begin(), waits.end(), ms) != waits.end();
    }
};

constexpr uint32_t ram = 0x10000000;          // LPC1768 RAM, 268435456
constexpr uint32_t work_buffer = ram + 0x200; // 268435968

TEST_F(MemoryTransfer, UuWriteSendsWholeWordsWithoutReadingPastTheData) {
    exact_buffer data(10, 0x00);
    std::fill(data.data.get(), data.data.get() + 10, 0);
    // Ten zero bytes and the two 0xFF that complete the last word.
    target.expect({{"W 268435456 12", "0\r\n"}, {",`````````````/__", ""}, {"510", "OK\r\n"}});
    EXPECT_EQ(write_memory(korrin::library_session(), ram, data.data.get(), 10, 0), 1);
    EXPECT_EQ(target.written, "W 268435456 12\r,`````````````/__\r510\r");
    EXPECT_TRUE(target.script_done());
}

TEST_F(MemoryTransfer, UuWriteChecksumsEveryBlockOfTwentyLines) {
    uu_write_target receiver;
    target.on_line = std::ref(receiver);
    exact_buffer data(1801, 7); // rounded to 1804: blocks of 900, 900 and 4
    EXPECT_EQ(write_memory(korrin::library_session(), ram, data.data.get(), 1801, 0), 1);
    ASSERT_EQ(receiver.commands.size(), 6u);
    EXPECT_EQ(receiver.commands[0], "W 268435456 900");
    EXPECT_EQ(receiver.commands[2], "W 268436356 900");
    EXPECT_EQ(receiver.commands[4], "W 268437256 4");
    EXPECT_EQ(receiver.lines_per_block, (std::vector<int>{20, 20, 1}));
    EXPECT_EQ(receiver.received, data.padded_to(1804));
}

TEST_F(MemoryTransfer, WriteWithCopySendsWorkBufferBlocksAndOneCopy) {
    uu_write_target receiver;
    target.on_line = std::ref(receiver);
    exact_buffer data(1024, 3);
    EXPECT_EQ(write_memory(korrin::library_session(), 0x8000, data.data.get(), 1024, 1), 1);
    ASSERT_EQ(receiver.commands.size(), 6u);
    EXPECT_EQ(receiver.commands[0], "W 268435968 512");
    EXPECT_EQ(receiver.commands[2], "W 268436480 512");
    EXPECT_EQ(receiver.commands[4], "P 0 29");
    EXPECT_EQ(receiver.commands[5], "C 32768 268435968 1024");
    EXPECT_EQ(receiver.lines_per_block, (std::vector<int>{12, 12}));
    EXPECT_EQ(receiver.received, data.padded_to(1024));
}

// With large copies asked for, a copy's data go in one "W" with a checksum after every 20 lines
// and after the last, and a RESEND asks again for the lines since the last checksum only.
TEST_F(MemoryTransfer, LargeCopiesSendOneWriteWithAChecksumEveryTwentyLines) {
    korrin::library_session().large_copies = true;
    for (const bool resend : {false, true}) {
        SCOPED_TRACE(resend ? "a RESEND in the third group" : "no RESEND");
        scripted_transport target;
        uu_write_target receiver;
        if (resend)
            receiver.checksum_replies = {"OK", "OK", "RESEND"};
        target.on_line = std::ref(receiver);
        exact_buffer data(4096, 5);
        EXPECT_EQ(write_memory(korrin::library_session(), 0x1000, data.data.get(), 4096, 1), 1);
        EXPECT_EQ(receiver.commands.front(), "W 268435968 4096");
        EXPECT_EQ(receiver.commands.back(), "C 4096 268435968 4096");
        EXPECT_EQ(std::count_if(receiver.commands.begin(), receiver.commands.end(),
                                [](const std::string& l) { return l.starts_with("W "); }),
                  1);
        const std::vector<int> groups = resend ? std::vector<int>{20, 20, 20, 20, 20, 12}
                                               : std::vector<int>{20, 20, 20, 20, 12};
        EXPECT_EQ(receiver.lines_per_block, groups);
        EXPECT_EQ(receiver.received, data.padded_to(4096));
    }
    korrin::library_session().large_copies = false;
}

TEST_F(MemoryTransfer, CopyCarriesTheBankWhereTheDeviceWantsIt) {
    use_device(18002, 1); // LPC1857, bank 1
    uu_write_target receiver;
    target.on_line = std::ref(receiver);
    exact_buffer data(512);
    EXPECT_EQ(write_memory(korrin::library_session(), 0x1B000000, data.data.get(), 512, 1), 1);
    ASSERT_EQ(receiver.commands.size(), 4u);
    EXPECT_EQ(receiver.commands[2], "P 0 14 1");
    EXPECT_EQ(receiver.commands[3], "C 452984832 268436224 512 1");
}

TEST_F(MemoryTransfer, BankWithoutSectorsWritesToRamOnly) {
    use_device(18000); // LPC1850: no flash, so a copy is never made
    uu_write_target receiver;
    target.on_line = std::ref(receiver);
    exact_buffer data(8);
    EXPECT_EQ(write_memory(korrin::library_session(), 0x10080000, data.data.get(), 8, 1), 1);
    EXPECT_EQ(receiver.commands, (lines{"W 268959744 8", "28"}));
}

TEST_F(MemoryTransfer, ResendsCountOverTheWholeWrite) {
    struct resend_case {
        const char* what;
        uint32_t size;
        std::deque<std::string> replies;
        int result;
        size_t commands;
    };
    const resend_case cases[] = {
        {"two resends, then OK", 12, {"RESEND", "RESEND", "OK"}, 1, 4},
        {"third resend", 12, {"RESEND", "RESEND", "RESEND"}, -18, 4},
        {"one in the first block, two in the second",
         1800,
         {"RESEND", "OK", "RESEND", "RESEND"},
         -18,
         6},
    };
    for (const resend_case& c : cases) {
        SCOPED_TRACE(c.what);
        scripted_transport target;
        korrin_test::recorded_waits().clear();
        uu_write_target receiver;
        receiver.checksum_replies = c.replies;
        target.on_line = std::ref(receiver);
        exact_buffer data(c.size);
        EXPECT_EQ(write_memory(korrin::library_session(), ram, data.data.get(), c.size, 0),
                  c.result);
        // The block is sent again after "RESEND" without a new "W".
        EXPECT_EQ(receiver.commands.size(), c.commands);
        EXPECT_EQ(std::count_if(receiver.commands.begin(), receiver.commands.end(),
                                [](const std::string& l) { return l.starts_with("W "); }),
                  c.size > 900 ? 2 : 1);
        EXPECT_EQ(waited(1000), c.result != 1);
        EXPECT_EQ(target.receive_flushes, c.result != 1 ? 1 : 0);
    }
}

TEST_F(MemoryTransfer, UuWriteFailures) {
    struct failure_case {
        const char* what;
        std::string refused_line;
        std::string reply;
        int result;
        bool reset;
    };
    const failure_case cases[] = {
        {"W refused", "W 268435968 12", "1\r\n", -18, false},
        {"W unanswered", "W 268435968 12", "", -18, true},
        {"checksum unanswered", "510", "", -18, true},
        {"checksum answered with a code", "510", "0\r\n", -18, true},
        {"prepare refused", "P 0 29", "9\r\n", -18, false},
        {"copy refused", "C 0 268435968 12", "9\r\n", -18, false},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.what);
        scripted_transport target;
        uu_write_target receiver;
        target.on_line = [&](scripted_transport& t, const std::string& line) {
            const std::string normal = receiver(t, line);
            return line == c.refused_line ? c.reply : normal;
        };
        const uint8_t zeros[12] = {};
        EXPECT_EQ(write_memory(korrin::library_session(), 0, zeros, 10, 1), c.result);
        EXPECT_EQ(target.receive_flushes > 0, c.reset);
    }
}

TEST_F(MemoryTransfer, BinaryPartWritesRawPiecesWithTheEchoOff) {
    use_device(20007); // LPC824: binary data
    use_linefeeds(1, 0, 0);
    binary_target receiver;
    target.on_line = std::ref(receiver);
    exact_buffer data(98, 1);
    EXPECT_EQ(write_memory(korrin::library_session(), ram + 0x1000, data.data.get(), 98, 0), 1);
    EXPECT_EQ(target.lines, (lines{"A 0", "W 268439552 100", "A 1"}));
    const auto& w = target.writes;
    ASSERT_EQ(w.size(), 6u);
    EXPECT_EQ(w[0], "A 0\r\n");
    EXPECT_EQ(w[1], "W 268439552 100\r\n");
    EXPECT_EQ(w[2].size(), 45u);
    EXPECT_EQ(w[3].size(), 45u);
    EXPECT_EQ(w[4].size(), 10u);
    EXPECT_EQ(w[5], "A 1\r\n");
    EXPECT_EQ(bytes(target.raw.begin(), target.raw.end()), data.padded_to(100));
    EXPECT_TRUE(target.pending.empty());
}

TEST_F(MemoryTransfer, BinaryWriteWithCopyPreparesAndCopiesWithEchoBackOn) {
    use_device(20007);
    use_linefeeds(1, 0, 0);
    binary_target receiver;
    target.on_line = std::ref(receiver);
    exact_buffer data(1024);
    EXPECT_EQ(write_memory(korrin::library_session(), 0x400, data.data.get(), 1024, 1), 1);
    EXPECT_EQ(target.lines, (lines{"A 0", "W 268436224 512", "W 268436736 512", "A 1", "P 0 31",
                                   "C 1024 268436224 1024"}));
    EXPECT_EQ(target.raw.size(), 1024u);
}

TEST_F(MemoryTransfer, BinaryLinkMakesAnyPartBinary) {
    target.binary = 1;
    binary_target receiver;
    target.on_line = std::ref(receiver);
    exact_buffer data(8);
    EXPECT_EQ(write_memory(korrin::library_session(), ram, data.data.get(), 8, 0), 1);
    EXPECT_EQ(target.lines, (lines{"A 0", "W 268435456 8", "A 1"}));
    EXPECT_EQ(bytes(target.raw.begin(), target.raw.end()), data.padded_to(8));
}

TEST_F(MemoryTransfer, BinaryWriteFailuresTurnTheEchoBackOn) {
    struct failure_case {
        const char* what;
        std::map<std::string, std::string> refusals;
        int result;
        lines sent;
        bool reset;
    };
    const failure_case cases[] = {
        {"echo stays on", {{"A 0", "1\r\n"}}, -18, lines(6, "A 0"), true},
        {"W refused", {{"W 268435456 8", "1\r\n"}}, -18, {"A 0", "W 268435456 8", "A 1"}, false},
        {"W unanswered", {{"W 268435456 8", ""}}, -18, {"A 0", "W 268435456 8", "A 1"}, true},
        {"echo not back on", {{"A 1", "1\r\n"}}, -18, {"A 0", "W 268435456 8", "A 1"}, false},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.what);
        scripted_transport target;
        target.binary = 1;
        binary_target receiver;
        receiver.refusals = c.refusals;
        target.on_line = std::ref(receiver);
        const uint8_t data[8] = {};
        EXPECT_EQ(write_memory(korrin::library_session(), ram, data, 8, 0), c.result);
        EXPECT_EQ(target.lines, c.sent);
        EXPECT_EQ(target.receive_flushes > 0, c.reset);
    }
}

TEST_F(MemoryTransfer, SetEchoReadsNoEchoWhenSwitchingItOn) {
    target.echo = false;
    target.expect({{"A 1", "0\r\n"}});
    EXPECT_EQ(set_echo(korrin::library_session(), 1), 1);
    target.echo = true;
    target.expect({{"A 0", "0\r\n"}});
    EXPECT_EQ(set_echo(korrin::library_session(), 0), 1);
    EXPECT_EQ(target.written, "A 1\rA 0\r");

    target.expect({{"A 0", ""}});
    EXPECT_EQ(set_echo(korrin::library_session(), 0), -18);
    target.writes_before_failure = 0;
    EXPECT_EQ(set_echo(korrin::library_session(), 1), -2);
    EXPECT_EQ(target.receive_flushes, 0); // no parser reset on either
}

TEST_F(MemoryTransfer, UuReadStartsOnAWordAndKeepsOnlyTheRangeAsked) {
    uu_read_target sender;
    target.on_line = std::ref(sender);
    exact_buffer out(4);
    EXPECT_EQ(read_memory(korrin::library_session(), 0x102, 0x105, out.data.get()), 1);
    EXPECT_EQ(sender.commands, (lines{"R 256 8", "OK"}));
    EXPECT_EQ(bytes(out.data.get(), out.data.get() + 4), (bytes{0x02, 0x03, 0x04, 0x05}));
    EXPECT_TRUE(waited(10));
    EXPECT_EQ(target.receive_flushes, 1);
}

TEST_F(MemoryTransfer, UuReadInChunksOfNineHundred) {
    uu_read_target sender;
    sender.memory = [](uint32_t a) { return static_cast<uint8_t>(a * 7 + (a >> 8)); };
    target.on_line = std::ref(sender);
    exact_buffer out(2000);
    EXPECT_EQ(read_memory(korrin::library_session(), 0x2000, 0x2000 + 1999, out.data.get()), 1);
    EXPECT_EQ(sender.commands, (lines{"R 8192 900", "OK", "R 9092 900", "OK", "R 9992 200", "OK"}));
    for (uint32_t i = 0; i < 2000; ++i)
        ASSERT_EQ(out.data[i], sender.memory(0x2000 + i)) << i;
}

TEST_F(MemoryTransfer, UuReadAsksForResendsAndGivesUpOnTheThird) {
    struct resend_case {
        int bad_checksums;
        int result;
        lines commands;
    };
    const resend_case cases[] = {
        {1, 1, {"R 0 8", "RESEND", "OK"}},
        {2, 1, {"R 0 8", "RESEND", "RESEND", "OK"}},
        {3, -18, {"R 0 8", "RESEND", "RESEND", "OK"}},
    };
    for (const resend_case& c : cases) {
        SCOPED_TRACE(c.bad_checksums);
        scripted_transport target;
        uu_read_target sender;
        sender.bad_checksums = c.bad_checksums;
        target.on_line = std::ref(sender);
        uint8_t out[8];
        EXPECT_EQ(read_memory(korrin::library_session(), 0, 7, out), c.result);
        EXPECT_EQ(sender.commands, c.commands);
        EXPECT_EQ(logged("debug> Giving up - had to request resend of chunk too many times...\n"),
                  c.result != 1);
    }
}

TEST_F(MemoryTransfer, UuReadWithRecoveryReadsAgainALineTheLineDamaged) {
    using damage = uu_read_target::damage;
    struct damage_case {
        std::deque<damage> readings;
        int reads; // "R" commands until the chunk counts
    };
    // After a fault a chunk counts once two readings agree, so a reading whose damage only the
    // data shows is outvoted.
    const damage_case cases[] = {
        {{damage::lost_char}, 3},
        {{damage::garbled_char}, 3},
        {{damage::lost_char, damage::valid_char}, 4},
    };
    for (const damage_case& c : cases) {
        SCOPED_TRACE(c.reads);
        scripted_transport target;
        uu_read_target sender;
        sender.damage_keeping_the_sum = c.readings;
        target.on_line = std::ref(sender);
        kr_recovery_configure(3);
        uint8_t out[48];
        EXPECT_EQ(read_memory(korrin::library_session(), 0, 47, out), 1);
        kr_recovery_configure(0);
        lines expected;
        for (int i = 0; i < c.reads; ++i) {
            expected.push_back("R 0 48");
            expected.push_back("OK");
        }
        EXPECT_EQ(sender.commands, expected);
        for (uint32_t i = 0; i < 48; ++i)
            ASSERT_EQ(out[i], sender.memory(i)) << i;
    }
}

TEST_F(MemoryTransfer, ReadRefusedByCodeReadProtection) {
    uu_read_target sender;
    sender.code = "19";
    target.on_line = std::ref(sender);
    uint8_t out[8];
    EXPECT_EQ(read_memory(korrin::library_session(), 0, 7, out), -21);
    EXPECT_EQ(target.receive_flushes, 0);
    sender.code = "2";
    EXPECT_EQ(read_memory(korrin::library_session(), 0, 7, out), -18);
}

TEST_F(MemoryTransfer, ReadRejectsLinesThatDoNotFitTheChunk) {
    struct line_case {
        std::string answer;
        const char* log_note;
    };
    const uint8_t many[45] = {};
    const line_case cases[] = {
        {"0\r\n`\r\n", "debug> Invalid uuencoded line length of 0 bytes\n"},
        {"0\r\n" + uu_line(many, 45) + "\r\n",
         "debug> Invalid uuencoded line length of 45 bytes\n"},
        {"0\r\n~\r\n", "debug> Invalid uuencoded line length of 94 bytes\n"},
        {"0\r\n", nullptr},             // data line missing
        {"0\r\n(```````\r\n", nullptr}, // checksum line missing
    };
    for (const line_case& c : cases) {
        SCOPED_TRACE(c.answer);
        scripted_transport target;
        target.expect({{"R 0 8", c.answer}});
        exact_buffer out(8);
        EXPECT_EQ(read_memory(korrin::library_session(), 0, 7, out.data.get()), -18);
        EXPECT_TRUE(korrin_test::parser_was_reset(target));
        if (c.log_note) {
            EXPECT_TRUE(logged(c.log_note));
        }
    }
}

TEST_F(MemoryTransfer, BootloadersOwnRamIsReadAsZeroAndNotChecked) {
    uu_read_target sender;
    sender.memory = [](uint32_t) { return uint8_t{0x5A}; };
    sender.bad_checksums = 1;
    target.on_line = std::ref(sender);
    exact_buffer out(16);
    EXPECT_EQ(
        read_memory(korrin::library_session(), work_buffer - 8, work_buffer + 7, out.data.get()),
        1);
    EXPECT_EQ(sender.commands, (lines{"R 268435960 16", "OK"}));
    bytes expected(8, 0);
    expected.resize(16, 0x5A);
    EXPECT_EQ(bytes(out.data.get(), out.data.get() + 16), expected);
}

TEST_F(MemoryTransfer, BootRomRangeReadsAsBlankWithoutAnExchange) {
    use_device(20020); // LPC802, boot ROM from 0x3E00
    exact_buffer out(16);
    EXPECT_EQ(read_memory(korrin::library_session(), 0x3E00, 0x3E0F, out.data.get()), 1);
    EXPECT_EQ(bytes(out.data.get(), out.data.get() + 16), bytes(16, 0xFF));
    EXPECT_TRUE(target.written.empty());
    EXPECT_TRUE(logged("debug> Address range 0x00003E00 to 0x00003E0F contains the bootROM, "
                       "therefore skipping it\n"));
}

TEST_F(MemoryTransfer, BinaryReadSkipsTheWordsTheBankLeavesOut) {
    use_device(21006); // LPC54113J128: binary data, first word of the bank left out
    binary_target sender;
    target.on_line = std::ref(sender);
    exact_buffer out(512, 0xEE);
    EXPECT_EQ(read_memory(korrin::library_session(), 0, 511, out.data.get()), 1);
    EXPECT_EQ(target.lines, (lines{"R 4 508"}));
    EXPECT_EQ(bytes(out.data.get(), out.data.get() + 4), bytes(4, 0));
    for (uint32_t i = 4; i < 512; ++i)
        ASSERT_EQ(out.data[i], static_cast<uint8_t>(i)) << i;
}

TEST_F(MemoryTransfer, BinaryReadShortOfDataFails) {
    target.binary = 1;
    target.expect({{"R 0 8", "0\r\nabc"}});
    uint8_t out[8];
    EXPECT_EQ(read_memory(korrin::library_session(), 0, 7, out), -18);
    EXPECT_TRUE(korrin_test::parser_was_reset(target));
}

// A line that garbles one command on its way: the target receives, echoes and answers
// `received` where the host sent `sent`; every other line passes unchanged.
struct garbling_line {
    scripted_transport::responder target;
    std::string sent;
    std::string received;

    std::string operator()(scripted_transport& t, const std::string& line) {
        const std::string arrived = line == sent ? received : line;
        return arrived + "\r" + target(t, arrived);
    }
};

// A lost or garbled digit leaves a command the bootloader accepts: it reads or writes another
// address and reports success, with a checksum that matches what it did. Taking that answer as
// the answer to the command sent would put another address's bytes in the caller's buffer, or
// the data in the wrong RAM before it is copied to flash.
TEST_F(MemoryTransfer, CommandTheLineChangedFailsBeforeItsAnswerIsTaken) {
    struct garbled_case {
        const char* what;
        std::string sent, received;
        std::function<int()> operation;
    };
    exact_buffer data(1024);
    exact_buffer out(512);
    const garbled_case cases[] = {
        {"read, digit lost", "R 27648 512", "R 7648 512",
         [&] {
             return read_memory(korrin::library_session(), 27648, 27648 + 511, out.data.get());
         }},
        {"write, digit changed", "W 268436480 512", "W 268435480 512",
         [&] { return write_memory(korrin::library_session(), 0x8000, data.data.get(), 1024, 1); }},
    };
    for (const garbled_case& c : cases) {
        SCOPED_TRACE(c.what);
        scripted_transport target;
        target.echo = false; // the garbling line echoes what the target received
        uu_read_target sender;
        uu_write_target receiver;
        garbling_line line{c.sent[0] == 'R' ? scripted_transport::responder(std::ref(sender))
                                            : scripted_transport::responder(std::ref(receiver)),
                           c.sent, c.received};
        target.on_line = std::ref(line);
        EXPECT_EQ(c.operation(), -2);
        EXPECT_TRUE(korrin_test::parser_was_reset(target));
        EXPECT_TRUE(logged("debug> Echo differs from the command sent\n"));
        EXPECT_EQ(target.lines.back(), c.sent); // nothing after it but the parser reset
    }
}

TEST_F(MemoryTransfer, ReversedRangeIsRefused) {
    uint8_t out[1];
    EXPECT_EQ(read_memory(korrin::library_session(), 8, 7, out), -18);
    EXPECT_TRUE(target.written.empty());
}

} // namespace
} // namespace korrin
