#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "../support/isp_fixture.h"
#include "KorrinARMCortex.h"
#include "KorrinBlankCheck.h"
#include "frame/session.h"
#include "frame/status.h"

namespace korrin {
namespace {

using korrin_test::scripted_transport;

std::vector<uint8_t> result_bytes(const kr_status_record* r, int count) {
    return {r->result_data, r->result_data + count};
}

class BlankCheck : public korrin_test::isp_test {};

TEST_F(BlankCheck, BlankAndNotBlankSector) {
    target.expect({{"I 8 8", "0\r"}});
    std::fill(std::begin(status.result_data), std::end(status.result_data), 0xAA);
    kr_status_record* r = kr_blank_check(0x8000, 0x8FFF);
    EXPECT_EQ(r->status, 2);
    EXPECT_EQ(result_bytes(r, 3), (std::vector<uint8_t>{0xAA, 0xAA, 0xAA}));

    target.expect({{"I 8 8", "8\r16\r1234\r"}});
    r = kr_blank_check(0x8000, 0x8FFF);
    EXPECT_EQ(r->status, 3);
    EXPECT_EQ(result_bytes(r, 4), (std::vector<uint8_t>{0x00, 0x80, 0x10, 0xAA}));
    EXPECT_TRUE(target.script_done());
    EXPECT_TRUE(target.unexpected.empty());
}

// The word the reply named, with its contents, for the extension that tells the byte; nothing
// after an answer that named none.
TEST_F(BlankCheck, TheWordTheReplyNamed) {
    target.expect({{"I 8 8", "8\r16\r4294902015\r"}}); // 0xFFFF00FF
    ASSERT_EQ(kr_blank_check(0x8000, 0x8FFF)->status, 3);
    kr_status_record* r = kr_blank_check_word();
    EXPECT_EQ(r->status, 1);
    EXPECT_EQ(result_bytes(r, 8),
              (std::vector<uint8_t>{0x00, 0x00, 0x80, 0x10, 0xFF, 0xFF, 0x00, 0xFF}));

    target.expect({{"I 8 8", "0\r"}});
    ASSERT_EQ(kr_blank_check(0x8000, 0x8FFF)->status, 2);
    EXPECT_EQ(kr_blank_check_word()->status, 0);
    target.expect({{"I 8 8", "8\r16\r"}}); // the contents never came
    kr_blank_check(0x8000, 0x8FFF);
    EXPECT_EQ(kr_blank_check_word()->status, 0);
    EXPECT_TRUE(target.unexpected.empty());
}

// The address travels as its low 24 bits: bank B of an LPC1857 starts at 0x1B000000.
TEST_F(BlankCheck, SecondBankCarriesTheBankNumber) {
    use_device(18002, 1);
    target.expect({{"I 2 2 1", "8\r256\r0\r"}});
    kr_status_record* r = kr_blank_check(0x1B004000, 0x1B005FFF);
    EXPECT_EQ(r->status, 3);
    EXPECT_EQ(result_bytes(r, 3), (std::vector<uint8_t>{0x00, 0x41, 0x00}));
}

// LPC802: sector 15 holds the boot ROM from 0x3E00; it is reported programmed from its start.
TEST_F(BlankCheck, BootRomSectorIsNotBlankWithoutAsking) {
    use_device(20021);
    kr_status_record* r = kr_blank_check(0x3C00, 0x3FFF);
    EXPECT_EQ(r->status, 3);
    EXPECT_EQ(result_bytes(r, 3), (std::vector<uint8_t>{0x00, 0x3C, 0x00}));
    EXPECT_TRUE(target.written.empty());
}

TEST_F(BlankCheck, RangesThatAreNotOneSector) {
    struct range_case {
        unsigned start, end;
        std::string message;
    };
    const std::string invalid = "Invalid value or command sent. Please try the operation again. ";
    const range_case cases[] = {
        {0x8000, 0x8FFE, invalid + "(block not found)"},
        {0x8000, 0x9FFF, invalid + "(block not found)"},
        {0x80000, 0x87FFF, invalid + "(block not found)"}, // beyond the 512 KB bank
        {0x9000, 0x8FFF, invalid + "(start address greater than end address)"},
        {0xFFFFFFFF, 0, invalid + "(start address greater than end address)"},
    };
    for (const range_case& c : cases) {
        SCOPED_TRACE(c.message);
        kr_status_record* r = kr_blank_check(c.start, c.end);
        EXPECT_EQ(r->status, -5);
        EXPECT_EQ(std::string(r->message), c.message);
    }
    korrin::library_session().target.layout = nullptr;
    EXPECT_STREQ(kr_blank_check(0x8000, 0x8FFF)->message,
                 "Device does not support operation. (no flash memory)");
    EXPECT_TRUE(target.written.empty());
}

TEST_F(BlankCheck, RefusedOrMissingReplies) {
    target.expect({{"I 8 8", "7\r"}});
    kr_status_record* r = kr_blank_check(0x8000, 0x8FFF);
    EXPECT_EQ(r->status, -18);
    EXPECT_STREQ(r->message, "Operation Failed. (blank check)");

    target.expect({{"I 8 8", "8\r16\r"}}); // the value line never comes
    r = kr_blank_check(0x8000, 0x8FFF);
    EXPECT_EQ(r->status, -2);
    EXPECT_STREQ(r->message, "Unable to communicate. (transmit/receive)");
    EXPECT_TRUE(korrin_test::parser_was_reset(target));
}

class Crc : public korrin_test::isp_test {
protected:
    Crc() { use_device(20014); } // LPC845: 64 KB, 64 sectors of 1 KB
};

TEST_F(Crc, WholeBankAndOneSector) {
    target.expect({{"S 0 65536", "0\r3735928559\r"}, {"S 5120 1024", "0\r1\r"}});
    kr_status_record* r = kr_read_crc(static_cast<unsigned>(-3));
    EXPECT_EQ(r->status, 1);
    EXPECT_EQ(result_bytes(r, 4), (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
    r = kr_read_crc(5);
    EXPECT_EQ(r->status, 1);
    EXPECT_EQ(result_bytes(r, 4), (std::vector<uint8_t>{0, 0, 0, 1}));
    EXPECT_TRUE(target.script_done());
}

TEST_F(Crc, Refusals) {
    kr_status_record* r = kr_read_crc(64);
    EXPECT_EQ(r->status, -16);
    EXPECT_STREQ(r->message, "Device does not support operation. (crc for block 64)");
    r = kr_read_crc(static_cast<unsigned>(-1));
    EXPECT_STREQ(r->message, "Device does not support operation. (crc for block -1)");
    use_device(2008); // LPC1768 has no CRC command
    r = kr_read_crc(0);
    EXPECT_EQ(r->status, -16);
    EXPECT_STREQ(r->message, "Device does not support operation.");
    EXPECT_TRUE(target.written.empty());
    r = kr_read_misr();
    EXPECT_EQ(r->status, -16);
    EXPECT_STREQ(r->message, "Device does not support operation.");
}

TEST_F(Crc, SixFailedAttempts) {
    target.on_line = [](scripted_transport&, const std::string&) { return std::string("19\r"); };
    kr_status_record* r = kr_read_crc(63);
    EXPECT_EQ(r->status, -18);
    EXPECT_STREQ(r->message, "Operation Failed. (Failed to get crc for 0x0000FC00 to 0x0000FFFF)");
    EXPECT_EQ(std::count(target.lines.begin(), target.lines.end(), "S 64512 1024"), 6);
}

} // namespace
} // namespace korrin
