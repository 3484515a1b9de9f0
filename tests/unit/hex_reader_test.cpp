#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "files/hex_reader.h"
#include "files/memory_image.h"
#include "files/ram_image.h"
#include "hex_fixture.h"

namespace korrin {
namespace {

TEST(HexDigits, BothCasesAndAllPositions) {
    EXPECT_EQ(hex_pair_value('0', '0'), 0x00);
    EXPECT_EQ(hex_pair_value('9', 'A'), 0x9A);
    EXPECT_EQ(hex_pair_value('f', 'F'), 0xFF);
    EXPECT_EQ(hex_pair_value('a', 'b'), hex_pair_value('A', 'B'));
    EXPECT_EQ(hex_quad_value('1', 'a', '0', 'F'), 0x1A0F);
}

TEST(HexLineValid, TrimsLineEndsThenChecksTheRecordShape) {
    const struct {
        std::string line;
        bool valid;
        std::string trimmed;
    } cases[] = {
        {":00000001FF", true, ":00000001FF"},
        {":00000001ff\r\n", true, ":00000001ff"},
        {":0100000055AA\x7f\t", true, ":0100000055AA"},
        {":0000001FF", false, ":0000001FF"},           // 10 characters
        {":0100000055A", false, ":0100000055A"},       // even
        {"x0100000055AA", false, "x0100000055AA"},     // no colon
        {":0100000055AG", false, ":0100000055AG"},     // not a digit
        {":01000 0055AA", false, ":01000 0055AA"},     // a space inside
        {":0200000055AA", false, ":0200000055AA"},     // shorter than its byte count says
        {":0100000055AA00", false, ":0100000055AA00"}, // longer than its byte count says
        {"\r\n", false, ""},
    };
    for (const auto& c : cases) {
        std::string_view line = c.line;
        EXPECT_EQ(hex_line_valid(line), c.valid) << c.line;
        EXPECT_EQ(line, c.trimmed) << c.line;
    }
}

// A record with a correct checksum, without a line end.
std::string rec(uint16_t address, const std::vector<uint8_t>& data, uint8_t type = 0) {
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(data.size()),
                                  static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                                  type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (const uint8_t b : bytes) {
        sum = static_cast<uint8_t>(sum + b);
    }
    bytes.push_back(static_cast<uint8_t>(0x100 - sum));
    std::string text = ":";
    char digits[3];
    for (const uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", b);
        text += digits;
    }
    return text;
}

std::string linear(uint16_t upper) {
    return rec(0, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)}, 4);
}
std::string segment(uint16_t value) {
    return rec(0, {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)}, 2);
}

std::vector<uint8_t> counting(uint8_t from, int count) {
    std::vector<uint8_t> data;
    for (int i = 0; i < count; ++i) {
        data.push_back(static_cast<uint8_t>(from + i));
    }
    return data;
}

using stored_bytes = std::map<uint32_t, uint8_t>;

stored_bytes at(uint32_t address, const std::vector<uint8_t>& data) {
    stored_bytes out;
    for (size_t i = 0; i < data.size(); ++i) {
        out[address + static_cast<uint32_t>(i)] = data[i];
    }
    return out;
}

stored_bytes operator+(stored_bytes a, const stored_bytes& b) {
    for (const auto& [address, value] : b) {
        a[address] = value;
    }
    return a;
}

// The flash window is 256 bytes at 0x00010000, the RAM 256 bytes at 0x10000000: a record with
// no extended address lands in neither.
const std::string to_flash = linear(0x0001) + "\n";
const std::string to_ram = linear(0x1000) + "\n";

// text through hex_read_stream, as the library reads a HEX file.
void read_as_file(const std::string& text, flash_image* flash) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fwrite(text.data(), 1, text.size(), file);
    std::rewind(file);
    hex_read_stream(file, flash);
    std::fclose(file);
}

class HexReader : public test::ram_image_test {
protected:
    device_record device = test::small_device(0x10000, 0x100FF, 0x10000000, 0x100000FF);
    flash_image flash;

    void read_both_ways(const std::string& text, const stored_bytes& expected, const char* name) {
        for (const bool from_stream : {false, true}) {
            release_ram_image();
            ASSERT_TRUE(ram_image_acquire(device));
            ASSERT_TRUE(
                flash_image_allocate(flash, flash_window_of(device, device.banks[0]), 0xFF, true));
            if (from_stream) {
                read_as_file(text, &flash);
            } else {
                hex_read_text(text, &flash);
            }
            expect_images(expected, std::string(name) + (from_stream ? " (stream)" : " (text)"));
        }
    }

