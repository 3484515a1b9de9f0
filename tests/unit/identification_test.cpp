#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../support/isp_fixture.h"
#include "KorrinARMCortex.h"
#include "frame/session.h"
#include "isp/execution.h"
#include "isp/part_id.h"
#include "operations/identification.h"
#include "ram_target.h"
#include "transport/transport.h"

namespace korrin {
namespace {

using korrin_test::ram_target;
using korrin_test::scripted_transport;

class Identification : public korrin_test::isp_test {};

TEST_F(Identification, PartIdentificationLines) {
    struct id_case {
        const char* name;
        int device_id;
        std::string reply;
        int result;
        const char* text;
        const char* logged;
        std::string left_unread = {};
    };
    const id_case cases[] = {
        {"one word", 2008, "0\r\n638664503\r\n", 1, "638664503", nullptr},
        {"one word, second line left alone", 2008, "0\r\n638664503\r\n0\r\n", 1, "638664503",
         nullptr, "0\r\n"},
        {"two words", 18002, "0\r\n4027701296\r\n0\r\n", 1, "4027701296", nullptr},
        {"signature in the second word", 18002, "0\r\n0\r\n4027701296\r\n", 1, "4027701296",
         "debug> Some LPC18xx/LPC43xx devices return signature in second ID word instead of "
         "first. See errata.\n"},
        {"only one of two words", 18002, "0\r\n4027701296\r\n", 1, "4027701296",
         "debug> Some LPC18xx/LPC43xx devices return only one 32-bit value for the signature. "
         "See errata.\n"},
        {"second word missing after a first 0", 18002, "0\r\n0\r\n", -18, "0", nullptr},
        {"refused", 2008, "1\r\n", -18, "", nullptr},
        {"no reply", 2008, "", -18, "", nullptr},
        {"identification missing", 2008, "0\r\n", -18, "", nullptr},
    };
    for (const id_case& c : cases) {
        SCOPED_TRACE(c.name);
        scripted_transport line;
        use_device(c.device_id);
        line.expect({{"J", c.reply}});
        char text[40] = "";
        EXPECT_EQ(read_part_id(korrin::library_session(), text, sizeof text), c.result);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(line.pending, c.left_unread);
        // A missing line resets the parser; a refusal does not.
        bool line_missing = c.result == -18 && c.reply != "1\r\n";
        EXPECT_EQ(line.written.find('\x1b') != std::string::npos, line_missing);
        if (c.logged) {
            EXPECT_TRUE(logged(c.logged)) << log_text();
        }
    }
}

TEST_F(Identification, ExtraIdentificationLinesWaitOnlyBriefly) {
    use_device(18002);
    target.expect({{"J", "0\r\n4027701296\r\n0\r\n"}});
    char text[40];
    ASSERT_EQ(read_part_id(korrin::library_session(), text, sizeof text), 1);
    // Reply lines set their own 200 ms line-feed wait in between; what counts is the 300 ms for
    // the extra line and the short timeouts after it.
    const std::vector<std::pair<int, int>>& set = target.timeouts_set;
    EXPECT_NE(std::find(set.begin(), set.end(), std::pair<int, int>{300, 300}), set.end());
    EXPECT_EQ(set.back(), (std::pair<int, int>{4000, 4000}));
}

TEST_F(Identification, SignatureIsRetriedUpToSixTimes) {
    target.expect({{"J", "1\r\n"}, {"J", "1\r\n"}, {"J", "0\r\n638664503\r\n"}});
    kr_status_record* record = kr_read_signature();
    EXPECT_EQ(record->status, 1);
    EXPECT_STREQ(record->message, "638664503");
    EXPECT_EQ(target.written, "J\rJ\rJ\r");

    scripted_transport refusing;
    for (int i = 0; i < 6; ++i)
        refusing.expect({{"J", "1\r\n"}});
    record = kr_read_signature();
    EXPECT_EQ(record->status, -18);
    EXPECT_STREQ(record->message, "Operation Failed. (reading signature)");
    EXPECT_TRUE(refusing.script_done());
    EXPECT_EQ(refusing.written.find('\x1b'), std::string::npos);

    scripted_transport broken;
    broken.writes_before_failure = 0;
    record = kr_read_signature();
    EXPECT_EQ(record->status, -2);
    EXPECT_STREQ(record->message, "Unable to communicate. (transmit/receive)");
}

TEST_F(Identification, BootCodeVersionComesMinorFirst) {
    struct version_case {
        std::string reply;
        int status;
        const char* message;
    };
    const version_case cases[] = {
        {"0\r\n5\r\n12\r\n", 1, "12.5"},
        {"0\r\n5\r\n", -2, "Unable to communicate. (transmit/receive)"},
        {"", -2, "Unable to communicate. (transmit/receive)"},
        {"1\r\n", -18, "Operation Failed. (bootloader version)"},
    };
    for (const version_case& c : cases) {
        SCOPED_TRACE(c.reply);
        scripted_transport line;
        line.expect({{"K", c.reply}});
        kr_status_record* record = kr_bootloader_version();
        EXPECT_EQ(record->status, c.status);
        EXPECT_STREQ(record->message, c.message);
    }
}

TEST_F(Identification, SerialNumberFromTheNCommand) {
    struct serial_case {
        std::string reply;
        int status;
        const char* message;
    };
    const serial_case cases[] = {
        {"0\r\n1\r\n22\r\n333\r\n4444\r\n", 1, "1 22 333 4444"},
        {"0\r\n1\r\n22\r\n333\r\n", -2, "Unable to communicate. (transmit/receive)"},
        {"1\r\n", -18, "Operation Failed. (serial number)"},
    };
    for (const serial_case& c : cases) {
        SCOPED_TRACE(c.reply);
        scripted_transport line;
        line.expect({{"N", c.reply}});
        kr_status_record* record = kr_serial_number();
        EXPECT_EQ(record->status, c.status);
        EXPECT_STREQ(record->message, c.message);
    }
}

TEST_F(Identification, SerialNumberOfLpc5410xThroughARamRoutine) {
    use_device(21005); // LPC54102J512: binary transfers, RAM at 0x02000000
    ram_target bootloader(target, true);
    const uint8_t words[16] = {0x78, 0x56, 0x34, 0x12, 0x02, 0, 0, 0,
                               0xEF, 0xBE, 0xAD, 0xDE, 0,    0, 0, 0x80};
    for (uint32_t i = 0; i < 16; ++i)
        bootloader.memory[0x02000400 + i] = words[i];

    kr_status_record* record = kr_serial_number();
    bootloader.collect_binary_writes();
    EXPECT_EQ(record->status, 1);
    EXPECT_STREQ(record->message, "12345678 00000002 DEADBEEF 80000000");
    EXPECT_EQ(bootloader.commands,
              (std::vector<std::string>{"A 0", "W 33555200 28", "A 1", "U 23130", "G 33555200 T",
                                        "R 33555456 16"}));
    ASSERT_EQ(bootloader.writes.size(), 1u);
    std::array<uint8_t, 28> routine = serial_number_routine(0x02000400);
    EXPECT_EQ(bootloader.writes[0].data, std::vector<uint8_t>(routine.begin(), routine.end()));
    EXPECT_TRUE(logged("debug> Reading LPC54xxx serial number from RAM\n"));
}

TEST_F(Identification, SerialNumberReadBackRefusedByCodeReadProtection) {
    use_device(21005);
    ram_target bootloader(target, true);
    bootloader.replies["R 33555456 16"] = "19\r\n";
    kr_status_record* record = kr_serial_number();
    EXPECT_EQ(record->status, -18);
    EXPECT_STREQ(record->message,
                 "Operation Failed. (serial number - security violation in device)");
}

TEST_F(Identification, WithoutConnection) {
    korrin_test::scripted_transport::in_place().link_open = false;
    for (auto operation : {kr_read_signature, kr_bootloader_version, kr_serial_number}) {
        kr_status_record* record = operation();
        EXPECT_EQ(record->status, -7);
        EXPECT_STREQ(record->message, "There is no connection to the device.");
    }
    EXPECT_TRUE(target.written.empty());
}

} // namespace
} // namespace korrin
