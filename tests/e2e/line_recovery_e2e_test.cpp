// Binary transfers through a line that loses or garbles a byte at a placed spot (korrin-sim's
// --lose-write-byte, --garble-write-byte and --garble-read-byte, counted over the run's data
// phases, and --garble-received-byte, counted over everything the host sends): with recovery asked
// for (KorrinRecovery.h) the library gets past them and the flash holds the image; without it a
// lost byte fails the write as it always has. UUencoded transfers likewise, with faults placed
// by --garble-block-answer and --lose-echo-cr (counted over the run's UUencoded write data) and
// --garble-sent-byte.
#include "KorrinRecovery.h"
#include "KorrinSpeed.h"
#include "program_e2e.h"

namespace korrin_e2e {
namespace {

class LineRecovery : public program_session {
protected:
    void TearDown() override {
        kr_recovery_configure(0);
        kr_speed_configure(0);
        program_session::TearDown();
    }

    uint32_t recovered() { return result_u32(kr_recovery_report(), 0); }
};

// 3 KB from 0 on LPC824: three copies of 1 KB, each sent as two "W" blocks of 512 bytes, the
// top one first, so write data bytes 1-512 and 513-1024 are the blocks of the copy to 0x800.
memory_bytes three_sectors() {
    memory_bytes image;
    put_bytes(image, 0, random_bytes(3072, 31));
    return image;
}

TEST_F(LineRecovery, ProgramGetsPastPlacedFaultsAndTheFlashHoldsTheImage) {
    struct fault_case {
        const char* what;
        std::vector<std::string> faults;
        uint32_t recovered;
    };
    const fault_case cases[] = {
        {"a byte lost in a block the next W closes", {"--lose-write-byte", "100"}, 1},
        {"a byte lost in the block the CRC check closes", {"--lose-write-byte", "1000"}, 1},
        {"two bytes lost in one block",
         {"--lose-write-byte", "100", "--lose-write-byte", "101"},
         1},
        {"a garbled byte only the CRC sees", {"--garble-write-byte", "300"}, 1},
        {"a fault in each of two copies",
         {"--lose-write-byte", "600", "--garble-write-byte", "2000"},
         2},
    };
    const memory_bytes image = three_sectors();
    for (const fault_case& c : cases) {
        SCOPED_TRACE(c.what);
        start(lpc824, c.faults);
        kr_recovery_configure(5);
        kr_status_record* record = program(hex(image));
        ASSERT_EQ(record->status, 1) << record->message;
        expect_flash(lpc824, expected_window(lpc824, image, {}));
        EXPECT_EQ(recovered(), c.recovered);
        kr_disconnect();
    }
}

TEST_F(LineRecovery, WithoutItALostByteFailsTheWriteAndNothingMoreIsAsked) {
    start(lpc824, {"--lose-write-byte", "100"});
    kr_status_record* record = program(hex(three_sectors()));
    EXPECT_EQ(record->status, -18);
    EXPECT_STREQ(record->message,
                 "Operation Failed. (programming - failed to send data to the device)");
    const std::vector<std::string> sent = commands(*sim);
    EXPECT_TRUE(std::none_of(sent.begin(), sent.end(),
                             [](const std::string& line) { return line.starts_with("S "); }));
}

TEST_F(LineRecovery, AWriteGivesUpAfterTheFailuresAskedFor) {
    // The first block loses byte 100 and, sent again as bytes 513-1024, byte 700.
    start(lpc824, {"--lose-write-byte", "100", "--lose-write-byte", "700"});
    kr_recovery_configure(1);
    kr_status_record* record = program(hex(three_sectors()));
    EXPECT_EQ(record->status, -18);
    EXPECT_EQ(recovered(), 1u);
}

TEST_F(LineRecovery, AGarbledReadChunkIsReadAgain) {
    const memory_bytes image = three_sectors();
    start(lpc824, {"--garble-read-byte", "10", "--garble-read-byte", "2000"});
    kr_recovery_configure(5);
    ASSERT_EQ(program(hex(image))->status, 1);
    std::vector<uint8_t> bytes(3072);
    kr_status_record* record = kr_read_data_to_buffer(0, 3071, bytes.data(), nullptr, 0);
    ASSERT_EQ(record->status, 1) << record->message;
    const std::vector<uint8_t> window = expected_window(lpc824, image, {});
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), window.begin()));
    EXPECT_EQ(recovered(), 2u);
}

TEST_F(LineRecovery, AReadCommandWhoseEchoCameBackGarbledIsAskedAgain) {
    // Byte 46 the target sends is in the echo of the first "R", after the handshake's 43.
    start(lpc824, {"--garble-sent-byte", "46"});
    kr_recovery_configure(5);
    std::vector<uint8_t> bytes(1024);
    kr_status_record* record = kr_read_data_to_buffer(0, 1023, bytes.data(), nullptr, 0);
    ASSERT_EQ(record->status, 1) << record->message;
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(recovered(), 1u);
}