    // Every byte of both images: the expected ones hold their values, all others are blank, and
    // the used map marks exactly the flash bytes the input supplied.
    void expect_images(const stored_bytes& expected, const std::string& name) {
        const auto bytes = flash_image_bytes(flash);
        const auto used = flash_image_used_map(flash);
        for (uint32_t i = 0; i < bytes.size(); ++i) {
            const auto found = expected.find(flash.first + i);
            const bool supplied = found != expected.end();
            EXPECT_EQ(bytes[i], supplied ? found->second : 0xFF) << name << " flash +" << i;
            EXPECT_EQ(used[i], supplied ? 1 : 0) << name << " used map +" << i;
        }
        const auto ram = ram_image_bytes();
        for (uint32_t i = 0; i < ram.size(); ++i) {
            const auto found = expected.find(device.ram_start + i);
            EXPECT_EQ(ram[i], found != expected.end() ? found->second : 0xFF)
                << name << " ram +" << i;
        }
        for (const auto& [address, value] : expected) {
            const bool in_flash = address - flash.first < bytes.size();
            EXPECT_TRUE(in_flash || ram_image_at(address) != nullptr)
                << name << ": expected address " << std::hex << address << " is in no image";
        }
    }
};

TEST_F(HexReader, PlacesRecordsByAddress) {
    const struct {
        const char* name;
        std::string text;
        stored_bytes expected;
    } cases[] = {
        {"end of file only", ":00000001FF\r\n", {}},
        {"flash and ram",
         to_flash + rec(0x0010, {1, 2, 3}) + "\n" + to_ram + rec(0x0020, {4, 5}) +
             "\n:00000001FF\n",
         at(0x10010, {1, 2, 3}) + at(0x10000020, {4, 5})},
        {"lower-case digits", to_flash + ":02001000abcd21\n", at(0x10010, {0xAB, 0xCD})},
        {"wrong checksum is not checked", to_flash + ":0200100012340A\n",
         at(0x10010, {0x12, 0x34})},
        {"records after end of file", to_flash + ":00000001FF\n" + rec(0x0000, {9}) + "\n",
         at(0x10000, {9})},
        {"later record overwrites",
         to_flash + rec(0x0000, {1, 2, 3}) + "\n" + rec(0x0001, {7}) + "\n",
         at(0x10000, {1, 7, 3})},
        {"record filling the window to its last byte",
         to_flash + rec(0x00F0, counting(0, 16)) + "\n", at(0x100F0, counting(0, 16))},
        {"record running past the window is dropped whole",
         to_flash + rec(0x00F0, counting(0, 17)) + "\n",
         {}},
        {"record starting below the window, not in ram",
         rec(0xFFF8, counting(0, 16)) + "\n" + to_flash + rec(0x0000, {5}), at(0x10000, {5})},
        {"ram record crossing the ram's end is dropped",
         to_ram + rec(0x00FC, counting(0, 8)) + "\n" + rec(0x00F8, counting(0, 8)) + "\n",
         at(0x100000F8, counting(0, 8))},
        {"data outside both images",
         rec(0x0000, {1}) + "\n" + linear(0x2000) + "\n" + rec(0, {1}),
         {}},
        {"94 data bytes is the longest record read", to_flash + rec(0x0000, counting(0, 94)) + "\n",
         at(0x10000, counting(0, 94))},
        {"95 data bytes never complete, the next record is read",
         to_flash + rec(0x0000, counting(0, 95)) + "\n" + rec(0x0080, {1}) + "\n",
         at(0x10080, {1})},
        {"type 04 sets bits 31..16", linear(0x1000) + "\n" + rec(0x0010, {1}), at(0x10000010, {1})},
        {"type 02 sets a paragraph", segment(0x1000) + "\n" + rec(0x0010, {1}),
         at(0x00010010, {1})},
        {"the later base wins (02)", linear(0x1000) + segment(0x1000) + rec(0x0010, {1}),
         at(0x00010010, {1})},
        {"the later base wins (04)", segment(0x1000) + linear(0x1000) + rec(0x0010, {1}),
         at(0x10000010, {1})},
        {"start address records are ignored",
         to_flash + ":0400000300001000E9\n:04000005000100C136\n" + rec(0x0000, {2}),
         at(0x10000, {2})},
        {"line ends of any kind and none",
         to_flash + rec(0x0000, {1}) + "\r" + rec(0x0001, {2}) + "\r\n\r\n" + rec(0x0002, {3}) +
             rec(0x0003, {4}) + "\n\n",
         at(0x10000, {1, 2, 3, 4})},
        {"text between records",
         "; comment\n" + to_flash + "junk" + rec(0x0000, {1}) + " more junk\n", at(0x10000, {1})},
        {"record without a colon", to_flash + rec(0x0000, {1}).substr(1) + "\n", {}},
        {"record shorter than declared is lost, the next one read",
         to_flash + ":02000000AA\n" + rec(0x0004, {4}) + "\n", at(0x10004, {4})},
        {"last record without a line end", to_flash + rec(0x0000, {1, 2}), at(0x10000, {1, 2})},
        {"last record cut short",
         to_flash + rec(0x0000, {1}) + "\n" + rec(0x0004, {1, 2}).substr(0, 14), at(0x10000, {1})},
        {"record padded to its length with line ends",
         to_flash + ":02001000AA\r\n\r\n" + ":00000001FF",
         {}},
        {"extended address record without its value", to_flash + ":00000004FC\n" + rec(0x0010, {1}),
         at(0x10010, {1})},
        {"more than 200 characters without a colon",
         to_flash + std::string(450, '0') + rec(0x0000, {1}), at(0x10000, {1})},
    };
    for (const auto& c : cases) {
        read_both_ways(c.text, c.expected, c.name);
    }
}

