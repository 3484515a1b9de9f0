#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../support/isp_fixture.h"
#include "frame/session.h"
#include "isp/command.h"
#include "transport/link.h"
#include "transport/transport.h"

namespace korrin {
namespace {

using korrin_test::scripted_transport;

class CommandLayer : public korrin_test::isp_test {};

TEST_F(CommandLayer, TerminatorFollowsTheLineFeedConvention) {
    struct terminator_case {
        int device_id;
        int automatic, tx, rx;
        std::string wire;
    };
    const terminator_case cases[] = {
        {2008, 0, 1, 1, "J\r\n"},  {2008, 0, 0, 1, "J\r"},
        {2008, 1, 1, 1, "J\r"},    // automatic: LPC1768 ends lines with CR alone
        {20020, 1, 0, 0, "J\r\n"}, // automatic: LPC802 ends them with CR LF
        {20020, 0, 0, 0, "J\r"},
    };
    for (const terminator_case& c : cases) {
        SCOPED_TRACE(c.wire.size());
        scripted_transport target;
        use_device(c.device_id);
        use_linefeeds(c.automatic, c.tx, c.rx);
        target.echo = false;
        target.send("0\r\n");
        EXPECT_EQ(send_command(korrin::library_session(), nullptr, "J"), 1);
        EXPECT_EQ(target.written, c.wire);
        EXPECT_EQ(target.trace, "w"); // no echo buffer: nothing is read
        EXPECT_EQ(target.pending, "0\r\n");
    }
}

TEST_F(CommandLayer, CommandFormattedSentAndItsEchoRead) {
    use_linefeeds(0, 1, 1);
    target.expect({{"W 268435968 512", "0\r\n"}});
    char echo[isp_line_size];
    ASSERT_EQ(send_command(korrin::library_session(), echo, "W %lu %lu", 268435968ul, 512ul), 1);
    EXPECT_STREQ(echo, "W 268435968 512");
    EXPECT_EQ(target.written, "W 268435968 512\r\n");
    char reply[isp_line_size];
    ASSERT_EQ(read_reply_line(korrin::library_session(), reply), 1);
    EXPECT_STREQ(reply, "0");
    EXPECT_EQ(log_text(), "tx> W 268435968 512\\0d\\0a\n"
                          "rx> W 268435968 512\\0d\\0a\n"
                          "rx> 0\\0d\\0a\n");
}

TEST_F(CommandLayer, SendLineDoesNotFormatItsText) {
    char echo[isp_line_size];
    target.expect({{"M%d%s%%", ""}});
    ASSERT_EQ(send_line(korrin::library_session(), echo, "M%d%s%%"), 1);
    EXPECT_STREQ(echo, "M%d%s%%");
    EXPECT_TRUE(target.script_done());
}

// The layer hands the echo back as it came; judging it is the caller's business.
TEST_F(CommandLayer, EchoThatDiffersFromTheLineIsReturnedAsReceived) {
    target.echo = false;
    target.expect({{"J", "K\r0\r"}});
    char echo[isp_line_size];
    ASSERT_EQ(send_command(korrin::library_session(), echo, "J"), 1);
    EXPECT_STREQ(echo, "K");
    char reply[isp_line_size];
    ASSERT_EQ(read_reply_line(korrin::library_session(), reply), 1);
    EXPECT_STREQ(reply, "0");
}

TEST_F(CommandLayer, HalfDuplexWritesEachCharacterAndReadsItsEchoBeforeTheNext) {
    korrin::library_session().lines.half_duplex = 1;
    use_linefeeds(0, 1, 1);
    target.expect({{"J", "0\r\n"}});
    char echo[isp_line_size];
    ASSERT_EQ(send_command(korrin::library_session(), echo, "J"), 1);
    EXPECT_EQ(target.writes, (std::vector<std::string>{"J", "\r", "\n"}));
    EXPECT_EQ(target.trace, "wrwrwr");
    EXPECT_STREQ(echo, "J");
    // Each echo byte is logged as it arrives, not as a line.
    EXPECT_EQ(log_text(), "tx> J\nrx> J\ntx> \\0d\nrx> \\0d\ntx> \\0a\nrx> \\0a\n");
}

// A write that fails while the echo's LF is awaited ends the command with the time-outs it began
// with, not the short LF wait.
TEST_F(CommandLayer, HalfDuplexWriteFailureDuringTheLineFeedWaitRestoresTheTimeouts) {
    korrin::library_session().lines.half_duplex = 1;
    use_linefeeds(0, 1, 1);
    korrin::library_session().link.read_timeout_ms = 4000;
    target.writes_before_failure = 2; // "J" and CR go out, the LF does not
    target.expect({{"J", ""}});
    char echo[isp_line_size];
    EXPECT_EQ(send_command(korrin::library_session(), echo, "J"), 0);
    EXPECT_EQ(target.timeouts_set, (std::vector<std::pair<int, int>>{{50, 4000}, {4000, 4000}}));
    EXPECT_EQ(korrin::library_session().link.read_timeout_ms, 4000);
}

TEST_F(CommandLayer, HalfDuplexWithoutEchoBufferWritesTheLineAtOnce) {
    korrin::library_session().lines.half_duplex = 1;
    ASSERT_EQ(send_command(korrin::library_session(), nullptr, "A 1"), 1);
    EXPECT_EQ(target.writes, (std::vector<std::string>{"A 1\r"}));
}

// The host ends its lines with CR alone but expects CR LF back: the target's echo lacks the LF.
TEST_F(CommandLayer, EchoWithoutItsLineFeedFailsAndRestoresTheTimeouts) {
    for (int read_timeout : {4000, 0}) {
        SCOPED_TRACE(read_timeout);
        scripted_transport target;
        use_linefeeds(0, 0, 1);
        korrin::library_session().link.read_timeout_ms = read_timeout;
        target.expect({{"J", ""}});
        char echo[isp_line_size];
        EXPECT_EQ(send_command(korrin::library_session(), echo, "J"), 0);
        EXPECT_EQ(target.timeouts_set,
                  (std::vector<std::pair<int, int>>{{50, 4000}, {read_timeout, 4000}}));
        EXPECT_EQ(korrin::library_session().link.read_timeout_ms, read_timeout);
        EXPECT_EQ(korrin::library_session().lines.cr_pending, 0);
    }
}

TEST_F(CommandLayer, EchoCrFollowedByAnotherCharacterPushesItBack) {
    use_linefeeds(0, 0, 1);
    target.expect({{"J", "0\r\n"}});
    char echo[isp_line_size];
    ASSERT_EQ(send_command(korrin::library_session(), echo, "J"), 1);
    EXPECT_STREQ(echo, "J");
    char reply[isp_line_size];
    ASSERT_EQ(read_reply_line(korrin::library_session(), reply), 1);
    EXPECT_STREQ(reply, "0");
    EXPECT_TRUE(logged("debug> Line feed missing, pushing character back to rx buffer\n"));
}

TEST_F(CommandLayer, ReplyTokensClassifyWholeLinesOnly) {
    for (int code = 0; code <= 19; ++code) {
        EXPECT_EQ(lookup_reply(std::to_string(code).c_str()), code + 4) << code;
    }
    struct token_case {
        const char* line;
        int reply;
    };
    const token_case cases[] = {
        {"OK", 2}, {"Synchronized", 3}, {"RESEND", 24}, {"20", 0}, {"ok", 0},
        {"", 0},   {" 0", 0},           {"0 ", 0},      {"00", 0}, {"OK\n", 0},
        {"1", 5},  {"Synchronize", 0},  {"RESENDS", 0}, {"-1", 0},
    };
    for (const token_case& c : cases) {
        EXPECT_EQ(lookup_reply(c.line), c.reply) << '"' << c.line << '"';
    }
}

TEST_F(CommandLayer, ReplyLineEndsAtCrWithOrWithoutItsLineFeed) {
    struct line_case {
        std::string bytes;
        std::vector<std::string> lines; // what successive reads return
        const char* log_note;
    };
    const line_case cases[] = {
        {"0\r\n", {"0"}, nullptr},
        {"19\r\nOK\r\n", {"19", "OK"}, nullptr},
        {"\r\n", {""}, nullptr},
        {"0\r", {"0"}, "debug> Line feed missing, continuing...\n"},
        {"0\r1\r\n", {"0", "1"}, "debug> Line feed missing, pushing character back to rx buffer\n"},
        {"0\r\r\n", {"0", ""}, "debug> Line feed missing, pushing character back to rx buffer\n"},
    };
    for (const line_case& c : cases) {
        SCOPED_TRACE(c.bytes);
        scripted_transport target;
        target.send(c.bytes);
        for (const std::string& expected : c.lines) {
            char line[isp_line_size];
            ASSERT_EQ(read_reply_line(korrin::library_session(), line), 1);
            EXPECT_EQ(line, expected);
        }
        EXPECT_TRUE(target.pending.empty());
        char line[isp_line_size];
        EXPECT_EQ(read_reply_line(korrin::library_session(), line),
                  0); // nothing more: a read time-out
        if (c.log_note) {
            EXPECT_TRUE(logged(c.log_note));
        }
        EXPECT_EQ(korrin::library_session().link.read_timeout_ms, 4000);
    }
}

TEST_F(CommandLayer, MissingLineFeedWaitsBrieflyAndRestoresTheTimeouts) {
    target.send("0\r");
    char line[isp_line_size];
    ASSERT_EQ(read_reply_line(korrin::library_session(), line), 1);
    EXPECT_STREQ(line, "0");
    EXPECT_EQ(target.timeouts_set, (std::vector<std::pair<int, int>>{{200, 4000}, {4000, 4000}}));
    EXPECT_EQ(log_text(), "debug> Line feed missing, continuing...\nrx> 0\\0d\n");
}

TEST_F(CommandLayer, FullPushBackStoreDropsTheCharacterWithAWarning) {
    korrin::library_session().link.pushback.room = 0;
    target.send("0\r1\r\n");
    char line[isp_line_size];
    ASSERT_EQ(read_reply_line(korrin::library_session(), line), 1);
    EXPECT_STREQ(line, "0");
    EXPECT_TRUE(logged("debug> Warning: failed to push character back (push back buffer full)\n"));
    ASSERT_EQ(read_reply_line(korrin::library_session(), line), 1);
    EXPECT_STREQ(line, ""); // the "1" is lost; the CR that followed it ends an empty line
}

// Buffers allocated to their exact size, so that a write past the end trips the sanitizer.
TEST_F(CommandLayer, LongOrGarbledLinesNeverOverrunTheBuffer) {
    struct overrun_case {
        size_t size;
        std::string bytes;
        int result;
        std::string line;
    };
    const std::string garbage(500, '\xff');
    const overrun_case cases[] = {
        {12, "12345678901\r\n", 1, "12345678901"},
        {12, "123456789012\r\n", 0, "12345678901"},
        {12, "12345678901234567890\r\n", 0, "12345678901"},
        {1, "\r\n", 1, ""},
        {1, "0\r\n", 0, ""},
        {isp_line_size, garbage, 0, std::string(isp_line_size - 1, '\xff')},
        {isp_line_size, std::string("\0\x01\x7f\r\n", 5), 1, std::string("\0\x01\x7f", 3)},
    };
    for (const overrun_case& c : cases) {
        SCOPED_TRACE(c.size);
        scripted_transport target;
        target.send(c.bytes);
        auto buffer = std::make_unique<char[]>(c.size);
        EXPECT_EQ(read_reply_line(korrin::library_session(), std::span<char>(buffer.get(), c.size)),
                  c.result);
        EXPECT_EQ(std::string(buffer.get(), c.line.size()), c.line);
        EXPECT_EQ(buffer[c.line.size()], '\0');
    }
}

TEST_F(CommandLayer, OverlongEchoFailsWithinTheEchoBuffer) {
    target.echo = false;
    target.expect({{"J", std::string(3 * isp_line_size, 'J')}});
    auto echo = std::make_unique<char[]>(isp_line_size);
    EXPECT_EQ(send_command(korrin::library_session(), echo.get(), "J"), 0);
    EXPECT_EQ(echo[isp_line_size - 1], '\0');
    EXPECT_EQ(korrin::library_session().lines.cr_pending, 0);
}

TEST_F(CommandLayer, CommandTooLongForItsBufferIsNotSent) {
    const std::string fits(max_command_text, 'A');
    const std::string too_long(max_command_text + 1, 'A');
    use_linefeeds(0, 1, 1);
    EXPECT_EQ(send_line(korrin::library_session(), nullptr, too_long.c_str()), 0);
    EXPECT_EQ(send_command(korrin::library_session(), nullptr, "%s", too_long.c_str()), 0);
    EXPECT_TRUE(target.written.empty());
    target.expect({{fits, ""}});
    char echo[isp_line_size];
    EXPECT_EQ(send_line(korrin::library_session(), echo, fits.c_str()), 1);
    EXPECT_EQ(echo, fits);
}

TEST_F(CommandLayer, ResetParserSendsEscWaitsAndDiscardsInput) {
    target.send("garbage");
    korrin::library_session().link.unread_byte('x');
    reset_parser(korrin::library_session());
    EXPECT_EQ(target.written, "\x1b");
    EXPECT_EQ(korrin_test::recorded_waits(), std::vector<uint32_t>{100});
    EXPECT_EQ(target.receive_flushes, 1);
    char line[isp_line_size];
    EXPECT_EQ(read_reply_line(korrin::library_session(), line), 0);
    EXPECT_TRUE(logged("debug> Sending ESC character to reset bootloader\n"));
}

TEST_F(CommandLayer, RunCommandCarriesTheFailureConvention) {
    struct convention_case {
        const char* what;
        int writes_allowed;
        bool echo;
        std::string reply;
        int reply_missing;
        int result;
        bool reset;
    };
    const convention_case cases[] = {
        {"return code 0", -1, true, "0\r\n", -18, 1, false},
        {"write fails", 0, true, "0\r\n", -18, -2, true},
        {"no echo", -1, false, "", -18, -2, true},
        {"no reply", -1, true, "", -18, -18, true},
        {"no reply, prepare's convention", -1, true, "", -2, -2, true},
        {"other return code", -1, true, "9\r\n", -18, -18, false},
        {"not a code", -1, true, "OK\r\n", -18, -18, false},
        // the target received another line than the one sent: its answer is not this command's
        {"echo differs", -1, false, "U 2313\r0\r\n", -18, -2, true},
    };
    for (const convention_case& c : cases) {
        SCOPED_TRACE(c.what);
        scripted_transport target;
        target.writes_before_failure = c.writes_allowed;
        target.echo = c.echo;
        target.expect({{"U 23130", c.reply}});
        EXPECT_EQ(run_command(korrin::library_session(), c.reply_missing, "U %d", 23130), c.result);
        EXPECT_EQ(target.written.find('\x1b') != std::string::npos, c.reset && c.writes_allowed);
        EXPECT_EQ(target.receive_flushes, c.reset ? 1 : 0);
    }
}

TEST_F(CommandLayer, ValueLinesAreUnsignedDecimals) {
    EXPECT_EQ(parse_decimal("123456"), 123456u);
    EXPECT_EQ(parse_decimal("4294967295"), 4294967295u);
    EXPECT_EQ(parse_decimal("4294967296"), 0u);
    EXPECT_EQ(parse_decimal("12ab"), 12u);
    EXPECT_EQ(parse_decimal("x1"), 0u);
    EXPECT_EQ(parse_decimal(""), 0u);
}

} // namespace
} // namespace korrin
