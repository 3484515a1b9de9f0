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
#include "frame/session.h"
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

std::string lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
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

const std::string eof = ":00000001FF\n";

// text through hex_read_stream, as the library reads a HEX file.
hex_problem read_as_file(const std::string& text, flash_image* flash) {
    std::FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    if (file == nullptr) {
        return {};
    }
    std::fwrite(text.data(), 1, text.size(), file);
    std::rewind(file);
    const hex_problem problem = hex_read_stream(korrin::library_session().ram, file, flash);
    std::fclose(file);
    return problem;
}

std::string detail_of(const hex_problem& problem) {
    char detail[hex_detail_size];
    hex_problem_detail(problem, "Invalid Hex file", "Reselect the Hex file.", detail);
    return detail;
}

class HexReader : public test::ram_image_test {
protected:
    device_record device = test::small_device(0x10000, 0x100FF, 0x10000000, 0x100000FF);
    flash_image flash;

    // The input's fault as both readers see it, which must be the same.
    hex_problem read_both_ways(const std::string& text, const std::string& name,
                               const stored_bytes* expected = nullptr) {
        hex_problem problems[2];
        for (const bool from_stream : {false, true}) {
            korrin::release_ram_image(korrin::library_session().ram);
            EXPECT_TRUE(ram_image_acquire(korrin::library_session().ram, device));
            EXPECT_TRUE(
                flash_image_allocate(flash, flash_window_of(device, device.banks[0]), 0xFF, true));
            problems[from_stream] =
                from_stream ? read_as_file(text, &flash)
                            : hex_read_text(korrin::library_session().ram, text, &flash);
            if (expected != nullptr) {
                expect_images(*expected, name + (from_stream ? " (stream)" : " (text)"));
            }
        }
        EXPECT_EQ(detail_of(problems[0]), detail_of(problems[1])) << name;
        return problems[1];
    }

