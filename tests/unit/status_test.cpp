#include <gtest/gtest.h>

#include <string>

#include "frame/status.h"

namespace korrin {
namespace {

TEST(ReportError, KnownCodeWithDetail) {
    kr_status_record* record = report_error(-2, "(configuration)");
    EXPECT_EQ(record->status, -2);
    EXPECT_STREQ(record->message, "Unable to communicate. (configuration)");
}

TEST(ReportError, NullDetailLeavesMessageBare) {
    report_error(-7, nullptr);
    EXPECT_STREQ(status.message, "There is no connection to the device.");
}

TEST(ReportError, CodeWithoutEntryKeepsMessage) {
    report_error(-20, nullptr);
    kr_status_record* record = report_error(-21, "x");
    EXPECT_EQ(record->status, 0);
    EXPECT_STREQ(record->message, "The operation was cancelled.");
}

TEST(ReportError, CodeZeroEmptiesMessage) {
    report_error(-1, nullptr);
    report_error(0, "x");
    EXPECT_EQ(status.status, 0);
    EXPECT_STREQ(status.message, "");
}

TEST(ReportError, LongestMessageWithLongestDetailFits) {
    std::string detail(255, 'd');
    report_error(-17, detail.c_str());
    std::string expected =
        "Error verifying. There is a difference in the Hex file value and the stored value. " +
        detail;
    EXPECT_EQ(std::string(status.message), expected);
}

TEST(ReportError, OverlongDetailIsCutAndTerminated) {
    std::string detail(1000, 'x');
    report_error(-1, detail.c_str());
    EXPECT_EQ(std::string(status.message).size(), sizeof status.message - 1);
}

TEST(ResultData, MostSignificantByteFirst) {
    put_result_u32(4, 0x11223344);
    EXPECT_EQ(status.result_data[4], 0x11);
    EXPECT_EQ(status.result_data[7], 0x44);
}

} // namespace
} // namespace korrin
