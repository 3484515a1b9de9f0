// What users type: numbers, lists and byte strings, accepted or refused with a usage failure.
#include <gtest/gtest.h>

#include "failure.h"
#include "numbers.h"

namespace korrin_cli {
namespace {

int usage_code_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const failure& e) {
        return e.exit_code;
    }
    return -1;
}

TEST(Numbers, DecimalAndHexadecimal) {
    const std::pair<const char*, uint32_t> cases[] = {
        {"0", 0},
        {"4096", 4096},
        {"0x1000", 0x1000},
        {"0X1a", 0x1A},
        {" 12 ", 12},
        {"0xFFFFFFFF", 0xFFFFFFFF},
        {"4294967295", 4294967295u},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(parse_number(text, "number"), value) << text;
}

TEST(Numbers, MalformedTextIsAUsageFailure) {
    for (const char* text :
         {"", "0x", "-1", "12abc", "0x1G", "4294967296", "0x100000000", "1.5", "+3"})
        EXPECT_EQ(usage_code_of([&] { parse_number(text, "number"); }), exit_usage) << text;
}

TEST(Numbers, TheMessageNamesWhatWasExpected) {
    try {
        parse_number("0xZZ", "start address");
        FAIL();
    } catch (const failure& e) {
        EXPECT_STREQ(e.what(), "malformed start address \"0xZZ\": expected a number such as 4096 "
                               "or 0x1000");
    }
}

TEST(Lists, RangesAndNumbersSortedWithoutRepeats) {
    EXPECT_EQ(parse_list("0-3,8", "sector", 127), (std::vector<uint32_t>{0, 1, 2, 3, 8}));
    EXPECT_EQ(parse_list("8, 2-3,3,0x0", "sector", 127), (std::vector<uint32_t>{0, 2, 3, 8}));
    EXPECT_EQ(parse_list("127", "sector", 127), (std::vector<uint32_t>{127}));
}

TEST(Lists, MalformedOrOutOfRangeListsAreUsageFailures) {
    for (const char* text : {"", "3-1", "1,,2", "1-", "-2", "a-b", "128", "0-128", "1;2"})
        EXPECT_EQ(usage_code_of([&] { parse_list(text, "sector", 127); }), exit_usage) << text;
}

TEST(HexBytes, WithAndWithoutSeparators) {
    const std::vector<uint8_t> expected{0xDE, 0xAD, 0xBE, 0xEF};
    for (const char* text : {"DEADBEEF", "de:ad:be:ef", "DE AD BE EF", "de_ad,be,ef"})
        EXPECT_EQ(parse_hex_bytes(text, "data"), expected) << text;
}

TEST(HexBytes, OddOrForeignDigitsAreUsageFailures) {
    for (const char* text : {"", "ABC", "A BC", "GG", "0xAB", ":"})
        EXPECT_EQ(usage_code_of([&] { parse_hex_bytes(text, "data"); }), exit_usage) << text;
}

TEST(Assignments, SplitAtTheFirstEquals) {
    EXPECT_EQ(split_assignment("0x100=a=b", "--bin"),
              (std::pair<std::string, std::string>{"0x100", "a=b"}));
    for (const char* text : {"0x100", "=file", "0x100=", ""})
        EXPECT_EQ(usage_code_of([&] { split_assignment(text, "--bin"); }), exit_usage) << text;
}

} // namespace
} // namespace korrin_cli
