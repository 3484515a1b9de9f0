#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "KorrinARMCortex.h"
#include "memory_target.h"

namespace korrin {
namespace {

using korrin_test::progress_call;
using korrin_test::r_line;

constexpr uint32_t bank_a = 0x1A000000;

std::vector<uint8_t> pattern(uint32_t address, size_t n) {
    std::vector<uint8_t> data(n);
    for (size_t i = 0; i < n; ++i)
        data[i] = static_cast<uint8_t>((address + i) * 7 + 3);
    return data;
}

// The files whose names begin with target's: the target and anything written beside it.
int files_named_after(const std::filesystem::path& target) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(target.parent_path())) {
        if (entry.path().filename().string().starts_with(target.filename().string()))
            ++count;
    }
    return count;
}

class ReadData : public korrin_test::memory_test {
protected:
    ReadData() {
        use_device(18002); // LPC1857: flash at 0x1A000000, no vector mapping
        for (uint32_t base : {bank_a, bank_a + 0xFC00})
            memory.put(base, pattern(base, 0x800));
        path = dir.path / "read.hex";
    }
    kr_status_record* read(uint32_t start, uint32_t end) {
        return kr_read_data(start, end, path.c_str(), &korrin_test::progress_log::record,
                            progress.user());
    }
    std::string data_record(uint32_t address, size_t n) {
        // The library ends its lines with a bare line feed.
        std::string line =
            korrin_test::hex_record(0, static_cast<uint16_t>(address), pattern(address, n));
        return line.replace(line.size() - 2, 2, "\n");
    }
    std::string file_text() const { return test::read_text_file(path.string()); }
    // The reads of the range, without the reads of the protection word that come first.
    std::vector<std::string> range_reads() const {
        std::vector<std::string> reads;
        for (const std::string& line : memory.reads) {
            if (line != r_line(bank_a + 0x2FC, 4))
                reads.push_back(line);
        }
        return reads;
    }

    std::filesystem::path path;
};

TEST_F(ReadData, SixtyFourBytesMakeOneRecordBetweenAddressAndEndRecords) {
    ASSERT_EQ(read(bank_a, bank_a + 63)->status, 1);
    EXPECT_EQ(file_text(), ":020000041A00E0\n" + data_record(bank_a, 64) + ":00000001FF\n");
    EXPECT_EQ(range_reads(), (std::vector<std::string>{r_line(bank_a, 64)}));
    EXPECT_TRUE(progress.calls.empty());
}

TEST_F(ReadData, RestAfterTheWholePiecesMakesAShorterRecord) {
    ASSERT_EQ(read(bank_a + 0x100, bank_a + 0x100 + 99)->status, 1);
    std::string rest = data_record(bank_a + 0x140, 36);
    EXPECT_EQ(rest.substr(0, 3), ":24");
    EXPECT_EQ(file_text(),
              ":020000041A00E0\n" + data_record(bank_a + 0x100, 64) + rest + ":00000001FF\n");
    EXPECT_EQ(range_reads(), (std::vector<std::string>{r_line(bank_a + 0x100, 100)}));
    EXPECT_TRUE(progress.calls.empty());

    ASSERT_EQ(read(bank_a + 5, bank_a + 5)->status, 1);
    EXPECT_EQ(file_text(), ":020000041A00E0\n" + data_record(bank_a + 5, 1) + ":00000001FF\n");
}

TEST_F(ReadData, ProgressAfterEveryTenthRecord) {
    ASSERT_EQ(read(bank_a, bank_a + 1343)->status, 1); // 21 records
    EXPECT_EQ(progress.calls, (std::vector<progress_call>{{7, bank_a + 9 * 64, 1024},
                                                          {7, bank_a + 19 * 64, 1024}}));
}