TEST_F(HexReader, BootRomInsideTheBankIsKeptOutOfTheImage) {
    device = test::small_device(0x0, 0x3FFF, 0x10000000, 0x100000FF, 0x3E00);
    const std::string text = rec(0x3DF0, counting(0x10, 16)) + "\n" + rec(0x3E00, {1, 2, 3, 4}) +
                             "\n" + rec(0x3DFC, counting(0, 8)) + "\n" + rec(0x3FF0, {9}) + "\n";
    read_both_ways(text, at(0x3DF0, counting(0x10, 16)), "boot rom at 0x3E00");
    EXPECT_EQ(flash.length, 0x3E00u);
}

TEST_F(HexReader, TextEndsAtItsFirstNul) {
    ASSERT_TRUE(ram_image_acquire(device));
    ASSERT_TRUE(flash_image_allocate(flash, flash_window_of(device, device.banks[0]), 0xFF, true));
    const std::string text =
        to_flash + rec(0x0000, {1}) + "\n" + std::string(1, '\0') + rec(0x0001, {2});
    hex_read_text(text, &flash);
    expect_images(at(0x10000, {1}), "nul");
}

TEST_F(HexReader, WithoutFlashImageOnlyRamIsFilled) {
    // No flash image: records at flash addresses are simply not stored; RAM still is.
    ASSERT_TRUE(ram_image_acquire(device));
    hex_read_text(to_flash + rec(0x0000, {1}) + "\n" + to_ram + rec(0x0000, {2}), nullptr);
    EXPECT_EQ(*ram_image_at(0x10000000), 2);
    EXPECT_EQ(*ram_image_at(0x10000001), 0xFF);

    // No RAM image either: nothing is stored and nothing breaks.
    release_ram_image();
    hex_read_text(to_ram + rec(0x0000, {2}), nullptr);
    EXPECT_TRUE(ram_image_bytes().empty());
}

// A file is read in blocks; records of every length straddle their boundaries, all digits of
// every value and both cases among them.
TEST(HexReadStream, RecordsAcrossBlockBoundariesReadWhole) {
    std::vector<uint8_t> image(0x4000);
    std::string text;
    uint16_t address = 0;
    for (int count = 1; address + count <= static_cast<int>(image.size()); count = count % 37 + 1) {
        std::vector<uint8_t> data;
        for (int i = 0; i < count; ++i) {
            data.push_back(static_cast<uint8_t>(address * 7 + i * 13));
        }
        std::copy(data.begin(), data.end(), image.begin() + address);
        std::string line = rec(address, data);
        if (count % 2 == 0) {
            for (char& c : line) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
        }
        text += line + (count % 3 == 0 ? "\n" : "\r\n");
        address = static_cast<uint16_t>(address + count);
    }
    ASSERT_GT(text.size(), 40000u);

    flash_image flash;
    ASSERT_TRUE(flash_image_allocate(flash, {0, static_cast<uint32_t>(image.size())}, 0xFF, true));
    read_as_file(text, &flash);

    const auto bytes = flash_image_bytes(flash);
    const auto used = flash_image_used_map(flash);
    for (uint32_t i = 0; i < bytes.size(); ++i) {
        const bool supplied = i < address;
        ASSERT_EQ(bytes[i], supplied ? image[i] : 0xFF) << "flash +" << i;
        ASSERT_EQ(used[i], supplied ? 1 : 0) << "used map +" << i;
    }
}

TEST(HexScan, ReportsEveryDataRecordWithItsAbsoluteAddress) {
    // The scanner also serves erasing by file, which looks at zero-length data records too.
    hex_scanner scanner;
    scanned_data_record record{};
    std::vector<std::pair<uint32_t, int>> found;
    const std::string text =
        linear(0x1A00) + "\n" + rec(0x0100, {}) + "\n" + rec(0xFFFF, {1, 2}) + "\n";
    for (const char c : text) {
        if (hex_scan(scanner, c, record)) {
            found.emplace_back(record.first, record.count);
        }
    }
    EXPECT_EQ(found, (std::vector<std::pair<uint32_t, int>>{{0x1A000100, 0}, {0x1A00FFFF, 2}}));
    EXPECT_EQ(hex_record_byte(record, 1), 2);
}

} // namespace
} // namespace korrin
