#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KorrinARMCortex.h"
#include "files/ram_image.h"
#include "frame/session.h"
#include "memory_target.h"

namespace korrin {
namespace {

using korrin_test::progress_call;
using korrin_test::r_line;

constexpr uint32_t bank_a = 0x1A000000; // LPC1857 bank A: 8 sectors of 8 KB, then 64 KB ones
constexpr uint32_t ram = 0x10000000;

struct hex_piece {
    uint32_t address;
    std::vector<uint8_t> data;
};

std::vector<uint8_t> counting(size_t n, uint8_t from = 0) {
    std::vector<uint8_t> data(n);
    for (size_t i = 0; i < n; ++i)
        data[i] = static_cast<uint8_t>(from + i);
    return data;
}

class Verify : public korrin_test::memory_test {
protected:
    Verify() { use_device(18002); } // LPC1857: bank A at 0x1A000000, no vector mapping

    // Writes the file and puts the same bytes into the device.
    std::string programmed(const std::vector<hex_piece>& pieces) {
        for (const hex_piece& piece : pieces)
            memory.put(piece.address, piece.data);
        return file(pieces);
    }
    std::string file(const std::vector<hex_piece>& pieces) {
        korrin_test::memory_bytes bytes;
        for (const hex_piece& piece : pieces)
            korrin_test::put_bytes(bytes, piece.address, piece.data);
        std::string path = (dir.path / "image.hex").string();
        test::write_text_file(path, korrin_test::intel_hex(bytes));
        return path;
    }
    kr_status_record* verify(const std::string& path, int skip_adjusters = 0) {
        return kr_verify(path.c_str(), skip_adjusters, &korrin_test::progress_log::record,
                         progress.user());
    }
};

TEST_F(Verify, ReadsOnlyTouchedBlocksAndReportsEveryBlockOfTheWindow) {
    std::string path =
        programmed({{bank_a + 0x400, counting(16)}, {bank_a + 0x11FF0, counting(32)}});
    kr_status_record* result = verify(path);
    ASSERT_EQ(result->status, 1) << result->message;
    // 0x11FF0..0x1200F spans two blocks.
    EXPECT_EQ(memory.reads,
              (std::vector<std::string>{r_line(bank_a + 0x400, 512), r_line(bank_a + 0x11E00, 512),
                                        r_line(bank_a + 0x12000, 512)}));
    ASSERT_EQ(progress.calls.size(), 512u * 1024 / 512);
    for (size_t i = 0; i < progress.calls.size(); ++i)
        ASSERT_EQ(progress.calls[i], (progress_call{6, static_cast<intptr_t>(i * 512), 0}));
    EXPECT_TRUE(korrin::ram_image_bytes(korrin::library_session().ram).empty());
}

TEST_F(Verify, FirstDifferenceIsReportedByDeviceAddress) {
    std::string path = programmed({{bank_a + 0x400, counting(64)}, {bank_a + 0x2000, {1, 2}}});
    memory.bytes[bank_a + 0x410] ^= 0x01;
    memory.bytes[bank_a + 0x2001] ^= 0x80; // later: never reached
    kr_status_record* result = verify(path);
    EXPECT_EQ(result->status, -17);
    EXPECT_STREQ(result->message, "Error verifying. There is a difference in the Hex file value "
                                  "and the stored value. (address 0x1A000410)");
    EXPECT_EQ(memory.reads.size(), 1u);
    // The two blocks before it were done; the one that differs is not.
    EXPECT_EQ(progress.calls, (std::vector<progress_call>{{6, 0, 0}, {6, 0x200, 0}}));
}

// The positions that programming or the device change are never compared; the last byte of a
// sector only when the image was programmed with adjusters.
TEST_F(Verify, PositionsLeftOutOfTheComparison) {
    struct left_out_case {
        const char* name;
        uint32_t changed;
        int skip_adjusters;
        int status;
    };
    const left_out_case cases[] = {
        {"checksum word", bank_a + 0x1C, 0, 1},
        {"checksum word, last byte", bank_a + 0x1F, 0, 1},
        {"after the checksum word", bank_a + 0x20, 0, -17},
        {"protection word", bank_a + 0x2FC, 0, 1},
        {"protection word, last byte", bank_a + 0x2FF, 0, 1},
        {"after the protection word", bank_a + 0x300, 0, -17},
        {"adjuster, skipped", bank_a + 0x1FFF, 1, 1},
        {"adjuster, compared", bank_a + 0x1FFF, 0, -17},
        {"before the adjuster, skipped", bank_a + 0x1FFE, 1, -17},
    };
    for (const left_out_case& c : cases) {
        SCOPED_TRACE(c.name);
        memory.bytes.clear();
        std::string path =
            programmed({{bank_a, counting(0x400, 1)}, {bank_a + 0x1F00, counting(256)}});
        memory.bytes[c.changed] ^= 0x5A;
        EXPECT_EQ(verify(path, c.skip_adjusters)->status, c.status);
    }
}

TEST_F(Verify, FlashBytesAllBlankAndNoRamMeanNothingToVerify) {
    std::string path = file({{bank_a + 0x400, std::vector<uint8_t>(64, 0xFF)},
                             {bank_a + 0x1C, {0x12, 0x34, 0x56, 0x78}}});
    kr_status_record* result = verify(path);
    EXPECT_EQ(result->status, -18);
    EXPECT_STREQ(result->message,
                 "Operation Failed. (nothing to verify - flash and RAM are not used in hex file)");
    EXPECT_TRUE(memory.reads.empty());
    EXPECT_TRUE(progress.calls.empty());

    // An empty name reads no file at all.
    EXPECT_EQ(verify("")->status, -18);
}

TEST_F(Verify, FirstWordLeftOutWhereReadsOfTheBankStartSkipIt) {
    use_binary_device(21025); // LPC51U68: read_skip_words 1, binary transfers
    std::string path = programmed({{0, counting(64, 7)}});
    memory.bytes[0] = 0x00; // reads never see it
    memory.bytes[3] = 0x00;
    kr_status_record* result = verify(path);
    EXPECT_EQ(result->status, 1) << result->message;
    EXPECT_EQ(memory.reads, (std::vector<std::string>{r_line(4, 508)}));
}

TEST_F(Verify, RamSpanIsComparedWholeAndSplitAtFourKilobyteBoundaries) {
    // Data from 0x10000FF2 to 0x10001011 with a gap: the span is 0x10000FF0 to 0x10001013.
    std::vector<hex_piece> pieces = {{ram + 0xFF2, counting(8)}, {ram + 0x1008, counting(10)}};
    std::string path = programmed(pieces);
    kr_status_record* result = verify(path);
    ASSERT_EQ(result->status, 1) << result->message;
    EXPECT_EQ(memory.reads,
              (std::vector<std::string>{r_line(ram + 0xFF0, 16), r_line(ram + 0x1000, 20)}));
    EXPECT_TRUE(logged("debug> Reading crosses boundary, splitting into two steps\n"));
    EXPECT_EQ(progress.calls, (std::vector<progress_call>{{6, ram + 0xFF0, 0}}));

    // A byte of the gap that is not blank on the device is a difference.
    memory.reads.clear();
    memory.bytes[ram + 0x1004] = 0x00;
    result = verify(path);
    EXPECT_EQ(result->status, -17);
    EXPECT_STREQ(result->message, "Error verifying. There is a difference in the Hex file value "
                                  "and the stored value. (address 0x10001004)");
}

TEST_F(Verify, RamPiecesAre512BytesFromTheFirstDataWord) {
    std::string path = programmed({{ram + 0x2006, counting(1000)}});
    ASSERT_EQ(verify(path)->status, 1);
    // The span is 0x10002004 to 0x100023EF: one whole piece and the rest.
    EXPECT_EQ(memory.reads,
              (std::vector<std::string>{r_line(ram + 0x2004, 512), r_line(ram + 0x2204, 492)}));
    EXPECT_EQ(progress.calls,
              (std::vector<progress_call>{{6, ram + 0x2004, 0}, {6, ram + 0x2204, 0}}));
}

// A split read is tried until both halves give the same result; the second half's failure
// counts when the first half succeeded.
TEST_F(Verify, SplitRamReadsAreRetriedUntilBothHalvesAgree) {
    std::string path = programmed({{ram + 0xFF0, counting(32)}});
    memory.refuse_from = ram + 0x1000;
    kr_status_record* result = verify(path);
    EXPECT_EQ(result->status, -18);
    EXPECT_STREQ(result->message,
                 "Operation Failed. (reading device - security violation in device)");
    EXPECT_EQ(memory.reads.size(), 12u);

    memory.reads.clear();
    memory.refuse_from = 0;
    EXPECT_EQ(verify(path)->status, -18);
    EXPECT_EQ(memory.reads,
              (std::vector<std::string>{r_line(ram + 0xFF0, 16), r_line(ram + 0x1000, 16)}));
}

TEST_F(Verify, ReadFailuresEndTheOperationWithTheirOwnDetail) {
    std::string path = programmed({{bank_a + 0x400, counting(16)}});
    memory.refuse_from = 0;
    kr_status_record* result = verify(path);
    EXPECT_EQ(result->status, -18);
    EXPECT_STREQ(result->message,
                 "Operation Failed. (reading device - security violation in device)");
    EXPECT_EQ(memory.reads.size(), 6u);

    target.writes_before_failure = 0;
    result = verify(path);
    EXPECT_EQ(result->status, -2);
    EXPECT_STREQ(result->message, "Unable to communicate. (transmit/receive)");
    EXPECT_TRUE(korrin::ram_image_bytes(korrin::library_session().ram).empty());
}

TEST_F(Verify, CancelEndsAfterTheBlockAndReleasesTheImages) {
    std::string path = programmed({{bank_a, counting(16, 1)}, {ram + 0x1000, counting(4, 1)}});
    progress.cancel_at = 1;
    kr_status_record* result = verify(path);
    EXPECT_EQ(result->status, -20);
    EXPECT_STREQ(result->message, "The operation was cancelled.");
    EXPECT_EQ(progress.calls.size(), 2u);
    EXPECT_TRUE(korrin::ram_image_bytes(korrin::library_session().ram).empty());

    progress = {};
    progress.cancel_at = 1024; // the RAM piece after the 1024 flash blocks
    EXPECT_EQ(verify(path)->status, -20);
    EXPECT_EQ(progress.calls.back(), (progress_call{6, ram + 0x1000, 0}));
}

TEST_F(Verify, RefusalsBeforeAnythingIsRead) {
    std::string missing = (dir.path / "missing.hex").string();
    kr_status_record* result = verify(missing);
    EXPECT_EQ(result->status, -15);
    EXPECT_STREQ(result->message, "Unable to open Hex file. Reselect the Hex file.");

    std::string ram_only = programmed({{ram + 0x1000, counting(4, 1)}});
    use_device(18000); // LPC1850: no flash
    result = verify(ram_only);
    EXPECT_EQ(result->status, -16);
    EXPECT_STREQ(result->message, "Device does not support operation. (no flash memory)");
    EXPECT_TRUE(memory.reads.empty());
    EXPECT_TRUE(memory.unexpected.empty());
}

} // namespace
} // namespace korrin