// The device is read in 512-byte pieces, the file still written in 64-byte records from the
// start address on, whatever the start's alignment.
TEST_F(ReadData, LargePiecesMakeTheSameRecords) {
    const uint32_t start = bank_a + 0x104;
    ASSERT_EQ(read(start, start + 1299)->status, 1);
    std::string records = ":020000041A00E0\n";
    for (uint32_t a = start; a < start + 1280; a += 64)
        records += data_record(a, 64);
    records += data_record(start + 1280, 20) + ":00000001FF\n";
    EXPECT_EQ(file_text(), records);
    EXPECT_EQ(range_reads(), (std::vector<std::string>{r_line(start, 512), r_line(start + 512, 512),
                                                       r_line(start + 1024, 276)}));
    EXPECT_EQ(progress.calls,
              (std::vector<progress_call>{{7, start + 9 * 64, 1024}, {7, start + 19 * 64, 1024}}));
}

TEST_F(ReadData, NewAddressRecordWhereTheUpperHalfChanges) {
    ASSERT_EQ(read(bank_a + 0xFFC0, bank_a + 0x1003F)->status, 1);
    EXPECT_EQ(file_text(), ":020000041A00E0\n" + data_record(bank_a + 0xFFC0, 64) +
                               ":020000041A01DF\n" + data_record(bank_a + 0x10000, 64) +
                               ":00000001FF\n");
}

// A read that does not finish leaves an existing file as it was, and nothing beside it: no file
// that looks complete but is not.
TEST_F(ReadData, CancelOrFailureLeavesAnExistingFileUntouched) {
    const std::string before = ":020000041A00E0\n" + data_record(bank_a, 16) + ":00000001FF\n";
    struct failure_case {
        const char* name;
        int cancel_at;
        uint32_t refuse_from;
        int status;
        const char* message;
    };
    const failure_case cases[] = {
        {"cancel", 0, UINT32_MAX, -20, "The operation was cancelled."},
        {"refused", -1, bank_a + 0x380, -18,
         "Operation Failed. (reading data - security violation in device)"},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool existing : {true, false}) {
            std::filesystem::remove(path);
            if (existing)
                std::ofstream(path, std::ios::binary) << before;
            progress = {};
            progress.cancel_at = c.cancel_at;
            memory.refuse_from = c.refuse_from;
            kr_status_record* result = read(bank_a + 0x300, bank_a + 0x6FF);
            EXPECT_EQ(result->status, c.status);
            EXPECT_STREQ(result->message, c.message);
            EXPECT_EQ(files_named_after(path), existing ? 1 : 0);
            if (existing) {
                EXPECT_EQ(file_text(), before);
            }
        }
    }
    // Once a read completes, it replaces the file.
    memory.refuse_from = UINT32_MAX;
    progress = {};
    ASSERT_EQ(read(bank_a, bank_a + 63)->status, 1);
    EXPECT_EQ(file_text(), ":020000041A00E0\n" + data_record(bank_a, 64) + ":00000001FF\n");
}

