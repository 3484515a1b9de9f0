// Autobaud, synchronisation, echo, line ends, ESC, baud rates and the special start modes.
#include "bench.h"

using sim_test::bench;
using sim_test::lines;

TEST(Line, SynchronisesWithEchoOnFromTheStart) {
    bench b("LPC1768");
    EXPECT_EQ(b.ask("J\r\n"), "") << "nothing before autobaud";
    EXPECT_EQ(sim::chip_baud(b.c()), 0u);
    EXPECT_EQ(b.ask("?"), "Synchronized\r\n");
    EXPECT_EQ(sim::chip_baud(b.c()), 115200u);
    EXPECT_EQ(b.ask("Synchronized\r\n"), "Synchronized\r\nOK\r\n");
    EXPECT_EQ(b.ask("12000\r\n"), "12000\r\nOK\r\n");
    EXPECT_TRUE(b.saw(R"("type":"synchronized","baud":115200,"crystal_khz":12000)"));
    EXPECT_EQ(b.ask("J\r\n"), "J\r\n" + lines({"0", std::to_string(0x26013F37u)}));
}

TEST(Line, AutobaudTakesNoRateAboveTheFamilysFastest) {
    struct rate_case {
        const char* part;
        uint32_t fastest;
        uint32_t too_fast;
    };
    for (const rate_case& r :
         {rate_case{"LPC1768", 230400, 460800}, rate_case{"LPC824M201JHI33", 115200, 230400}}) {
        SCOPED_TRACE(r.part);
        bench b(r.part);
        b.baud = r.too_fast;
        EXPECT_EQ(b.ask("?"), "");
        EXPECT_EQ(sim::chip_baud(b.c()), 0u) << "still listening for autobaud";
        EXPECT_TRUE(b.saw("\"type\":\"autobaud_refused\",\"baud\":" + std::to_string(r.too_fast)));
        b.baud = r.fastest;
        EXPECT_EQ(b.ask("?"), "Synchronized\r\n");
        EXPECT_EQ(sim::chip_baud(b.c()), r.fastest);
    }
}

TEST(Line, AWrongLineDuringSynchronisationWaitsForANewQuestionMark) {
    for (std::string_view step : {"first", "second"}) {
        SCOPED_TRACE(step);
        bench b("LPC1114");
        b.host("?");
        if (step == "second")
            b.host("Synchronized\r\n");
        EXPECT_EQ(b.ask("Hello\r\n"), "Hello\r\n") << "echoed, not answered";
        EXPECT_EQ(sim::chip_baud(b.c()), 0u);
        EXPECT_EQ(b.ask("J\r\n"), "");
        EXPECT_EQ(b.ask("?"), "Synchronized\r\n");
    }
}

TEST(Line, LineEndsAndTheirEcho) {
    struct line_case {
        std::string_view sent;
        std::string_view seen;
    };
    // The LF after a CR is echoed before the reply, as when both arrive together.
    const line_case cases[] = {
        {"K\r\n", "K\r\n0\r\n1\r\n4\r\n"},
        {"K\r", "K\r0\r\n1\r\n4\r\n"},
        {"K\n", "K\n0\r\n1\r\n4\r\n"},
        {"\r\n\r\nK\r\n\r\n", "\r\n\r\nK\r\n0\r\n1\r\n4\r\n\r\n"},
    };
    for (const line_case& lc : cases) {
        bench b("LPC1768");
        b.sync();
        EXPECT_EQ(b.ask(lc.sent), lc.seen);
    }
}

TEST(Line, CrOnlyLineIsCarriedOutWhenTheNextByteArrives) {
    bench b("LPC1768");
    b.sync();
    for (char ch : std::string_view("K\rK\r"))
        sim::chip_receive(b.c(), static_cast<uint8_t>(ch), b.baud);
    EXPECT_EQ(b.take(), "K\r0\r\n1\r\n4\r\nK\r");
    sim::chip_idle(b.c());
    EXPECT_EQ(b.take(), "0\r\n1\r\n4\r\n");
}

TEST(Line, EchoSwitchesOffAndOn) {
    bench b("LPC1768");
    b.sync();
    EXPECT_EQ(b.ask("A 0\r\n"), "A 0\r\n0\r\n");
    EXPECT_TRUE(b.saw(R"("type":"echo","on":false)"));
    EXPECT_EQ(b.ask("K\r\n"), "0\r\n1\r\n4\r\n");
    EXPECT_EQ(b.ask("A 1\r\n"), "0\r\n") << "the line A 1 itself is not echoed";
    EXPECT_EQ(b.ask("K\r\n"), "K\r\n0\r\n1\r\n4\r\n");
    EXPECT_EQ(b.ask("A 2\r\n"), "A 2\r\n12\r\n");
    EXPECT_EQ(b.ask("A\r\n"), "A\r\n12\r\n");
}

