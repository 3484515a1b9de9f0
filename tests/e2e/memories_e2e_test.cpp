// EEPROM through the IAP routine that the simulator really runs, FAIM words through "O", and
// the active flash bank, against korrin-sim.
#include <algorithm>

#include "e2e_support.h"

namespace korrin_e2e {
namespace {

using bytes = std::vector<uint8_t>;

bytes pattern(size_t n, uint8_t seed) {
    bytes data(n);
    for (size_t i = 0; i < n; ++i)
        data[i] = static_cast<uint8_t>(seed + 13 * i + i / 256);
    return data;
}

bytes file_bytes(const std::string& text, size_t first, size_t count) {
    if (text.size() < first + count)
        return {};
    return bytes(text.begin() + static_cast<long>(first),
                 text.begin() + static_cast<long>(first + count));
}

std::vector<std::string> iap_calls(const sim_process& sim) {
    std::vector<std::string> calls;
    for (const std::string& event : events_of_type(sim, "iap"))
        calls.push_back(field(event, "command") + " " + field(event, "status"));
    return calls;
}

class Memories : public host_session {};

TEST_F(Memories, EepromWrittenAndReadBackThroughTheRoutine) {
    sim_process sim({"--part", "MFA100"});
    connect_options options;
    options.device_id = 11001;
    ASSERT_EQ(connect(sim, options)->status, 1);

    const bytes data = pattern(2000, 5);
    kr_status_record* record = kr_program_eeprom_from_buffer(data.data(), 0, 2000);
    ASSERT_EQ(record->status, 1) << record->message;
    // Three chunks of 900, 900 and 200 bytes, each run as its own IAP call.
    EXPECT_EQ(iap_calls(sim), (std::vector<std::string>{"61 0", "61 0", "61 0"}));
    const std::vector<std::string> lines = commands(sim);
    for (const char* line :
         {"W 268436480 900", "W 268436480 200", "W 268436224 56", "G 268436224 T"})
        EXPECT_TRUE(has(lines, line)) << line;

    bytes out(1000, 0);
    record = kr_read_eeprom_to_buffer(out.data(), 0, 1000);
    ASSERT_EQ(record->status, 1) << record->message;
    EXPECT_EQ(out, bytes(data.begin(), data.begin() + 1000));
    EXPECT_TRUE(has(commands(sim), "R 268436480 512"));
    EXPECT_TRUE(has(commands(sim), "R 268436480 488"));

    ASSERT_TRUE(sim.dump());
    EXPECT_EQ(file_bytes(sim.dump_file("eeprom.bin"), 0, 2000), data);
}

// A size that is not a whole number of words is sent padded, and the routine writes only the
// bytes asked for: the EEPROM byte after them keeps its value.
TEST_F(Memories, EepromOddSizeLeavesTheNextByteAlone) {
    sim_process sim({"--part", "MFA100"});
    connect_options options;
    options.device_id = 11001;
    ASSERT_EQ(connect(sim, options)->status, 1);
    const bytes first = pattern(8, 0x40);
    ASSERT_EQ(kr_program_eeprom_from_buffer(first.data(), 100, 8)->status, 1);
    const bytes odd = {1, 2, 3, 4, 5};
    ASSERT_EQ(kr_program_eeprom_from_buffer(odd.data(), 100, 5)->status, 1);

    bytes out(8, 0);
    ASSERT_EQ(kr_read_eeprom_to_buffer(out.data(), 100, 8)->status, 1);
    EXPECT_EQ(out, (bytes{1, 2, 3, 4, 5, first[5], first[6], first[7]}));
}

// The routine's IAP result is not read back: a range beyond the part's 4 KB EEPROM fails inside
// the chip and the library cannot tell.
TEST_F(Memories, EepromBeyondThePartIsNotDetected) {
    sim_process sim({"--part", "MFA100"});
    connect_options options;
    options.device_id = 11001;
    ASSERT_EQ(connect(sim, options)->status, 1);
    const bytes data = pattern(16, 1);
    EXPECT_EQ(kr_program_eeprom_from_buffer(data.data(), 4090, 16)->status, 1);
    EXPECT_EQ(iap_calls(sim), (std::vector<std::string>{"61 2"}));
}

TEST_F(Memories, SizesOfZero) {
    sim_process sim({"--part", "MFA100"});
    connect_options options;
    options.device_id = 11001;
    ASSERT_EQ(connect(sim, options)->status, 1);
    const size_t before = commands(sim).size();
    EXPECT_EQ(kr_program_eeprom_from_buffer(nullptr, 0, 0)->status, 1);
    EXPECT_EQ(commands(sim).size(), before);
    // A read always makes one pass: the routine runs once, for no bytes.
    EXPECT_EQ(kr_read_eeprom_to_buffer(nullptr, 0, 0)->status, 1);
    EXPECT_EQ(iap_calls(sim), (std::vector<std::string>{"62 0"}));
}

TEST_F(Memories, EepromRefusedOnAPartWithoutIt) {
    sim_process sim({"--part", "LPC1768"});
    ASSERT_EQ(connect(sim, {})->status, 1);
    const size_t before = commands(sim).size();
    bytes data(16, 0);
    kr_status_record* record = kr_program_eeprom_from_buffer(data.data(), 0, 16);
    EXPECT_EQ(record->status, -16);
    EXPECT_STREQ(record->message, "Device does not support operation. Not supported");
    EXPECT_EQ(kr_read_eeprom_to_buffer(data.data(), 0, 16)->status, -16);
    EXPECT_EQ(commands(sim).size(), before);
}

TEST_F(Memories, FaimRewritesOnlyTheWordsThatDiffer) {
    sim_process sim({"--part", "LPC845M301JBD48"});
    connect_options options;
    options.device_id = 20014;
    ASSERT_EQ(connect(sim, options)->status, 1);

    bytes data = pattern(32, 0x10);
    kr_status_record* record = kr_program_faim_from_buffer(data.data(), 32);
    ASSERT_EQ(record->status, 1) << record->message;

    data[13] ^= 0x5A; // word 3
    const size_t before = commands(sim).size();
    record = kr_program_faim_from_buffer(data.data(), 32);
    ASSERT_EQ(record->status, 1) << record->message;
    const std::vector<std::string> all = commands(sim);
    const std::vector<std::string> second(all.begin() + static_cast<long>(before), all.end());
    EXPECT_EQ(second, (std::vector<std::string>{"O 0 0", "O 0 1", "O 0 2", "O 0 3", "O 0 4",
                                                "O 0 5", "O 0 6", "O 0 7", "O 1 3"}));

    bytes out(32, 0);
    ASSERT_EQ(kr_read_faim_to_buffer(out.data(), 32)->status, 1);
    EXPECT_EQ(out, data);
    ASSERT_TRUE(sim.dump());
    EXPECT_EQ(file_bytes(sim.dump_file("faim.bin"), 0, 32), data);
    EXPECT_TRUE(logged("FAIM page 3 changed writing: "));
}

TEST_F(Memories, FaimWordBeyondThePartIsRefused) {
    sim_process sim({"--part", "LPC845M301JBD48"});
    connect_options options;
    options.device_id = 20014;
    ASSERT_EQ(connect(sim, options)->status, 1);
    bytes out(36, 0);
    kr_status_record* record = kr_read_faim_to_buffer(out.data(), 36);
    EXPECT_EQ(record->status, -18);
    EXPECT_STREQ(record->message, "Operation Failed. (reading FAIM) - command");
    // Still talking afterwards.
    EXPECT_EQ(kr_read_faim_to_buffer(out.data(), 32)->status, 1);
}

TEST_F(Memories, FlashBankActivation) {
    sim_process sim({"--part", "LPC1857"});
    connect_options options;
    options.device_id = 18002;
    options.linefeed_flags = 4;
    ASSERT_EQ(connect(sim, options)->status, 1);
    kr_status_record* record = kr_activate_flash_bank(1);
    ASSERT_EQ(record->status, 1) << record->message;
    EXPECT_EQ(commands(sim).back(), "S 1");
    EXPECT_EQ(kr_activate_flash_bank(2)->status, -5);
    EXPECT_EQ(commands(sim).back(), "S 1");
}

TEST_F(Memories, OneBankPartRefusesBankActivation) {
    sim_process sim({"--part", "LPC1768"});
    ASSERT_EQ(connect(sim, {})->status, 1);
    const size_t before = commands(sim).size();
    kr_status_record* record = kr_activate_flash_bank(1);
    EXPECT_EQ(record->status, -5);
    EXPECT_STREQ(record->message, "Invalid value or command sent. Please try the operation again. "
                                  "invalid flash bank number");
    EXPECT_EQ(commands(sim).size(), before);
}

TEST_F(Memories, WithoutAConnection) {
    static uint8_t data[8] = {};
    kr_status_record* (*const calls[])() = {
        [] { return kr_program_eeprom_from_buffer(data, 0, 8); },
        [] { return kr_read_eeprom_to_buffer(data, 0, 8); },
        [] { return kr_program_faim_from_buffer(data, 8); },
        [] { return kr_read_faim_to_buffer(data, 8); },
        [] { return kr_activate_flash_bank(0); },
    };
    for (auto call : calls)
        EXPECT_EQ(call()->status, -7);
}

} // namespace
} // namespace korrin_e2e