// A device with code read protection is refused before the file is made; a part that does not
// tell its protection state is read, and a refusal of the reads themselves ends it.
TEST_F(ReadData, ProtectionIsAskedBeforeTheFileIsMade) {
    ASSERT_EQ(read(bank_a, bank_a + 63)->status, 1);
    EXPECT_EQ(memory.reads.front(), r_line(bank_a + 0x2FC, 4)); // the protection word
    EXPECT_TRUE(logged("debug> CRP not set\n"));

    memory.reads.clear();
    std::filesystem::remove(path);
    memory.refuse_from = 0; // level 1: reads refused, the RAM write accepted
    kr_status_record* result = read(bank_a, bank_a + 63);
    EXPECT_EQ(result->status, -18);
    EXPECT_STREQ(result->message,
                 "Operation Failed. (reading data - security violation in device)");
    EXPECT_EQ(memory.reads, (std::vector<std::string>{r_line(bank_a + 0x2FC, 4)}));
    EXPECT_EQ(memory.writes.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(path));

    memory.reads.clear();
    memory.part_id_lines = "620761360\r\n"; // an LPC1751 that knows no protection
    result = read(bank_a, bank_a + 63);
    EXPECT_EQ(result->status, -18);
    EXPECT_EQ(memory.reads, (std::vector<std::string>{r_line(bank_a, 64)}));
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ReadData, RefusalsBeforeAnythingIsRead) {
    kr_status_record* result = read(bank_a + 1, bank_a);
    EXPECT_EQ(result->status, -5);
    EXPECT_STREQ(result->message, "Invalid value or command sent. Please try the operation again. "
                                  "The start address is greater than the end address");
    EXPECT_FALSE(std::filesystem::exists(path));

    std::string unwritable = (dir.path / "no-such-dir" / "read.hex").string();
    result = kr_read_data(bank_a, bank_a + 63, unwritable.c_str(), nullptr, 0);
    EXPECT_EQ(result->status, -9);
    EXPECT_EQ(std::string(result->message), "Error creating file. " + unwritable);
    result = kr_read_data(bank_a, bank_a + 63, nullptr, nullptr, 0);
    EXPECT_EQ(result->status, -9);
    EXPECT_STREQ(result->message, "Error creating file.");
    EXPECT_TRUE(range_reads().empty());
}

// A file system that takes nothing (a full disk) must not end in a success.
TEST_F(ReadData, WriteFailureIsNoSuccess) {
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    kr_status_record* result = kr_read_data(bank_a, bank_a + 63, "/dev/full", nullptr, 0);
    EXPECT_EQ(result->status, -9);
    EXPECT_STREQ(result->message, "Error creating file. /dev/full");
}

class ReadToBuffer : public ReadData {
protected:
    kr_status_record* read(uint32_t start, uint32_t end, uint8_t* buffer) {
        return kr_read_data_to_buffer(start, end, buffer, &korrin_test::progress_log::record,
                                      progress.user());
    }
};

// The device is read in pieces of 512 bytes, the last one ending with the range (in whole words,
// as the bootloader reads), and the buffer receives only the range asked for: a host that
// allocated exactly end - start + 1 bytes keeps whatever follows them.
TEST_F(ReadToBuffer, WholePiecesReadOnlyTheRangeStored) {
    struct range_case {
        uint32_t start;
        uint32_t length;
        std::vector<std::string> reads;
    };
    const range_case cases[] = {
        {bank_a, 513, {r_line(bank_a, 512), r_line(bank_a + 512, 4)}},
        {bank_a + 3, 1, {r_line(bank_a, 4)}},
        {bank_a + 0x10, 512, {r_line(bank_a + 0x10, 512)}},
        {bank_a + 0x101, 1000, {r_line(bank_a + 0x100, 516), r_line(bank_a + 0x300, 492)}},
    };
    for (const range_case& c : cases) {
        SCOPED_TRACE(c.length);
        memory.reads.clear();
        progress = {};
        std::vector<uint8_t> buffer(2048, 0xA5);
        kr_status_record* result = read(c.start, c.start + c.length - 1, buffer.data());
        ASSERT_EQ(result->status, 1) << result->message;
        EXPECT_EQ(memory.reads, c.reads);
        std::vector<uint8_t> stored(buffer.begin(), buffer.begin() + c.length);
        EXPECT_EQ(stored, pattern(c.start, c.length));
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + c.length, buffer.end()),
                  std::vector<uint8_t>(2048 - c.length, 0xA5));
        ASSERT_EQ(progress.calls.size(), c.reads.size());
        for (size_t i = 0; i < progress.calls.size(); ++i)
            EXPECT_EQ(progress.calls[i],
                      (progress_call{7, static_cast<intptr_t>(c.start + 512 * i), 512}));
    }
}

