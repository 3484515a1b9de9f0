#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "../support/isp_fixture.h"
#include "frame/session.h"
#include "isp/autobaud.h"
#include "isp/command.h"
#include "transport/transport.h"

namespace korrin {
namespace {

using korrin_test::recorded_waits;
using korrin_test::scripted_transport;

std::vector<std::pair<int, int>>& configured() {
    static std::vector<std::pair<int, int>> calls;
    return calls;
}

// Rates the line was switched to (the rate alone, the port not set up again).
std::vector<int>& rates_set() {
    static std::vector<int> calls;
    return calls;
}

// Records the port set-up calls and the rate changes of the scripted target now in place.
void record_configure() {
    scripted_transport& line = scripted_transport::in_place();
    line.on_configure = [](int baud, int enter_isp) {
        configured().emplace_back(baud, enter_isp);
        return 1;
    };
    line.on_set_baud_rate = [](int baud) {
        rates_set().push_back(baud);
        return 1;
    };
}

bool waited(uint32_t ms) {
    for (uint32_t wait : recorded_waits()) {
        if (wait == ms)
            return true;
    }
    return false;
}

// The scripted target, with the port set-up calls recorded. Before synchronisation the target
// does not echo; bytes it sends at once stand for its answer to the first "?".
class Autobaud : public korrin_test::isp_test {
protected:
    Autobaud() {
        configured().clear();
        rates_set().clear();
        record_configure();
        target.echo = false;
    }

    int run(int highspeed = 0, int limit = 115200, int attempts = 20) {
        return autobaud(korrin::library_session(), 12.0, highspeed, 9600, &achieved, limit, 400,
                        150, attempts);
    }