TEST(Line, EscAbandonsTheLineBeingReceived) {
    bench b("LPC1768");
    b.ready();
    EXPECT_EQ(b.ask("J 1 2\x1bK\r\n"), "0\r\n1\r\n4\r\n");
}

TEST(Line, MalformedAndUnknownCommandsAreInvalid) {
    bench b("LPC1768");
    b.ready();
    for (std::string_view line : {"?", "Z", "Q 268435456 1", "j", "JJ", "comms check",
                                  "Synchronized", "O 0 0", "X 0 0", "S 0 4", "T"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(b.ask(std::string(line) + "\r\n"), "1\r\n");
    }
    // A line far longer than any command, then the chip still serves.
    EXPECT_EQ(b.ask(std::string(1000, 'J') + "\r\n"), "1\r\n");
    EXPECT_EQ(b.ask("K\r\n"), "0\r\n1\r\n4\r\n");
}

TEST(Line, BytesAtAnotherRateArriveGarbled) {
    bench b("LPC1768");
    b.sync();
    b.baud = 460800;
    std::string echo = b.ask("comms check\r\n");
    ASSERT_EQ(echo.size(), 13u);
    EXPECT_EQ(static_cast<uint8_t>(echo[0]), ('c' ^ 0x55) | 0x80);
    EXPECT_EQ(echo.find('\r'), std::string::npos) << "no line end arrives intact";
    b.baud = 115200 + 3000; // within 3 %: still understood
    EXPECT_EQ(b.ask("\r\n"), "\r\n1\r\n") << "the garbled line ends and is refused";
    EXPECT_EQ(b.ask("K\r\n"), "K\r\n0\r\n1\r\n4\r\n");
}

TEST(Line, BaudCommandAnswersAtTheOldRateThenSwitches) {
    bench b("LPC1768");
    b.sync();
    EXPECT_EQ(b.ask("B 0 1\r\n"), "B 0 1\r\n17\r\n");
    EXPECT_EQ(b.ask("B 9600 3\r\n"), "B 9600 3\r\n18\r\n");
    EXPECT_EQ(b.ask("B 9600\r\n"), "B 9600\r\n12\r\n");
    EXPECT_EQ(sim::chip_baud(b.c()), 115200u);
    EXPECT_EQ(b.ask("B 57600 2\r\n"), "B 57600 2\r\n0\r\n");
    EXPECT_EQ(sim::chip_baud(b.c()), 57600u);
    EXPECT_TRUE(b.saw(R"("type":"baud","rate":57600)"));
    EXPECT_NE(b.ask("K\r\n"), "K\r\n0\r\n1\r\n4\r\n");
    b.baud = 57600;
    EXPECT_EQ(b.ask("\x1bK\r\n"), "\x1bK\r\n0\r\n1\r\n4\r\n");
}

TEST(Line, SpecialStartModes) {
    {
        auto o = sim_test::options_for("LPC1768");
        o.synced = true;
        bench b(o);
        EXPECT_EQ(b.ask("?"), "?") << "already in command mode";
        EXPECT_EQ(sim::chip_baud(b.c()), 115200u);
        EXPECT_EQ(b.ask("\x1bK\r\n"), "\x1bK\r\n0\r\n1\r\n4\r\n");
    }
    {
        auto o = sim_test::options_for("LPC1768");
        o.external_bl = true;
        bench b(o);
        EXPECT_EQ(b.ask("?"), "VSNORDAKIT\r\n");
    }
    {
        auto o = sim_test::options_for("LPC1768");
        o.silent = true;
        bench b(o);
        EXPECT_EQ(b.ask("?"), "");
        EXPECT_EQ(b.ask("Synchronized\r\n"), "");
    }
    {
        auto o = sim_test::options_for("LPC1768");
        o.no_lf = true;
        bench b(o);
        EXPECT_EQ(b.ask("?"), "Synchronized\r");
        EXPECT_EQ(b.ask("Synchronized\r\n"), "Synchronized\r\nOK\r");
        EXPECT_EQ(b.ask("12000\r\n"), "12000\r\nOK\r");
        EXPECT_EQ(b.ask("K\r\n"), "K\r\n0\r1\r4\r");
    }
}
