// The image pieces of the tool: how bytes given in any order join into segments, and the Intel HEX
// and S-record text written from them reading back to the same bytes where records must split.
#include <gtest/gtest.h>

#include <fstream>

#include "failure.h"
#include "image_file.h"
#include "support/log_reader.h"

namespace korrin_cli {
namespace {

using bytes = std::vector<uint8_t>;

struct piece {
    uint32_t address;
    bytes data;
};

std::vector<std::pair<uint32_t, bytes>> segments_of(const image_data& image) {
    std::vector<std::pair<uint32_t, bytes>> list;
    for (const image_segment& s : image.segments())
        list.emplace_back(s.address, s.bytes);
    return list;
}

TEST(ImageData, PiecesJoinWhereTheyTouchAndMayRepeatOnlyTheSameBytes) {
    struct join_case {
        const char* name;
        std::vector<piece> pieces;
        std::vector<std::pair<uint32_t, bytes>> segments;
        int64_t conflict; // the address add reports for the last piece, -1 when it takes it
    };
    const join_case cases[] = {
        {"appended", {{0x10, {1, 2}}, {0x12, {3}}}, {{0x10, {1, 2, 3}}}, -1},
        {"before, touching", {{0x10, {3}}, {0x0E, {1, 2}}}, {{0x0E, {1, 2, 3}}}, -1},
        {"apart", {{0x20, {2}}, {0x10, {1}}}, {{0x10, {1}}, {0x20, {2}}}, -1},
        {"bridging two",
         {{0x10, {1}}, {0x14, {5}}, {0x11, {2, 3, 4}}},
         {{0x10, {1, 2, 3, 4, 5}}},
         -1},
        {"covering two with their bytes",
         {{0x10, {1}}, {0x13, {4}}, {0x0F, {0, 1, 2, 3, 4, 5}}},
         {{0x0F, {0, 1, 2, 3, 4, 5}}},
         -1},
        {"the same bytes again", {{0x10, {1, 2, 3}}, {0x11, {2}}}, {{0x10, {1, 2, 3}}}, -1},
        {"other bytes", {{0x10, {1, 2, 3}}, {0x0F, {0, 1, 9}}}, {{0x10, {1, 2, 3}}}, 0x11},
        {"other bytes in the second of two",
         {{0x10, {1}}, {0x12, {3, 4}}, {0x10, {1, 2, 3, 5}}},
         {{0x10, {1}}, {0x12, {3, 4}}},
         0x13},
        {"at the top of the address space",
         {{0xFFFFFFFE, {1, 2}}, {0xFFFFFFFC, {7, 8}}},
         {{0xFFFFFFFC, {7, 8, 1, 2}}},
         -1},
    };
    for (const join_case& c : cases) {
        SCOPED_TRACE(c.name);
        image_data image;
        uint32_t conflict = 0;
        bool taken = true;
        for (const piece& p : c.pieces)
            taken = image.add(p.address, p.data.data(), p.data.size(), conflict);
        EXPECT_EQ(taken, c.conflict < 0);
        if (c.conflict >= 0) {
            EXPECT_EQ(conflict, c.conflict);
        }
        EXPECT_EQ(segments_of(image), c.segments);
    }
}

// Segments that cross a 64 KB boundary and the end of a record, written as Intel HEX and as
// S-records, read back to the same segments.
TEST(ImageText, WrittenTextReadsBackToTheSameBytes) {
    image_data image;
    uint32_t conflict = 0;
    bytes long_run(0x10000 + 77);
    for (size_t i = 0; i < long_run.size(); ++i)
        long_run[i] = static_cast<uint8_t>(i * 31 + i / 256);
    ASSERT_TRUE(image.add(0x0000FFF3, long_run.data(), long_run.size(), conflict));
    const bytes tail{0xDE, 0xAD};
    ASSERT_TRUE(image.add(0x1A000000, tail.data(), tail.size(), conflict));

    korrin_test::scratch_dir dir;
    const std::string hex = (dir.path / "image.hex").string();
    std::ofstream(hex) << image_hex_text(image.segments());
    image_data from_hex;
    read_hex_image(hex, from_hex);
    EXPECT_EQ(segments_of(from_hex), segments_of(image));

    // One S-record text per segment, as read writes one range.
    image_data from_srec;
    for (const image_segment& s : image.segments()) {
        const std::string text = srec_text(s.address, s.bytes.data(), s.bytes.size());
        EXPECT_EQ(read_srec_text("read.srec", text, from_srec), text.size());
    }
    EXPECT_EQ(segments_of(from_srec), segments_of(image));
}

// More than 65535 records need the 24-bit count record, which the reader checks.
TEST(ImageText, ALongSrecordTextCountsItsRecordsInAnS6) {
    const bytes data(32 * 0x10001, 0x5A);
    const std::string text = srec_text(0, data.data(), data.size());
    EXPECT_NE(text.find("\nS604010001"), std::string::npos);
    image_data image;
    read_srec_text("long.srec", text, image);
    EXPECT_EQ(image.total_bytes(), data.size());
}

TEST(ImageText, ReadWritesTheFormatItsOutputsNameTells) {
    const std::pair<const char*, image_format> named[] = {
        {"dump.hex", image_format::hex},  {"DUMP.IHEX", image_format::hex},
        {"dump.bin", image_format::bin},  {"dump.srec", image_format::srec},
        {"dump.s19", image_format::srec}, {"dir.d/dump.s37", image_format::srec},
        {"-", image_format::hex},
    };
    for (const auto& [name, format] : named)
        EXPECT_EQ(output_format(name, ""), format) << name;
    EXPECT_EQ(output_format("dump.data", "srec"), image_format::srec);
    for (const char* refused : {"dump", "dump.elf", "dump.hex.tmp"}) {
        SCOPED_TRACE(refused);
        EXPECT_THROW(output_format(refused, ""), failure);
    }
}

} // namespace
} // namespace korrin_cli