    int achieved = -1;
};

TEST_F(Autobaud, AnsweringBootloaderThenSynchronisedForEachLineFeedConvention) {
    struct convention {
        int device_id;
        int linefeed_flags;
        const char* terminator;
    };
    const convention cases[] = {
        {2008, 0, "\r\n"}, {2008, 1, "\r"}, {2008, 2, "\r\n"},  {2008, 3, "\r"},
        {2008, 4, "\r"},   {2008, 7, "\r"}, {18002, 4, "\r\n"}, // LPC1857 ends lines with CR LF
    };
    for (const convention& c : cases) {
        SCOPED_TRACE("flags " + std::to_string(c.linefeed_flags) + " device " +
                     std::to_string(c.device_id));
        scripted_transport line;
        line.echo = false;
        use_device(c.device_id);
        linefeed_choice choice = linefeeds_from_flags(c.linefeed_flags);
        use_linefeeds(choice.auto_linefeed, choice.tx_linefeed, choice.rx_linefeed);
        line.send("Synchronized\r\n");
        ASSERT_EQ(run(), autobaud_answering);
        EXPECT_EQ(line.written, "?");
        EXPECT_EQ(line.timeouts_set, (std::vector<std::pair<int, int>>{{400, 150}, {4000, 4000}}));

        // From here the bootloader echoes; the "?" it took for autobaud is not part of a line.
        line.echo = true;
        line.expect({{"?Synchronized", "OK\r\n"}, {"12000", "OK\r\n"}});
        EXPECT_EQ(synchronise(korrin::library_session(), 12.0), 1);
        EXPECT_TRUE(line.script_done());
        EXPECT_EQ(line.written,
                  std::string("?Synchronized") + c.terminator + "12000" + c.terminator);
    }
}

TEST_F(Autobaud, FirstAnswersOfTheTarget) {
    struct answer_case {
        const char* name;
        std::string sent; // by the target at once
        bool echoes;
        int outcome;
        std::string written;
        const char* logged;
    };
    const answer_case cases[] = {
        {"answering", "Synchronized\r\n", false, autobaud_answering, "?", nullptr},
        {"stray byte before S", std::string("\0Synchronized\r\n", 15), false, autobaud_answering,
         "?", nullptr},
        {"echo then S", "?Synchronized\r\n", false, autobaud_answering, "?", nullptr},
        {"in command mode", "", true, autobaud_in_command_mode, "?\x1b", nullptr},
        {"external flash", "VSNORDAKIT\r\n", false, autobaud_external_flash, "?",
         "debug> External flash bootloader detected\n"},
        {"wrong external ident", "VSNORDAKIX\r\n", false, autobaud_silent, "?\x1b",
         "debug> Incorrect external memory bl ident\n"},
        {"external ident cut off", "VS", false, autobaud_silent, "?\x1b",
         "debug> Expected rest of external memory bl ident\n"},
        {"garbage", "xy", false, autobaud_silent, "?", nullptr},
        {"lone stray byte", "x", false, autobaud_silent, "?", nullptr},
        {"echo then garbage", "?x", false, autobaud_silent, "?", nullptr},
    };
    for (const answer_case& c : cases) {
        SCOPED_TRACE(c.name);
        scripted_transport line;
        line.echo = c.echoes;
        line.send(c.sent);
        EXPECT_EQ(run(), c.outcome);
        EXPECT_EQ(line.written, c.written);
        EXPECT_EQ(achieved, 9600);
        EXPECT_EQ(line.timeouts_set.back(), (std::pair<int, int>{4000, 4000}));
        if (c.logged) {
            EXPECT_TRUE(logged(c.logged)) << log_text();
        }
    }
    EXPECT_TRUE(configured().empty());
}

TEST_F(Autobaud, SilentTargetGivesUpAfterTheAttempts) {
    EXPECT_EQ(run(0, 115200, 5), autobaud_silent);
    EXPECT_EQ(target.written, "?????");
    EXPECT_EQ(target.trace, "wrwrwrwrwr");
    EXPECT_TRUE(logged("debug> Tried to autobaud 5 times, nothing received\n"
                       "debug> Not using high speed comms, giving up\n"));
}

TEST_F(Autobaud, CommandModeClearsTheParserWithDummyCommandsWhereNeeded) {
    use_device(20008); // LPC824 wants its parser cleared with "J"
    target.echo = true;
    target.expect({{"J", "1\r\n"}, {"J", "0\r\n33345\r\n"}});
    EXPECT_EQ(run(), autobaud_in_command_mode);
    EXPECT_EQ(target.written, "?\x1bJ\rJ\r");
    EXPECT_TRUE(target.script_done());
    EXPECT_TRUE(waited(100));
    EXPECT_TRUE(logged("debug> Sending dummy commands to reset bootloader's command parser\n"));
    EXPECT_TRUE(logged("debug> Compeleted sending dummy commands\n"));
}

// With high speed, a target that stays silent at the initial rate may be in command mode at the
// high rate of an earlier connection.
TEST_F(Autobaud, HighSpeedProbeAtTheHighRate) {
    struct probe_case {
        const char* name;
        std::string comms_check_answer; // after the line "comms check"
        int outcome;
        int achieved;
        std::vector<int> rates;
        std::string written_after_probe;
    };
    const probe_case cases[] = {
        {"answers at the high rate",
         "comms check\r1\r\n",
         autobaud_in_command_mode,
         115200,
         {115200},
         "comms check\r"},
        {"answers at the initial rate",
         "",
         autobaud_initial_rate,
         9600,
         {115200, 9600},
         "comms check\r\r"},
    };
    for (const probe_case& c : cases) {
        SCOPED_TRACE(c.name);
        scripted_transport line;
        record_configure();
        line.echo = false;
        static std::string comms_answer;
        comms_answer = c.comms_check_answer;
        line.on_line = [](scripted_transport&, const std::string& text) -> std::string {
            if (text.ends_with("comms check"))
                return comms_answer;
            return text.empty() ? "\r1\r\n" : "";
        };
        EXPECT_EQ(run(1, 115200), c.outcome);
        EXPECT_EQ(achieved, c.achieved);
        EXPECT_TRUE(configured().empty());
        EXPECT_EQ(rates_set(), c.rates);
        EXPECT_EQ(line.written, std::string(20, '?') + c.written_after_probe);
        rates_set().clear();
    }
}

TEST_F(Autobaud, HighSpeedWithoutAHigherRateHasNothingToProbe) {
    EXPECT_EQ(run(1, 100000), autobaud_silent);
    EXPECT_TRUE(configured().empty());
    EXPECT_TRUE(rates_set().empty());
    EXPECT_EQ(target.written, std::string(20, '?'));
}

TEST_F(Autobaud, SynchronisationFailures) {
    struct failure {
        const char* name;
        std::string rest_of_sync; // after the "S" autobaud took
        std::vector<scripted_transport::exchange> script;
        int writes_allowed;
        int result;
    };
    const failure cases[] = {
        {"not Synchronized", "ynchronised\r\n", {}, -1, -3},
        {"no answer", "", {}, -1, -3},
        {"Synchronized not sent", "ynchronized\r\n", {}, 0, -2},
        {"no OK", "ynchronized\r\n", {{"Synchronized", ""}}, -1, -3},
        {"wrong OK", "ynchronized\r\n", {{"Synchronized", "NO\r\n"}}, -1, -3},
        {"frequency refused",
         "ynchronized\r\n",
         {{"Synchronized", "OK\r\n"}, {"12000", "ERROR\r\n"}},
         -1,
         -18},
    };
    for (const failure& c : cases) {
        SCOPED_TRACE(c.name);
        scripted_transport line;
        line.send(c.rest_of_sync);
        line.expect(c.script);
        line.writes_before_failure = c.writes_allowed;
        EXPECT_EQ(synchronise(korrin::library_session(), 12.0), c.result);
    }
}

TEST_F(Autobaud, OkAnswerToleratesOneStrayCharacter) {
    for (const char* ok : {"OK\r\n", "xOK\r\n", "\r\n", "x\r\n"}) {
        SCOPED_TRACE(ok);
        scripted_transport line;
        line.send("ynchronized\r\n");
        line.expect({{"Synchronized", ok}, {"14000", "OK\r\n"}});
        EXPECT_EQ(synchronise(korrin::library_session(), 14.7456), 1);
    }
}

TEST_F(Autobaud, FrequencyEcho) {
    // The echo is checked byte for byte, so the target's reply is scripted as raw bytes.
    struct echo_case {
        const char* name;
        int tx_linefeed;
        int mhz;
        std::string target_sends;
        int result;
        std::string written;
        const char* logged;
    };
    const echo_case cases[] = {
        {"as sent", 1, 12, "12000\r\nOK\r\n", 1, "12000\r\n", nullptr},
        {"zero", 0, 0, "0\rOK\r\n", 1, "0\r", nullptr},
        {"line feed missing", 1, 12, "12000\rOK\r\n", 1, "12000\r\n",
         "debug> Line feed missing in previous response, pushing character back to rx buffer\n"},
        {"different", 0, 12, "12001\rOK\r\n", -18, "12000\r",
         "debug> Failed to get osc freq back\n"},
        {"cut off", 0, 12, "120", -18, "12000\r", nullptr},
        {"not OK", 0, 12, "12000\r0\r\n", -18, "12000\r", nullptr},
    };
    for (const echo_case& c : cases) {
        SCOPED_TRACE(c.name);
        scripted_transport line;
        line.echo = false;
        use_linefeeds(0, c.tx_linefeed, 1);
        line.send(c.target_sends);
        EXPECT_EQ(send_osc_frequency(korrin::library_session(), c.mhz), c.result);
        EXPECT_EQ(line.written, c.written);
        if (c.logged) {
            EXPECT_TRUE(logged(c.logged)) << log_text();
        }
    }
}

TEST_F(Autobaud, HalfDuplexFrequencyIsSentOneCharacterAtATime) {
    korrin::library_session().lines.half_duplex = 1;
    target.echo = true;
    target.expect({{"12000", "OK\r\n"}});
    EXPECT_EQ(send_osc_frequency(korrin::library_session(), 12), 1);
    EXPECT_EQ(target.writes, (std::vector<std::string>{"1", "2", "0", "0", "0", "\r"}));
    EXPECT_EQ(target.trace.substr(0, 12), "wrwrwrwrwrwr");
}

TEST_F(Autobaud, HighRateChoice) {
    struct choice {
        int current;
        int limit;
        int rate;
    };
    const choice cases[] = {
        {9600, 115200, 115200}, {9600, 460800, 460800}, {9600, 1000000, 460800},
        {9600, 100000, 0},      {115200, 115200, 0},    {230400, 115200, 0},
        {9600, 0, 0},           {9600, -1, 0},
    };
    for (const choice& c : cases) {
        SCOPED_TRACE(std::to_string(c.current) + " limit " + std::to_string(c.limit));
        EXPECT_EQ(pick_high_baud(korrin::library_session(), 12.0, c.current, c.limit), c.rate);
    }
}

TEST_F(Autobaud, HighRateChoiceIsLogged) {
    ASSERT_EQ(pick_high_baud(korrin::library_session(), 12.0, 9600, 115200), 115200);
    EXPECT_EQ(log_text(), "debug> getting max baudrate supported...\n"
                          "debug> max baudrate supported = 460800\n"
                          "debug> max baudrate limited by user to = 115200\n"
                          "debug> calculating baudrate error for osc=12.000000 baudrate=115200...\n"
                          "debug> baud=115200 error=0.000000 divisor=0 max error=3.000000\n");
    ASSERT_EQ(pick_high_baud(korrin::library_session(), 12.0, 9600, 100000), 0);
    EXPECT_TRUE(logged("debug> max baudrate not found in list of supported baudrates\n"));
}

TEST_F(Autobaud, BaudSwitch) {
    struct switch_case {
        const char* name;
        int limit;
        std::vector<scripted_transport::exchange> script;
        int result;
        int achieved;
        std::vector<int> rates;
        bool parser_reset;
    };
    const switch_case cases[] = {
        {"switched", 115200, {{"B 115200 1", "0\r\n"}}, 1, 115200, {115200}, false},
        {"refused", 115200, {{"B 115200 1", "17\r\n"}}, -18, 9600, {}, false},
        {"no answer", 115200, {{"B 115200 1", ""}}, -18, 9600, {}, true},
        {"nothing to switch to", 9600, {}, 1, 9600, {}, false},
    };
    for (const switch_case& c : cases) {
        SCOPED_TRACE(c.name);
        scripted_transport line;
        record_configure();
        configured().clear();
        rates_set().clear();
        recorded_waits().clear();
        line.expect(c.script);
        EXPECT_EQ(switch_baud(korrin::library_session(), 12.0, 9600, &achieved, c.limit), c.result);
        EXPECT_EQ(achieved, c.achieved);
        EXPECT_TRUE(configured().empty());
        EXPECT_EQ(rates_set(), c.rates);
        EXPECT_TRUE(line.script_done());
        EXPECT_EQ(line.written.find('\x1b') != std::string::npos, c.parser_reset);
        EXPECT_EQ(waited(500), c.result == 1 && !c.rates.empty());
    }
}

TEST_F(Autobaud, BaudSwitchThatCannotSendFails) {
    target.writes_before_failure = 0;
    EXPECT_EQ(switch_baud(korrin::library_session(), 12.0, 9600, &achieved, 115200), -2);
    EXPECT_EQ(achieved, 9600);
}

} // namespace
} // namespace korrin