    void read_sound(const std::string& text, const stored_bytes& expected, const char* name) {
        const hex_problem problem = read_both_ways(text, name, &expected);
        EXPECT_EQ(problem.fault, hex_fault::none) << name << ": " << detail_of(problem);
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
        const auto ram = korrin::ram_image_bytes(korrin::library_session().ram);
        for (uint32_t i = 0; i < ram.size(); ++i) {
            const auto found = expected.find(device.ram_start + i);
            EXPECT_EQ(ram[i], found != expected.end() ? found->second : 0xFF)
                << name << " ram +" << i;
        }
        for (const auto& [address, value] : expected) {
            const bool in_flash = address - flash.first < bytes.size();
            EXPECT_TRUE(in_flash || ram_image_at(korrin::library_session().ram, address) != nullptr)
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
        {"lower-case digits", to_flash + lower(rec(0x0010, {0xAB, 0xCD})) + "\n" + eof,
         at(0x10010, {0xAB, 0xCD})},
        {"nothing after the end-of-file record is read",
         to_flash + rec(0x0000, {8}) + "\n" + eof + rec(0x0001, {9}) + "\n" +
             ":0200100012340A\nnot a record\n",
         at(0x10000, {8})},
        {"later record overwrites",
         to_flash + rec(0x0000, {1, 2, 3}) + "\n" + rec(0x0001, {7}) + "\n" + eof,
         at(0x10000, {1, 7, 3})},
        {"record filling the window to its last byte",
         to_flash + rec(0x00F0, counting(0, 16)) + "\n" + eof, at(0x100F0, counting(0, 16))},
        {"record running past the window is dropped whole",
         to_flash + rec(0x00F0, counting(0, 17)) + "\n" + eof,
         {}},
        {"record starting below the window, not in ram",
         rec(0xFFF8, counting(0, 16)) + "\n" + to_flash + rec(0x0000, {5}) + "\n" + eof,
         at(0x10000, {5})},
        {"ram record crossing the ram's end is dropped",
         to_ram + rec(0x00FC, counting(0, 8)) + "\n" + rec(0x00F8, counting(0, 8)) + "\n" + eof,
         at(0x100000F8, counting(0, 8))},
        {"data outside both images",
         rec(0x0000, {1}) + "\n" + linear(0x2000) + "\n" + rec(0, {1}) + "\n" + eof,
         {}},
        {"200 data bytes", to_flash + rec(0x0000, counting(0, 200)) + "\n" + eof,
         at(0x10000, counting(0, 200))},
        {"255 data bytes is the longest record",
         to_flash + rec(0x0001, counting(7, 255)) + "\n" + eof, at(0x10001, counting(7, 255))},
        {"type 04 sets bits 31..16", linear(0x1000) + "\n" + rec(0x0010, {1}) + "\n" + eof,
         at(0x10000010, {1})},
        {"type 02 sets a paragraph", segment(0x1000) + "\n" + rec(0x0010, {1}) + "\n" + eof,
         at(0x00010010, {1})},
        {"the later base wins (02)",
         linear(0x1000) + "\n" + segment(0x1000) + "\n" + rec(0x0010, {1}) + "\n" + eof,
         at(0x00010010, {1})},
        {"the later base wins (04)",
         segment(0x1000) + "\n" + linear(0x1000) + "\n" + rec(0x0010, {1}) + "\n" + eof,
         at(0x10000010, {1})},
        {"start address records are ignored",
         to_flash + rec(0, {0, 0, 0x10, 0}, 3) + "\n" + rec(0, {0, 1, 0, 0xC1}, 5) + "\n" +
             rec(0x0000, {2}) + "\n" + eof,
         at(0x10000, {2})},
        {"line ends of any kind, blank lines, blanks after a record",
         to_flash + rec(0x0000, {1}) + "\r" + rec(0x0001, {2}) + "\r\n\r\n" + rec(0x0002, {3}) +
             " \t\n\n   \n" + rec(0x0003, {4}) + "\n" + ":00000001FF",
         at(0x10000, {1, 2, 3, 4})},
        {"blanks after the longest record", to_flash + rec(0, counting(0, 255)) + "    \n" + eof,
         at(0x10000, counting(0, 255))},
    };
    for (const auto& c : cases) {
        read_sound(c.text, c.expected, c.name);
    }
}

// Every fault refuses the input, named by its line; both readers find the same one.
TEST_F(HexReader, RefusesAMalformedInputAtItsFirstFault) {
    const struct {
        const char* name;
        std::string text;
        std::string detail;
    } cases[] = {
        {"wrong checksum", to_flash + ":0200100012340A\n" + eof,
         "Invalid Hex file: line 2: checksum 0A, the record's bytes need A8."},
        {"an odd number of digits", to_flash + ":0100000055A\n" + eof,
         "Invalid Hex file: line 2: an odd number of hex digits."},
        {"not a digit", ":0100000055AG\n" + eof,
         "Invalid Hex file: line 1: 'G' at column 13 is not a hex digit."},
        {"a blank inside", ":01000 0055AA\n" + eof,
         "Invalid Hex file: line 1: character 0x20 at column 7 is not a hex digit."},
        {"a control character inside",
         "\n:0100\x7f"
         "0055AA\n" +
             eof,
         "Invalid Hex file: line 2: character 0x7F at column 6 is not a hex digit."},
        {"two records on one line", rec(0, {1}) + rec(1, {2}) + "\n" + eof,
         "Invalid Hex file: line 1: ':' at column 14 is not a hex digit."},
        {"byte count larger than the record", ":0200000055AA\n" + eof,
         "Invalid Hex file: line 1: byte count 02, but 1 data byte."},
        {"byte count smaller than the record", ":0100000055AA00\n" + eof,
         "Invalid Hex file: line 1: byte count 01, but 2 data bytes."},
        {"record padded out with line ends", to_flash + ":02001000AA\r\n\r\n" + eof,
         "Invalid Hex file: line 2: byte count 02, but 0 data bytes."},
        {"too short", ":0000001F\n", "Invalid Hex file: line 1: too short for a record."},
        {"no end-of-file record", to_flash + rec(0x0000, {1}) + "\n\n",
         "Invalid Hex file: no end-of-file record after line 2."},
        {"cut short by the end of the input", to_flash + rec(0x0000, counting(0, 16)).substr(0, 21),
         "Invalid Hex file: line 2: byte count 10, but 5 data bytes."},
        {"unknown record type", to_flash + rec(0, {}, 0x06) + "\n" + eof,
         "Invalid Hex file: line 2: unknown record type 06."},
        {"extended address record without its value", to_flash + ":00000004FC\n" + eof,
         "Invalid Hex file: line 2: 0 data bytes where its record type takes 2."},
        {"end-of-file record with data", rec(0, {1}, 1) + "\n",
         "Invalid Hex file: line 1: 1 data byte where its record type takes 0."},
        {"start address record of the wrong length", rec(0, {1, 2}, 5) + "\n" + eof,
         "Invalid Hex file: line 1: 2 data bytes where its record type takes 4."},
        {"longer than the longest record", ":" + std::string(600, '0') + "\n" + eof,
         "Invalid Hex file: line 1: longer than the longest record (521 characters)."},
        {"256 data bytes", to_flash + rec(0, counting(0, 255)) + "00\n" + eof,
         "Invalid Hex file: line 2: longer than the longest record (521 characters)."},
        {"text between records", to_flash + "; comment\n" + eof,
         "Invalid Hex file: line 2: does not start with ':'."},
        {"a record without its colon", rec(0x0000, {1}).substr(1) + "\n" + eof,
         "Invalid Hex file: line 1: does not start with ':'."},
        {"blanks before a record", "\n\n  " + eof,
         "Invalid Hex file: line 3: does not start with ':'."},
        {"a record wrapping its extended segment",
         segment(0x0800) + "\n" + rec(0xFFF8, counting(0, 16)) + "\n" + eof,
         "Invalid Hex file: line 2: 16 data bytes from offset FFF8 run past the end of their "
         "64 KB segment, where readers differ on whether they wrap."},
        {"a record wrapping segment 0", segment(0) + "\n" + rec(0xFFFF, {1, 2}) + "\n" + eof,
         "Invalid Hex file: line 2: 2 data bytes from offset FFFF run past the end of their 64 KB "
         "segment, where readers differ on whether they wrap."},
        {"empty", "", "Invalid Hex file: no records."},
        {"blank lines only", "\r\n\n \t\n", "Invalid Hex file: no records."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail_of(read_both_ways(c.text, c.name)), c.detail) << c.name;
    }
}

// Only under an extended segment address does a record that runs past offset 0xFFFF mean two
// things (the format wraps it, most readers do not): a linear address, or none, runs on.
TEST_F(HexReader, RecordsRunPastOffsetFFFFOnlyUnderALinearAddress) {
    device = test::small_device(0xFF00, 0x100FF, 0x10000000, 0x100000FF);
    const struct {
        const char* name;
        std::string text;
        stored_bytes expected;
    } cases[] = {
        {"under type 04", linear(0) + "\n" + rec(0xFFF8, counting(0, 16)) + "\n" + eof,
         at(0xFFF8, counting(0, 16))},
        {"with no extended address", rec(0xFFF8, counting(0, 16)) + "\n" + eof,
         at(0xFFF8, counting(0, 16))},
        {"type 04 after type 02",
         segment(0x0800) + "\n" + linear(0) + "\n" + rec(0xFFF8, counting(0, 16)) + "\n" + eof,
         at(0xFFF8, counting(0, 16))},
        {"up to the segment's last byte under type 02",
         segment(0) + "\n" + rec(0xFFF0, counting(0, 16)) + "\n" + eof,
         at(0xFFF0, counting(0, 16))},
    };
    for (const auto& c : cases) {
        read_sound(c.text, c.expected, c.name);
    }
}

TEST_F(HexReader, BootRomInsideTheBankIsKeptOutOfTheImage) {
    device = test::small_device(0x0, 0x3FFF, 0x10000000, 0x100000FF, 0x3E00);
    const std::string text = rec(0x3DF0, counting(0x10, 16)) + "\n" + rec(0x3E00, {1, 2, 3, 4}) +
                             "\n" + rec(0x3DFC, counting(0, 8)) + "\n" + rec(0x3FF0, {9}) + "\n" +
                             eof;
    read_sound(text, at(0x3DF0, counting(0x10, 16)), "boot rom at 0x3E00");
    EXPECT_EQ(flash.length, 0x3E00u);
}

TEST_F(HexReader, TextEndsAtItsFirstNul) {
    ASSERT_TRUE(ram_image_acquire(korrin::library_session().ram, device));
    ASSERT_TRUE(flash_image_allocate(flash, flash_window_of(device, device.banks[0]), 0xFF, true));
    const std::string nul(1, '\0');
    EXPECT_EQ(hex_read_text(korrin::library_session().ram,
                            to_flash + rec(0x0000, {1}) + "\n" + eof + nul + "junk", &flash)
                  .fault,
              hex_fault::none);
    expect_images(at(0x10000, {1}), "nul");
    // The end-of-file record after the NUL is not seen.
    EXPECT_EQ(hex_read_text(korrin::library_session().ram,
                            to_flash + rec(0x0000, {1}) + "\n" + nul + eof, &flash)
                  .fault,
              hex_fault::no_end_record);
}

// A file of NUL bytes (or any other file that is not Intel HEX) is refused at its first line,
// and the reader stops there rather than read it to its end.
TEST_F(HexReader, AStreamIsReadNoFurtherThanItsFault) {
    const std::string text(1 << 20, '\0');
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fwrite(text.data(), 1, text.size(), file);
    std::rewind(file);
    ASSERT_TRUE(ram_image_acquire(korrin::library_session().ram, device));
    const hex_problem problem = hex_read_stream(korrin::library_session().ram, file, nullptr);
    EXPECT_EQ(detail_of(problem), "Invalid Hex file: line 1: does not start with ':'.");
    EXPECT_LT(std::ftell(file), 65536);
    std::fclose(file);
}

TEST_F(HexReader, AStreamThatCannotBeReadIsRefusedAsUnreadable) {
    std::FILE* directory = std::fopen(".", "r");
    ASSERT_NE(directory, nullptr);
    const hex_problem problem = hex_read_stream(korrin::library_session().ram, directory, nullptr);
    std::fclose(directory);
    EXPECT_EQ(problem.fault, hex_fault::unreadable);
    EXPECT_EQ(detail_of(problem), "Reselect the Hex file.");
}

TEST_F(HexReader, WithoutFlashImageOnlyRamIsFilled) {
    // No flash image: records at flash addresses are simply not stored; RAM still is.
    ASSERT_TRUE(ram_image_acquire(korrin::library_session().ram, device));
    const std::string text =
        to_flash + rec(0x0000, {1}) + "\n" + to_ram + rec(0x0000, {2}) + "\n" + eof;
    EXPECT_EQ(hex_read_text(korrin::library_session().ram, text, nullptr).fault, hex_fault::none);
    EXPECT_EQ(*ram_image_at(korrin::library_session().ram, 0x10000000), 2);
    EXPECT_EQ(*ram_image_at(korrin::library_session().ram, 0x10000001), 0xFF);

    // No RAM image either: nothing is stored and nothing breaks.
    korrin::release_ram_image(korrin::library_session().ram);
    EXPECT_EQ(hex_read_text(korrin::library_session().ram, to_ram + rec(0x0000, {2}) + "\n" + eof,
                            nullptr)
                  .fault,
              hex_fault::none);
    EXPECT_TRUE(korrin::ram_image_bytes(korrin::library_session().ram).empty());
}

// A file is read in blocks; records of every length straddle their boundaries, all digits of
// every value and both cases among them.
TEST(HexReadStream, RecordsAcrossBlockBoundariesReadWhole) {
    std::vector<uint8_t> image(0x8000);
    std::string text;
    uint16_t address = 0;
    for (int count = 1; address + count <= static_cast<int>(image.size());
         count = count % 255 + 1) {
        std::vector<uint8_t> data;
        for (int i = 0; i < count; ++i) {
            data.push_back(static_cast<uint8_t>(address * 7 + i * 13));
        }
        std::copy(data.begin(), data.end(), image.begin() + address);
        std::string line = rec(address, data);
        if (count % 2 == 0) {
            line = lower(line);
        }
        text += line + (count % 3 == 0 ? "\n" : "\r\n");
        address = static_cast<uint16_t>(address + count);
    }
    text += eof;
    ASSERT_GT(text.size(), 40000u);

    flash_image flash;
    ASSERT_TRUE(flash_image_allocate(flash, {0, static_cast<uint32_t>(image.size())}, 0xFF, true));
    EXPECT_EQ(read_as_file(text, &flash).fault, hex_fault::none);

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
        linear(0x1A00) + "\n" + rec(0x0100, {}) + "\n" + rec(0xFFFF, {1, 2}) + "\n" + eof;
    hex_step step = hex_step::more;
    for (const char c : text) {
        step = hex_scan(scanner, c, record);
        if (step == hex_step::data_record) {
            found.emplace_back(record.first, record.count);
            if (record.count > 0) {
                EXPECT_EQ(hex_record_byte(record, record.count - 1), record.count);
            }
        }
    }
    EXPECT_EQ(step, hex_step::stop);
    EXPECT_EQ(hex_scan_finish(scanner).fault, hex_fault::none);
    EXPECT_EQ(found, (std::vector<std::pair<uint32_t, int>>{{0x1A000100, 0}, {0x1A00FFFF, 2}}));
}

} // namespace
} // namespace korrin
