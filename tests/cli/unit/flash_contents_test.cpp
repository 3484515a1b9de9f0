// What the tool expects programming to leave in flash, by the library's rules: the valid-code
// checksum word (inserted, kept, or left out where the vector table holds no code), the fill
// and the sector adjusters, and the HEX text a retry programs again.
#include <gtest/gtest.h>

#include <fstream>
#include <numeric>

#include "flash_contents.h"
#include "hex_ranges.h"
#include "support/hex_text.h"
#include "support/log_reader.h"

namespace korrin_cli {
namespace {

uint32_t word_at(std::span<const uint8_t> bytes, size_t at) {
    return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
           uint32_t{bytes[at + 3]} << 24;
}

uint32_t vector_sum(std::span<const uint8_t> bytes) {
    uint32_t sum = 0;
    for (size_t at = 0; at < 32; at += 4)
        sum += word_at(bytes, at);
    return sum;
}

TEST(FlashContents, TheChecksumWordIsInsertedOnlyWhereProgrammingInsertsIt) {
    struct checksum_case {
        const char* what;
        const char* part;
        korrin_test::memory_bytes image;
        int fill;
        bool sums_to_zero; // the first eight words sum to 0 afterwards
        uint32_t word;     // else the word at 0x1C
    };
    korrin_test::memory_bytes code, own_word, above, filled;
    korrin_test::put_bytes(code, 0, {0x00, 0x10, 0x00, 0x10, 0x99, 0x01, 0x00, 0x00});
    own_word = code;
    korrin_test::put_bytes(own_word, 0x1C, {0x78, 0x56, 0x34, 0x12});
    korrin_test::put_bytes(above, 0x1C, {0x78, 0x56, 0x34, 0x12, 0xAA});
    korrin_test::put_bytes(filled, 0x200, {0x01});
    const checksum_case cases[] = {
        {"code in the vector table", "LPC1768", code, -1, true, 0},
        {"the image's own word is replaced", "LPC1768", own_word, -1, true, 0},
        {"nothing before the word: left as it is", "LPC1768", above, -1, false, 0x12345678},
        {"only fill before the word: no code, no checksum", "LPC1768", filled, 0x5A, false,
         0x5A5A5A5A},
        {"a part that keeps the image's word", "LPC1857", own_word, -1, false, 0x12345678},
        {"that part without a word of the image's", "LPC1857", code, -1, true, 0},
    };
    korrin_test::scratch_dir dir;
    for (const checksum_case& c : cases) {
        SCOPED_TRACE(c.what);
        const device_entry* device = find_device(c.part);
        ASSERT_NE(device, nullptr);
        korrin_test::memory_bytes at_bank; // the cases are written from the bank's start
        for (const auto& [offset, byte] : c.image)
            at_bank[device->bank[0].start + offset] = byte;
        const std::string path = (dir.path / "image.hex").string();
        std::ofstream(path) << korrin_test::intel_hex(at_bank);
        const flash_contents contents(*device, 0, {path, {}, c.fill, false});
        const auto table = contents.flash(contents.window_start(), contents.window_start() + 31);
        if (c.sums_to_zero)
            EXPECT_EQ(vector_sum(table), 0u);
        else
            EXPECT_EQ(word_at(table, 0x1C), c.word);
    }
}

TEST(FlashContents, AdjustersMakeEverySectorWithDataSumTo0xAB) {
    korrin_test::scratch_dir dir;
    const std::string path = (dir.path / "image.hex").string();
    korrin_test::memory_bytes image;
    korrin_test::put_bytes(image, 0x1010, {0x12, 0x34, 0x56});
    std::ofstream(path) << korrin_test::intel_hex(image);
    const device_entry& device = *find_device("LPC1768");
    const flash_contents contents(device, 0, {path, {}, -1, true});
    const auto sector1 = contents.flash(0x1000, 0x1FFF); // 4 KB sectors at the start
    EXPECT_EQ(std::accumulate(sector1.begin(), sector1.end(), 0u) & 0xFF, 0xABu);
    EXPECT_FALSE(contents.holds_data(0x2000, 0x2FFF)) << "a sector without data gets none";
    EXPECT_FALSE(contents.holds_data(0, 0xFFF));
}

TEST(FlashContents, TheHexTextOfSectorsHoldsExactlyTheirBytesAndTheRam) {
    korrin_test::scratch_dir dir;
    const std::string path = (dir.path / "image.hex").string();
    korrin_test::memory_bytes image;
    for (uint32_t a = 0; a < 0x3000; ++a)
        image[a] = static_cast<uint8_t>(a % 251 == 0 ? 0xFF : a * 7);
    korrin_test::put_bytes(image, 0x10000102, {0xC0, 0xFF, 0xEE});
    std::ofstream(path) << korrin_test::intel_hex(image);
    const device_entry& device = *find_device("LPC1768");
    const flash_contents contents(device, 0, {path, {}, -1, false});
    EXPECT_EQ(contents.ram_first(), 0x10000100u); // word-aligned
    ASSERT_EQ(contents.ram().size(), 8u);

    const std::string redo = (dir.path / "redo.hex").string();
    std::ofstream(redo) << contents.hex_text({{1, 0x1000, 0x1FFF}}, true);
    korrin_test::memory_bytes read;
    for_each_hex_data(redo, [&](uint32_t first, std::span<const uint8_t> data) {
        for (size_t i = 0; i < data.size(); ++i)
            read[first + static_cast<uint32_t>(i)] = data[i];
    });
    for (uint32_t a = 0x1000; a < 0x2000; ++a)
        EXPECT_EQ(read.count(a) ? read[a] : 0xFF, image[a]) << a;
    EXPECT_EQ(read.lower_bound(0x2000), read.lower_bound(0x10000000)) << "only sector 1";
    EXPECT_EQ(read.at(0x10000100), 0xFF);
    EXPECT_EQ(read.at(0x10000104), 0xEE);
}

} // namespace
} // namespace korrin_cli