// The host's bytes before the first "S": "?", "Synchronized", the crystal, "U 23130", "A 0",
// then two "W" lines with 512 bytes each; the "S" line's first byte is byte 1095.
constexpr int first_crc_command_byte = 1095;

TEST_F(LineRecovery, ACrcCheckTheLineGarbledIsAskedAgainBeforeTheCopy) {
    // Byte 300 of the first write's data arrives garbled, so only a check that is made keeps
    // it out of flash; the "S" after that write is garbled too, sent without an echo.
    struct garbled_check {
        const char* what;
        int offset; // in "S 268436224 1024"
    };
    const garbled_check cases[] = {
        {"its count, answered 12 (PARAM_ERROR)", 15},
        {"its letter, answered 1 (INVALID_COMMAND)", 0},
    };
    const memory_bytes image = three_sectors();
    for (const garbled_check& c : cases) {
        SCOPED_TRACE(c.what);
        start(lpc824, {"--garble-write-byte", "300", "--garble-received-byte",
                       std::to_string(first_crc_command_byte + c.offset)});
        kr_recovery_configure(5);
        kr_status_record* record = program(hex(image));
        ASSERT_EQ(record->status, 1) << record->message;
        expect_flash(lpc824, expected_window(lpc824, image, {}));
        const std::vector<std::string> sent = commands(*sim);
        ASSERT_GE(sent.size(), 5u);
        EXPECT_NE(sent[4], "S 268436224 1024"); // the fault fell on the check
        EXPECT_EQ(recovered(), 2u);             // the garbled check, then the CRC that differs
        kr_disconnect();
    }
}

TEST_F(LineRecovery, UnderProtectionAnUncheckedWriteGoesToFlashOnlyOnACleanLine) {
    // CRP1 declines "S": the write cannot be checked. On a clean line it is copied all the same;
    // once the line has lost a byte, it is not. CRP1 keeps sector 0 from copies: the image
    // starts at 0x1000.
    const std::vector<uint8_t> bytes = random_bytes(3072, 31);
    memory_bytes image;
    put_bytes(image, 0x1000, bytes);
    start(lpc824, {"--crp", "1"});
    kr_recovery_configure(5);
    kr_status_record* record = program(hex(image));
    ASSERT_EQ(record->status, 1) << record->message;
    EXPECT_EQ(first_difference(bytes, dump(lpc824.dump_name).substr(0x1000, 3072), 0x1000), "");
    kr_disconnect();

    start(lpc824, {"--crp", "1", "--lose-write-byte", "100"});
    kr_recovery_configure(5);
    record = program(hex(image));
    EXPECT_EQ(record->status, -18);
    EXPECT_EQ(recovered(), 1u);
    const std::vector<std::string> sent = commands(*sim);
    EXPECT_TRUE(std::none_of(sent.begin(), sent.end(),
                             [](const std::string& line) { return line.starts_with("C "); }));
}

// 8 KB from 0 on LPC1768: two copies of 4 KB, the top one first, each sent as eight "W" blocks
// of 512 bytes: twelve data lines and a checksum line, answered "OK".
memory_bytes two_lpc1768_sectors() {
    memory_bytes image;
    put_bytes(image, 0, random_bytes(8192, 47));
    return image;
}

// The bytes the "W" commands asked the bootloader to take, all told.
uint64_t written_bytes(const std::vector<std::string>& sent) {
    uint64_t bytes = 0;
    for (const std::string& line : sent) {
        unsigned long address = 0;
        unsigned long count = 0;
        if (std::sscanf(line.c_str(), "W %lu %lu", &address, &count) == 2)
            bytes += count;
    }
    return bytes;
}

TEST_F(LineRecovery, OnUuencodedPartsALineFaultCostsOneBlockNotTheConnection) {
    struct fault_case {
        const char* what;
        std::vector<std::string> faults;
    };
    const fault_case cases[] = {
        {"a garbled OK", {"--garble-block-answer", "3"}},
        {"a data line whose echo lost its CR", {"--lose-echo-cr", "20"}},
        {"a checksum line whose echo lost its CR", {"--lose-echo-cr", "26"}},
        {"a garbled OK to the last block of a copy", {"--garble-block-answer", "8"}},
    };
    const memory_bytes image = two_lpc1768_sectors();
    for (const fault_case& c : cases) {
        SCOPED_TRACE(c.what);
        start(lpc1768, c.faults);
        kr_recovery_configure(5);
        kr_status_record* record = program(hex(image));
        ASSERT_EQ(record->status, 1) << record->message;
        expect_flash(lpc1768, expected_window(lpc1768, image, {}));
        EXPECT_EQ(recovered(), 1u);
        // The block the fault fell on was written twice, nothing else; one connection did it all.
        EXPECT_EQ(written_bytes(commands(*sim)), 8192u + 512u);
        EXPECT_EQ(events_of_type(*sim, "synchronized").size(), 1u);
        kr_disconnect();
    }
}

