// Binary transfers through a line that loses or garbles a byte at a placed spot (korrin-sim's
// --lose-write-byte, --garble-write-byte and --garble-read-byte, counted over the run's data
// phases, and --garble-received-byte, counted over everything the host sends): with recovery asked
// for (KorrinRecovery.h) the library gets past them and the flash holds the image; without it a
// lost byte fails the write as it always has.
#include "KorrinRecovery.h"
#include "program_e2e.h"

namespace korrin_e2e {
namespace {

class LineRecovery : public program_session {
protected:
    void TearDown() override {
        kr_recovery_configure(0);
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

} // namespace
} // namespace korrin_e2e
