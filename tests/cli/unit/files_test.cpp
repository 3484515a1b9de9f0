// The file pieces of the tool: HEX address ranges, the erase-by-file text built from them, and
// the log decoding.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <fstream>

#include "failure.h"
#include "hex_ranges.h"
#include "log_text.h"
#include "support/hex_text.h"
#include "support/log_reader.h"

namespace korrin_cli {

bool operator==(const address_range& a, const address_range& b) {
    return a.first == b.first && a.last == b.last;
}

namespace {

std::vector<address_range> ranges_of_text(const std::string& text) {
    korrin_test::scratch_dir dir;
    const std::string path = (dir.path / "f.hex").string();
    std::ofstream(path) << text;
    return hex_file_ranges(path);
}

TEST(Ranges, TouchingAndOverlappingRangesMerge) {
    std::vector<address_range> r;
    add_range(r, {0x100, 0x1FF});
    add_range(r, {0x400, 0x4FF});
    add_range(r, {0x200, 0x2FF}); // touches the first
    add_range(r, {0x2F0, 0x3FF}); // overlaps, and touches the second
    add_range(r, {0x1000, 0x1000});
    EXPECT_EQ(r, (std::vector<address_range>{{0x100, 0x4FF}, {0x1000, 0x1000}}));
}

TEST(Ranges, DataRecordsWithTheirExtendedAddresses) {
    korrin_test::memory_bytes memory;
    korrin_test::put_bytes(memory, 0x1FFF8, std::vector<uint8_t>(16, 0x11)); // crosses 64 KB
    korrin_test::put_bytes(memory, 0x10000000, {1, 2, 3, 4});
    std::string text = korrin_test::intel_hex(memory);
    // Start address records and whatever follows the end-of-file record add nothing.
    text.insert(0, ":0400000300001000E9\r\n");
    text += ":0400000012345678E2\nnot a record\n";
    EXPECT_EQ(ranges_of_text(text),
              (std::vector<address_range>{{0x1FFF8, 0x20007}, {0x10000000, 0x10000003}}));
}

// Past offset 0xFFFF a record runs on under a linear address, or none, and up to it under a
// segment address: only a record that would wrap its segment is refused (above).
TEST(Ranges, RecordsRunOnPastOffsetFFFFUnlessTheyWouldWrapASegment) {
    const std::string crossing = korrin_test::hex_record(0, 0xFFF8, std::vector<uint8_t>(16, 7));
    const std::string to_end = korrin_test::hex_record(0, 0xFFF0, std::vector<uint8_t>(16, 7));
    const std::string eof = ":00000001FF\n";
    const struct {
        const char* name;
        std::string text;
        address_range range;
    } cases[] = {
        {"under type 04", ":020000040001F9\n" + crossing + eof, {0x1FFF8, 0x20007}},
        {"with no extended address", crossing + eof, {0xFFF8, 0x10007}},
        {"type 04 after type 02",
         ":020000020800F4\n:020000040000FA\n" + crossing + eof,
         {0xFFF8, 0x10007}},
        {"to the segment's end under type 02",
         ":020000020800F4\n" + to_end + eof,
         {0x17FF0, 0x17FFF}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ranges_of_text(c.text), std::vector<address_range>{c.range}) << c.name;
}

// A file that the library would refuse is refused here first, by name, line and fault, as a
// usage failure; blanks and line ends of every kind are not faults.
TEST(Ranges, AFileThatIsNotSoundIntelHexIsRefusedByNameAndLine) {
    korrin_test::scratch_dir dir;
    const std::string eof = ":00000001FF\n";
    const std::string record = ":0410000001020304E2";
    const std::string longest = korrin_test::hex_record(0, 0, std::vector<uint8_t>(255, 0x42));
    struct refusal {
        const char* name;
        std::string text;
        std::string says; // after the file's name in quotes
    };
    const refusal cases[] = {
        {"empty", "", "is empty"},
        {"ELF",
         std::string("\x7f"
                     "ELF\x01\x01\x01\0\0",
                     9) +
             ":",
         "looks like an ELF file, not Intel HEX"},
        {"S-record", "S00600004844521B\nS1130000285F245F2212226A000424290008237C2A\n",
         "looks like a Motorola S-record file, not Intel HEX"},
        {"binary", std::string("\x12\x00\xFF\x80", 4), "looks like a binary file, not Intel HEX"},
        {"NUL bytes", std::string(100000, '\0'), "looks like a binary file, not Intel HEX"},
        {"wrong checksum", record + "\n:0420000001020304D3\n" + eof,
         "is not valid Intel HEX: line 2: checksum D3, the record's bytes need D2"},
        {"odd length", record + "0\n" + eof,
         "is not valid Intel HEX: line 1: an odd number of hex digits"},
        {"not a digit", "\n\r\n:04100000010203G4E2\n" + eof,
         "is not valid Intel HEX: line 3: 'G' at column 16 is not a hex digit"},
        {"byte count", ":0510000001020304E2\n" + eof,
         "is not valid Intel HEX: line 1: byte count 05, but 4 data bytes"},
        {"no end-of-file record", record + "\r\n\r\n",
         "is not valid Intel HEX: no end-of-file record after line 1"},
        {"unknown type", ":00000006FA\n" + eof,
         "is not valid Intel HEX: line 1: unknown record type 06"},
        {"type length", ":0100000401FA\n" + eof,
         "is not valid Intel HEX: line 1: 1 data byte where its record type takes 2"},
        {"longer than any record", ":" + std::string(5000000, '0') + "\n" + eof,
         "is not valid Intel HEX: line 1: longer than the longest record (521 characters)"},
        {"a comment", record + "\n; made by hand\n" + eof,
         "is not valid Intel HEX: line 2: does not start with ':'"},
        {"a record wrapping its extended segment",
         ":020000020800F4\n" + korrin_test::hex_record(0, 0xFFF8, std::vector<uint8_t>(16, 7)) +
             eof,
         "is not valid Intel HEX: line 2: 16 data bytes from offset FFF8 run past the end of "
         "their 64 KB segment, where readers differ on whether they wrap"},
        {"blank lines only", "\n\n  \r\n", "is not valid Intel HEX: no records"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir.path / "f.hex").string();
        std::ofstream(path, std::ios::binary) << c.text;
        try {
            hex_file_ranges(path);
            ADD_FAILURE() << "not refused";
        } catch (const failure& f) {
            EXPECT_EQ(f.exit_code, exit_usage);
            EXPECT_EQ(f.what(), "\"" + path + "\" " + c.says);
        }
    }
    EXPECT_THROW(check_hex_file(dir.path.string()), failure);
    EXPECT_EQ(ranges_of_text("\n" + record + " \t\r" + longest + "\r\n\r\n" + eof),
              (std::vector<address_range>{{0, 254}, {0x1000, 0x1003}}));
}

TEST(Ranges, TheEraseTextTouchesEverySectorOfEveryRange) {
    // 1 KB sectors are the smallest: every 1 KB of a range must hold a record of the text, and
    // no record may lie outside the ranges.
    const std::vector<address_range> ranges{{0x3F0, 0x1C10}, {0x1FFFF, 0x20000}};
    const std::vector<address_range> touched = ranges_of_text(ranges_as_hex(ranges));
    auto covered = [&](uint32_t a) {
        for (const address_range& t : touched) {
            if (a >= t.first && a <= t.last)
                return true;
        }
        return false;
    };
    for (const address_range& t : touched) {
        bool inside = false;
        for (const address_range& r : ranges)
            inside = inside || (t.first >= r.first && t.last <= r.last);
        EXPECT_TRUE(inside) << std::hex << t.first;
    }
    for (const address_range& r : ranges) {
        for (uint32_t kb = r.first / 1024; kb <= r.last / 1024; ++kb) {
            bool any = false;
            for (uint32_t a = std::max(r.first, kb * 1024); a <= std::min(r.last, kb * 1024 + 1023);
                 ++a)
                any = any || covered(a);
            EXPECT_TRUE(any) << "1 KB block " << kb;
        }
    }
}

// A big file without line ends is refused without being held in memory: the tool reads no more
// than a record's line of it.
TEST(Ranges, AFileWithoutLineEndsIsRefusedInBoundedMemory) {
    korrin_test::scratch_dir dir;
    const size_t chunk = 1 << 20;
    for (const char fill : {'\0', '0'}) {
        SCOPED_TRACE(static_cast<int>(fill));
        const std::string path = (dir.path / "big.hex").string();
        {
            std::ofstream file(path, std::ios::binary);
            file << ':';
            const std::string piece(chunk, fill);
            for (int i = 0; i < 64; ++i)
                file << piece;
        }
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        EXPECT_THROW(hex_file_ranges(path), failure);
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        // ru_maxrss is the peak in kilobytes: a 64 MB line held whole would raise it by as much.
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024);
    }
}

TEST(Log, DecodingUndoesTheScramblingOfEveryByte) {
    std::string plain, stored;
    for (int b = 0; b < 256; ++b) {
        plain += static_cast<char>(b);
        stored += static_cast<char>((167 * b + 0x5A) & 0xFF);
    }
    EXPECT_EQ(decode_log(stored), plain);
}

TEST(Log, OnlyTextThatBeginsWithAnEntryPrefixReadsAsALog) {
    const struct {
        std::string text;
        bool log;
    } cases[] = {
        {"debug> kr_connect started\n", true},
        {"tx> J\\0d\n", true},
        {"rx> Synchronized\\0d\\0a\n", true},
        {"debug> no line feed yet", true},
        {"debug>", false}, // cut inside the prefix
        {"Debug> kr_connect started\n", false},
        {" tx> J\n", false},
        {":10000000FFFFFFFF\n", false},
        {std::string("\0\0\0\0", 4), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reads_as_log(c.text), c.log) << c.text;
}

} // namespace
} // namespace korrin_cli
