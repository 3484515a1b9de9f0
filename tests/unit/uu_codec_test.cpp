#include <gtest/gtest.h>

#include <array>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "external_tool.h"
#include "isp/uu_codec.h"

namespace korrin {
namespace {

std::string encode(const std::vector<uint8_t>& data) {
    std::array<char, uu_line_capacity> line{};
    const int length = uu_encode_line(data, line);
    return std::string(line.data(), static_cast<size_t>(length));
}

std::vector<uint8_t> decode(const std::string& line, int n, size_t room = 64) {
    std::vector<uint8_t> out(room, 0xEE);
    out.resize(static_cast<size_t>(uu_decode_line(out, n, line)));
    return out;
}

TEST(UuEncodeLine, KnownLines) {
    EXPECT_EQ(encode({0x00, 0x00, 0x00}), "#````");
    EXPECT_EQ(encode({0x41}), "!00``");
    EXPECT_EQ(encode({}), "`");
    EXPECT_EQ(encode(std::vector<uint8_t>(45, 0xFF)), "M" + std::string(60, '_'));
}

TEST(UuEncodeLine, RefusesWhatDoesNotFit) {
    std::array<char, uu_line_capacity> line{};
    const std::vector<uint8_t> too_long(46, 1);
    EXPECT_EQ(uu_encode_line(too_long, line), 0);

    // Three bytes need five characters and the NUL.
    const std::vector<uint8_t> three(3, 7);
    std::array<char, 8> guarded{};
    guarded.fill('#');
    EXPECT_EQ(uu_encode_line(three, std::span<char>(guarded.data(), 5)), 0);
    EXPECT_EQ(uu_encode_line(three, std::span<char>(guarded.data(), 6)), 5);
    EXPECT_EQ(guarded[5], '\0');
    EXPECT_EQ(guarded[6], '#');
}

TEST(UuLineByteCount, ReadsTheLengthCharacter) {
    EXPECT_EQ(uu_line_byte_count("`"), 0);
    EXPECT_EQ(uu_line_byte_count(""), 0);
    EXPECT_EQ(uu_line_byte_count(" "), 0);
    EXPECT_EQ(uu_line_byte_count("!00``"), 1);
    EXPECT_EQ(uu_line_byte_count("M"), 45);
    EXPECT_EQ(uu_line_byte_count("N"), 46); // left for the caller to reject
}

TEST(UuDecodeLine, ZeroAsBacktickOrSpace) {
    EXPECT_EQ(decode("#````", 3), (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_EQ(decode("#    ", 3), (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_EQ(decode("!00``", 1), (std::vector<uint8_t>{0x41}));
}

TEST(UuDecodeLine, StopsAtTheEndOfTheTextAndOfTheBuffer) {
    // Six bytes announced, but the second group is cut short: only the first is decoded.
    EXPECT_EQ(decode("&86)C9", 6), (std::vector<uint8_t>{'a', 'b', 'c'}));
    // A NUL ends the text like its end does.
    EXPECT_EQ(decode(std::string("&86)C\09&5F", 10), 6), (std::vector<uint8_t>{'a', 'b', 'c'}));
    EXPECT_EQ(decode(std::string("&86)\0C9&5F", 10), 6), (std::vector<uint8_t>{}));
    // The group count follows n, not the characters that happen to be there.
    EXPECT_EQ(decode("&86)C9&5F", 4), (std::vector<uint8_t>{'a', 'b', 'c', 'd'}));
    // Never more than the buffer holds.
    std::array<uint8_t, 5> out{};
    std::array<uint8_t, 7> guarded{};
    guarded.fill(0xEE);
    EXPECT_EQ(uu_decode_line(std::span<uint8_t>(guarded.data(), 2), 6, "&86)C9&5F"), 2);
    EXPECT_EQ(guarded[1], 'b');
    EXPECT_EQ(guarded[2], 0xEE);
    EXPECT_EQ(uu_decode_line(out, -3, "&86)C9&5F"), 0);
}

// Every line length against Python's binascii, in both directions, and with zero sent as a
// space as some encoders do.
TEST(UuCodec, AgreesWithBinasciiForEveryLineLength) {
    test::temp_dir dir;
    std::mt19937 random(1234);
    std::ostringstream data_lines;
    std::vector<std::vector<uint8_t>> samples;
    for (int n = 0; n <= uu_bytes_per_line; ++n) {
        for (int variant = 0; variant < 3; ++variant) {
            std::vector<uint8_t> data(static_cast<size_t>(n));
            for (auto& byte : data) {
                // Every third sample is mostly zero bytes, so that "`" appears often.
                byte = variant == 2 ? static_cast<uint8_t>(random() % 4 == 0 ? random() : 0)
                                    : static_cast<uint8_t>(random());
            }
            for (const uint8_t byte : data) {
                data_lines << "0123456789abcdef"[byte >> 4] << "0123456789abcdef"[byte & 15];
            }
            data_lines << "\n";
            samples.push_back(data);
        }
    }
    test::write_text_file(dir.file("data.txt"), data_lines.str());
    const std::string script =
        "import binascii, sys\n"
        "for line in open(sys.argv[1]):\n"
        "    data = bytes.fromhex(line.strip())\n"
        "    a = binascii.b2a_uu(data, backtick=True).decode().rstrip('\\n')\n"
        "    b = binascii.b2a_uu(data, backtick=False).decode().rstrip('\\n')\n"
        "    print(a + '|' + b)\n";
    test::write_text_file(dir.file("uu.py"), script);
    ASSERT_TRUE(test::run_command(std::string(test::system_python) + " " + dir.file("uu.py") + " " +
                                  dir.file("data.txt") + " > " + dir.file("out.txt")));

    std::istringstream reference(test::read_text_file(dir.file("out.txt")));
    std::string pair;
    for (const auto& data : samples) {
        ASSERT_TRUE(std::getline(reference, pair));
        const std::string with_backtick = pair.substr(0, pair.find('|'));
        const std::string with_space = pair.substr(pair.find('|') + 1);
        const int n = static_cast<int>(data.size());
        EXPECT_EQ(encode(data), with_backtick) << "n = " << n;
        EXPECT_EQ(uu_line_byte_count(with_space), n);
        EXPECT_EQ(decode(with_backtick, n), data) << "n = " << n;
        EXPECT_EQ(decode(with_space, n), data) << "n = " << n;
    }
}

} // namespace
} // namespace korrin