TEST_F(ReadToBuffer, CancelFailureAndBadArguments) {
    std::vector<uint8_t> buffer(1024, 0xA5);
    progress.cancel_at = 0;
    EXPECT_EQ(read(bank_a, bank_a + 1023, buffer.data())->status, -20);
    EXPECT_EQ(memory.reads.size(), 1u);

    memory.refuse_from = 0;
    kr_status_record* result = read(bank_a, bank_a + 1023, buffer.data());
    EXPECT_EQ(result->status, -18);
    EXPECT_STREQ(result->message,
                 "Operation Failed. (reading data - security violation in device)");

    memory.reads.clear();
    result = read(bank_a, bank_a + 15, nullptr);
    EXPECT_EQ(result->status, -5);
    EXPECT_EQ(read(bank_a + 16, bank_a + 15, buffer.data())->status, -5);
    EXPECT_TRUE(memory.reads.empty());
}

// The last piece stops at the end of the range, so the end of a memory is read without asking
// for bytes beyond it.
TEST_F(ReadToBuffer, LastPieceStopsAtTheEndOfTheRange) {
    std::vector<uint8_t> buffer(1024, 0xA5);
    ASSERT_EQ(read(bank_a + 0x7FFE0, bank_a + 0x7FFFF, buffer.data())->status, 1);
    EXPECT_EQ(memory.reads, (std::vector<std::string>{r_line(bank_a + 0x7FFE0, 32)}));
    memory.reads.clear();
    ASSERT_EQ(read(bank_a + 0x100, bank_a + 0x100 + 599, buffer.data())->status, 1);
    EXPECT_EQ(memory.reads,
              (std::vector<std::string>{r_line(bank_a + 0x100, 512), r_line(bank_a + 0x300, 88)}));
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 600),
              pattern(bank_a + 0x100, 600));
}

// From the boot ROM on the transfer layer gives blank bytes without asking the device: both
// reads refuse such a range, naming it, before anything is sent or a file is made.
TEST_F(ReadToBuffer, RangesAtOrAboveTheBootRomAreRefused) {
    struct range_case {
        uint32_t start;
        uint32_t end;
        const char* detail;
    };
    const range_case cases[] = {
        {0x1FFF0000, 0x1FFF000F, "0x1FFF0000 to 0x1FFF000F"},
        {0x1FFEFFF0, 0x1FFF000F, "0x1FFF0000 to 0x1FFF000F"},
        {0xFFFFFF00, 0xFFFFFFFF, "0xFFFFFF00 to 0xFFFFFFFF"},
        {0x2007C000, 0x2007C00F, "0x2007C000 to 0x2007C00F"},
    };
    for (const range_case& c : cases) {
        SCOPED_TRACE(c.detail);
        const std::string expected = std::string("Operation Failed. (reading data - ") + c.detail +
                                     " lies at or above the boot ROM at 0x1FFF0000, which is "
                                     "not read)";
        std::vector<uint8_t> buffer(512, 0xA5);
        kr_status_record* result = read(c.start, c.end, buffer.data());
        EXPECT_EQ(result->status, -18);
        EXPECT_EQ(std::string(result->message), expected);
        EXPECT_EQ(buffer, std::vector<uint8_t>(512, 0xA5));
        result = ReadData::read(c.start, c.end);
        EXPECT_EQ(result->status, -18);
        EXPECT_EQ(std::string(result->message), expected);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    EXPECT_TRUE(memory.reads.empty());
}

// LPC546xx: the RAM lies at 0x20000000, above the boot ROM's address, and is read from the
// device like any other RAM.
TEST_F(ReadToBuffer, RamAboveTheBootRomIsRead) {
    use_binary_device(21016); // LPC54608J512
    memory.put(0x20001000, pattern(0x20001000, 32));
    std::vector<uint8_t> buffer(32);
    ASSERT_EQ(read(0x20001000, 0x2000101F, buffer.data())->status, 1);
    EXPECT_EQ(memory.reads, (std::vector<std::string>{r_line(0x20001000, 32)}));
    EXPECT_EQ(buffer, pattern(0x20001000, 32));
}

} // namespace
} // namespace korrin
