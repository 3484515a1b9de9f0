// Starting the bootloader from the user's application on korrin-sim. The simulated application
// echoes what it receives and, on its command string, answers "." and enters its bootloader,
// which kr_connect then synchronises with. Each start begins with a wait and a receive flush,
// since the application greets with a banner when the port set-up lets it start.
#include "app_support.h"

namespace korrin_e2e {
namespace {

class StartBootloader : public application_session {
protected:
    kr_status_record* start(const char* text, int per_char = 0, int break_only = 0) {
        return kr_start_bootloader(sim->pty().c_str(), app_baud, text, per_char, break_only, 0,
                                   nullptr);
    }
    bool entered_bootloader() const {
        return !sim->wait_for_event({"\"state\"", "\"app_command\""}, std::chrono::seconds(1))
                    .empty();
    }
    static bool port_closed() { return kr_raw_transmit(nullptr, 0)->status == -7; }
};

TEST_F(StartBootloader, CommandTextThenConnect) {
    start_sim();
    use_hwconfig_zero();
    // The text ends inside an escape, which ends it there.
    kr_status_record* record = start("$05&00ISP%0D$1");
    ASSERT_EQ(record->status, 1) << record->message;
    EXPECT_TRUE(port_closed());
    EXPECT_TRUE(entered_bootloader());
    EXPECT_TRUE(logged("debug> Waiting for 500ms\n"));
    EXPECT_TRUE(logged("tx> ISP\\0d\nrx> ISP\\0d\nrx> .\n"));
    record = connect_without_lines(*sim);
    ASSERT_EQ(record->status, 1) << record->message;
}

TEST_F(StartBootloader, OneCharacterAtATimeAndATextLongerThanTheStore) {
    start_sim();
    use_hwconfig_zero();
    const std::string text = "$05&00" + std::string(150, 'x') + "IS$01P%0D";
    kr_status_record* record = start(text.c_str(), 1);
    ASSERT_EQ(record->status, 1) << record->message;
    EXPECT_TRUE(entered_bootloader());
    EXPECT_TRUE(logged("tx> x\nrx> x\ntx> x\n"));
    EXPECT_TRUE(logged("tx> I\nrx> I\ntx> S\nrx> S\ndebug> Waiting for 100ms\ntx> P\nrx> P\n"
                       "tx> \\0d\nrx> \\0d\nrx> .\n"));
    ASSERT_EQ(connect_without_lines(*sim)->status, 1);
}

// Without echo checking the application's echo is still on the line, so the first byte read
// for the confirmation is the echo, not ".".
TEST_F(StartBootloader, EchoOffLeavesTheEchoInPlaceOfTheDot) {
    start_sim();
    use_hwconfig_zero();
    kr_status_record* record = start("$05&00&02ISP%0D");
    EXPECT_EQ(record->status, -18);
    EXPECT_STREQ(record->message, "Operation Failed. (Start BootROM command - '.' incorrectly "
                                  "echoed)");
    EXPECT_TRUE(logged("tx> ISP\\0d\nrx> I\n"));
    EXPECT_TRUE(port_closed());
}

TEST_F(StartBootloader, NoDotWhenTheApplicationDoesNotKnowTheCommand) {
    start_sim("BOOT\\r");
    use_hwconfig_zero();
    kr_status_record* record = start("$05&00ISP%0D");
    EXPECT_EQ(record->status, -18);
    EXPECT_STREQ(record->message, "Operation Failed. (Start BootROM command - no '.' echoed)");
    EXPECT_TRUE(port_closed());
    EXPECT_FALSE(entered_bootloader());
}

// A part already in its bootloader (here: no valid code in flash) says nothing before it is
// synchronised, so the first byte of the command text comes back without its echo.
TEST_F(StartBootloader, NoEchoFromABootloaderWaitingForAutobaud) {
    sim.emplace(std::vector<std::string>{"--part", "LPC1768"});
    sim->use_pins_in_this_process();
    use_hwconfig_zero();
    kr_status_record* record = start("ISP%0D");
    EXPECT_EQ(record->status, -18);
    EXPECT_STREQ(record->message, "Operation Failed. (Start BootROM command - no echo)");
    EXPECT_TRUE(port_closed());
}

TEST_F(StartBootloader, BreakOnly) {
    start_sim();
    use_hwconfig_zero();
    kr_status_record* record = start("ISP%0D", 0, 1);
    ASSERT_EQ(record->status, 1) << record->message;
    EXPECT_FALSE(sim->wait_for_event({"\"break\"", "true"}).empty());
    EXPECT_TRUE(logged("debug> Break condition transmitted\n"));
    EXPECT_FALSE(logged("tx> ISP"));
    EXPECT_FALSE(entered_bootloader());
    EXPECT_TRUE(port_closed());
}

TEST_F(StartBootloader, UnopenablePort) {
    kr_status_record* record =
        kr_start_bootloader("/nonexistent/port", app_baud, "ISP", 0, 0, 0, nullptr);
    EXPECT_EQ(record->status, -2);
    EXPECT_STREQ(record->message, "Unable to communicate. Failed to open /nonexistent/port");
}

} // namespace
} // namespace korrin_e2e
