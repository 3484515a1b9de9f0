// The JSON writer's pieces that carry a board's results from its child process to the summary.
#include <gtest/gtest.h>

#include "json.h"

namespace korrin_cli {
namespace {

TEST(Json, ARecordBringsBackEveryFieldUnchanged) {
    json_object nested;
    nested.add("line", "a\tb\nc");
    json_object object;
    object.add("port", "/dev/tty\"USB0\"\\")
        .add("serial", "1 2\r3 4")
        .add("part_id", uint32_t{0x26013F37})
        .add("detected", true)
        .add("seconds", 0.5)
        .add("nested", nested)
        .add_array("sectors", {"0", "1", "29"})
        .add("empty", "");
    const std::string record = object.record();
    EXPECT_EQ(json_object::from_record(record).text(), object.text()) << record;
    EXPECT_EQ(json_object::from_record("").text(), "{}");
}

TEST(Json, MergeKeepsTheOrderAndTakesTheOthersValueForAKeyItHas) {
    json_object first;
    first.add("port", "a").add("ok", false);
    json_object second;
    second.add("device", "LPC1768").add("ok", true);
    EXPECT_EQ(first.merge(second).text(), R"({"port":"a","ok":true,"device":"LPC1768"})");
}

TEST(Json, TextThatIsNoUtf8StaysValidJson) {
    struct text_case {
        const char* text;
        const char* json;
    };
    const text_case cases[] = {
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"6\x88"
         "37615927",
         "\"6\\u008837615927\""},                      // a digit garbled on the line
        {"\xC3", "\"\\u00c3\""},                       // a sequence cut short
        {"\xC0\xAF", "\"\\u00c0\\u00af\""},            // an overlong form
        {"\xED\xA0\x80", "\"\\u00ed\\u00a0\\u0080\""}, // a surrogate
    };
    for (const text_case& c : cases) {
        json_object object;
        object.add("t", c.text);
        EXPECT_EQ(object.text(), std::string("{\"t\":") + c.json + "}") << c.text;
    }
}

} // namespace
} // namespace korrin_cli
