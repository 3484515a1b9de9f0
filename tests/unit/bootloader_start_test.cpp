// The command text that asks an application to start its bootloader: what its escapes send, in
// which writes, which echoes are read, and the waits between, against a scripted application
// that echoes every byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "../support/isp_fixture.h"
#include "operations/bootloader_start.h"
#include "operations/bootloader_update.h"
#include "transport/transport.h"

namespace korrin {
namespace {

using korrin_test::recorded_waits;
using strings = std::vector<std::string>;
using waits = std::vector<uint32_t>;

int& breaks_sent() {
    static int count = 0;
    return count;
}

class StartCommand : public korrin_test::isp_test {
protected:
    StartCommand() {
        breaks_sent() = 0;
        target.on_send_break = [] { ++breaks_sent(); };
    }
};

TEST_F(StartCommand, EscapesAndWrites) {
    struct text_case {
        const char* name;
        std::string text;
        int per_char;
        strings writes;
        std::string trace; // w: a write, r: an echo read
        waits waited;
    };
    const std::string long_run(250, 'A');
    const text_case cases[] = {
        {"letters, then a wait", "ISP$05", 0, {"ISP"}, "wr", {500}},
        {"a raw byte, echo off", "%1B&02ABC", 0, {"\x1b", "ABC"}, "wrw", {}},
        {"echo off and on again", "&02AB&01CD", 0, {"AB", "CD"}, "wwr", {}},
        {"raw bytes join the letters", "X%41%0DY", 0, {"XA\rY"}, "wr", {}},
        {"one character at a time", "AB$01CD", 1, {"A", "B", "C", "D"}, "wrwrwrwr", {100}},
        {"per character without echo", "&02AB", 1, {"A", "B"}, "ww", {}},
        {"lower-case digits", "$0aZ", 0, {"Z"}, "wr", {1000}},
        {"wait of nothing", "$00", 0, {}, "", {0}},
        {"unknown line control only flushes", "AB&7FCD", 0, {"AB", "CD"}, "wrwr", {}},
        {"trailing $ with one digit", "AB$0", 0, {"AB"}, "wr", {}},
        {"trailing & alone", "AB&", 0, {"AB"}, "wr", {}},
        {"trailing % with one digit", "AB%4", 0, {"AB"}, "wr", {}},
        {"trailing %", "AB%", 0, {"AB"}, "wr", {}},
        {"empty", "", 0, {}, "", {}},
        {"a run longer than the store",
         long_run,
         0,
         {std::string(100, 'A'), std::string(100, 'A'), std::string(50, 'A')},
         "wrwrwr",
         {}},
    };
    for (const text_case& c : cases) {
        SCOPED_TRACE(c.name);
        korrin_test::scripted_transport application;
        recorded_waits().clear();
        const start_outcome outcome =
            send_start_command(korrin::library_session(), c.text.c_str(), c.per_char);
        EXPECT_EQ(outcome.code, 1);
        EXPECT_EQ(application.writes, c.writes);
        EXPECT_EQ(application.trace, c.trace);
        EXPECT_EQ(recorded_waits(), c.waited);
    }
    EXPECT_TRUE(logged("debug> Waiting for 500ms\n"));
}

TEST_F(StartCommand, LineControls) {
    ASSERT_EQ(send_start_command(korrin::library_session(), "AB&00CD&03", 0).code, 1);
    EXPECT_EQ(target.writes, (strings{"AB", "CD"}));
    EXPECT_EQ(target.receive_flushes, 1);
    EXPECT_EQ(breaks_sent(), 1);
    // The flush comes after the bytes before it have gone and their echo has come.
    EXPECT_EQ(target.trace, "wrwr");
}

TEST_F(StartCommand, Failures) {
    struct failure {
        const char* name;
        const char* text;
        int per_char;
        bool echo;
        int writes_allowed;
        int code;
        const char* detail;
    };
    const failure cases[] = {
        {"no echo", "ISP", 0, false, -1, -18, "(Start BootROM command - no echo)"},
        {"no echo, one at a time", "ISP", 1, false, -1, -18, "(Start BootROM command - no echo)"},
        {"write refused", "ISP", 0, true, 0, -2, "(transmit/receive)"},
        {"second byte refused", "ISP", 1, true, 1, -2, "(transmit/receive)"},
        {"store full, write refused", nullptr, 0, true, 0, -2, "(transmit/receive)"},
    };
    const std::string long_run(101, 'B');
    for (const failure& c : cases) {
        SCOPED_TRACE(c.name);
        korrin_test::scripted_transport application;
        application.echo = c.echo;
        application.writes_before_failure = c.writes_allowed;
        const start_outcome outcome = send_start_command(
            korrin::library_session(), c.text != nullptr ? c.text : long_run.c_str(), c.per_char);
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_STREQ(outcome.detail, c.detail);
    }

    korrin_test::scripted_transport application;
    application.flush_result = 0;
    const start_outcome outcome = send_start_command(korrin::library_session(), "AB&00CD", 0);
    EXPECT_EQ(outcome.code, -2);
    EXPECT_STREQ(outcome.detail, "(Start BootROM Command - flushing receive)");
    EXPECT_EQ(application.writes, (strings{"AB"}));
}

TEST_F(StartCommand, Confirmation) {
    EXPECT_EQ(read_start_confirmation(korrin::library_session()).code, -18);
    EXPECT_STREQ(read_start_confirmation(korrin::library_session()).detail,
                 "(Start BootROM command - no '.' echoed)");
    target.send("x");
    const start_outcome wrong = read_start_confirmation(korrin::library_session());
    EXPECT_EQ(wrong.code, -18);
    EXPECT_STREQ(wrong.detail, "(Start BootROM command - '.' incorrectly echoed)");
    target.send(".");
    EXPECT_EQ(read_start_confirmation(korrin::library_session()).code, 1);
}

// No catalogued part lets its bootloader be replaced: the refusal comes before the connection is
// even looked at.
TEST_F(StartCommand, UpdateIsRefusedOnEveryCataloguedPart) {
    for (int id : {2008, 11001, 20014, 18002}) {
        SCOPED_TRACE(id);
        use_device(id);
        kr_status_record* record = kr_update_bootloader("/nonexistent.hex", nullptr, 0);
        EXPECT_EQ(record->status, -16);
        EXPECT_STREQ(record->message, "Device does not support operation.");
    }
    korrin_test::scripted_transport::in_place().link_open = false;
    EXPECT_EQ(kr_update_bootloader(nullptr, nullptr, 0)->status, -16);
    EXPECT_TRUE(target.written.empty());
}

TEST(UpdaterFrequency, KilohertzWithTheFractionCutOff) {
    EXPECT_EQ(oscillator_khz(14.7456), 14745);
    EXPECT_EQ(oscillator_khz(12.0), 12000);
    EXPECT_EQ(oscillator_khz(0.0), 0);
    EXPECT_EQ(oscillator_khz(-1.2345), -1234);
    EXPECT_EQ(oscillator_khz(1e12), INT32_MAX);
    EXPECT_EQ(oscillator_khz(std::nan("")), 0);
}

} // namespace
} // namespace korrin