// With the larger copies the lines go one behind the other, so a fault finds the next line's
// first bytes already on their way: it still costs the block it fell on, not the connection. A
// 4 KB "W" carries a checksum every 20 lines; the groups answered "OK" before the fault are not
// sent again.
TEST_F(LineRecovery, OnUuencodedPartsALineFaultAmongStreamedLinesCostsOneBlock) {
    struct fault_case {
        std::vector<std::string> fault;
        bool in_first_group; // nothing of the copy was answered "OK" before it
    };
    const fault_case cases[] = {
        {{"--garble-block-answer", "1"}, true},
        {{"--lose-echo-cr", "20"}, true},
        {{"--lose-echo-cr", "50"}, false},
        {{"--garble-block-answer", "2"}, false},
    };
    const memory_bytes image = two_lpc1768_sectors();
    for (const fault_case& c : cases) {
        SCOPED_TRACE(c.fault[0] + " " + c.fault[1]);
        start(lpc1768, c.fault);
        kr_recovery_configure(5);
        kr_speed_configure(1);
        kr_status_record* record = program(hex(image));
        ASSERT_EQ(record->status, 1) << record->message;
        expect_flash(lpc1768, expected_window(lpc1768, image, {}));
        EXPECT_EQ(recovered(), 1u);
        // The "W" the fault fell on (4 KB asked for), then what of it was not yet taken.
        const uint64_t written = written_bytes(commands(*sim));
        if (c.in_first_group) {
            EXPECT_EQ(written, 8192u + 4096u);
        } else {
            EXPECT_GT(written, 8192u);
            EXPECT_LT(written, 8192u + 4096u);
        }
        EXPECT_EQ(events_of_type(*sim, "synchronized").size(), 1u);
        kr_disconnect();
    }
}

TEST_F(LineRecovery, OnUuencodedPartsRepeatedResendsOfABlockGetThroughUpToTheRetries) {
    // Four RESENDs of the first block end the write without recovery (at the third); with five
    // retries they are got past.
    const memory_bytes image = two_lpc1768_sectors();
    start(lpc1768, {"--resend", "4"});
    kr_recovery_configure(5);
    kr_status_record* record = program(hex(image));
    ASSERT_EQ(record->status, 1) << record->message;
    expect_flash(lpc1768, expected_window(lpc1768, image, {}));
    kr_disconnect();

    start(lpc1768, {"--resend", "4"});
    kr_recovery_configure(3);
    EXPECT_EQ(program(hex(image))->status, -18);
}

TEST_F(LineRecovery, OnUuencodedPartsWithoutItALineFaultFailsTheWrite) {
    start(lpc1768, {"--garble-block-answer", "3"});
    kr_status_record* record = program(hex(two_lpc1768_sectors()));
    EXPECT_EQ(record->status, -18);
    EXPECT_STREQ(record->message,
                 "Operation Failed. (programming - failed to send data to the device)");
}

TEST_F(LineRecovery, OnUuencodedPartsAReadChunkTheLineFailedIsReadAgain) {
    // Reading 4 KB from 0x1000 (away from the vectors, which are read through code in RAM): after
    // the handshake's 41 bytes the target sends the echo of "R 4096 512" (11 bytes), "0" (3),
    // then the chunk's lines of 63 bytes: the first line's data from byte 57, its CR byte 117.
    struct fault_case {
        const char* what;
        int byte;
    };
    const fault_case cases[] = {
        {"a garbled data character", 70},
        {"a garbled CR that runs two lines together", 117},
        {"a garbled answer to the R", 53},
        {"a garbled echo of the R", 46},
    };
    for (const fault_case& c : cases) {
        SCOPED_TRACE(c.what);
        start(lpc1768, {"--garble-sent-byte", std::to_string(c.byte)});
        kr_recovery_configure(5);
        std::vector<uint8_t> bytes(4096);
        kr_status_record* record = kr_read_data_to_buffer(0x1000, 0x1FFF, bytes.data(), nullptr, 0);
        ASSERT_EQ(record->status, 1) << record->message;
        EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; }));
        EXPECT_EQ(recovered(), 1u);
        kr_disconnect();
    }
}

TEST_F(LineRecovery, OnUuencodedPartsWithoutItARunTogetherReadLineFailsTheRead) {
    start(lpc1768, {"--garble-sent-byte", "117"});
    std::vector<uint8_t> bytes(4096);
    EXPECT_NE(kr_read_data_to_buffer(0x1000, 0x1FFF, bytes.data(), nullptr, 0)->status, 1);
}

} // namespace
} // namespace korrin_e2e
