// The conversation through the probe's reports: writes cut into 62-byte reports, ESC as an
// abort report, reads that poll reports and keep a report's surplus, text reports, and the
// failures a driver or a broken report can cause.
#include "probe_fixture.h"

namespace korrin_test {
namespace {

std::string bytes_of(int count, char first = 'a') {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += static_cast<char>(first + i % 26);
    return text;
}

const uint8_t* data_of(const std::string& text) {
    return reinterpret_cast<const uint8_t*>(text.data());
}

class ProbeTraffic : public ProbeLink {
protected:
    void SetUp() override {
        ProbeLink::SetUp();
        open_probe();
        korrin::library_session().link.set_timeouts(200, 300);
        forget_log();
    }

    std::string read_exact(int count, int expected_result = 1) {
        std::string buf(static_cast<size_t>(count), '\0');
        EXPECT_EQ(korrin::library_session().link.read_exact(reinterpret_cast<uint8_t*>(buf.data()),
                                                            count, 1),
                  expected_result);
        return buf;
    }
};

TEST_F(ProbeTraffic, WritesGoOutInReportsOfSixtyTwoBytes) {
    const std::string data = bytes_of(130);
    ASSERT_EQ(korrin::library_session().link.write_bytes(data_of(data), 130), 1);
    ASSERT_EQ(fake_probe.sent.size(), 3u);
    EXPECT_EQ(sent_payload(fake_probe.sent[0], 0), data.substr(0, 62));
    EXPECT_EQ(sent_payload(fake_probe.sent[1], 0), data.substr(62, 62));
    EXPECT_EQ(sent_payload(fake_probe.sent[2], 0), data.substr(124));
    EXPECT_EQ(fake_probe.send_timeouts, (std::vector<int>{300, 300, 300}));
    EXPECT_EQ(log_text(), "tx> " + data.substr(0, 62) + "\ntx> " + data.substr(62, 62) + "\ntx> " +
                              data.substr(124) + "\n");
    EXPECT_EQ(korrin::library_session().link.write_bytes(data_of(data), 0), 1);
    EXPECT_EQ(fake_probe.sent.size(), 3u);
}

TEST_F(ProbeTraffic, ALoneEscapeBecomesAnAbortReport) {
    const std::string escapes = "\x1b\x1b";
    ASSERT_EQ(korrin::library_session().link.write_bytes(data_of(escapes), 1), 1);
    ASSERT_EQ(fake_probe.sent.size(), 1u);
    EXPECT_EQ(sent_payload(fake_probe.sent[0], 2), "");
    EXPECT_EQ(log_text(), "debug> ESC converted into abort message and sent\n");

    ASSERT_EQ(korrin::library_session().link.write_bytes(data_of(escapes), 2), 1);
    ASSERT_EQ(fake_probe.sent.size(), 2u);
    EXPECT_EQ(sent_payload(fake_probe.sent[1], 0), escapes);

    fake_probe.send_results = {12};
    EXPECT_EQ(korrin::library_session().link.write_bytes(data_of(escapes), 1), 0);
    EXPECT_STREQ(korrin::library_session().link.last_error_text(),
                 "Write - not enough or too many bytes written (abort)");
}

TEST_F(ProbeTraffic, AShortWriteStopsWithTheBytesItWanted) {
    struct {
        int driver_result;
        const char* text;
    } cases[] = {
        {63, "wanted to write 62 bytes, written 62 bytes"},
        {0, "wanted to write 62 bytes, write failed"},
        {-1, "fake driver failure"},
    };
    const std::string data = bytes_of(100);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        forget_log();
        fake_probe.sent.clear();
        fake_probe.send_results = {c.driver_result};
        EXPECT_EQ(korrin::library_session().link.write_bytes(data_of(data), 100), 0);
        EXPECT_EQ(fake_probe.sent.size(), 1u); // no retry, no second report
        EXPECT_STREQ(korrin::library_session().link.last_error_text(), c.text);
        if (c.driver_result == -1)
            EXPECT_EQ(log_text(), "debug> fake driver failure\n");
        else
            EXPECT_EQ(log_text(), std::string("debug> Write - not enough or too many bytes "
                                              "written\ndebug> ") +
                                      c.text + "\ntx> " + data.substr(0, 62) + "\n");
    }
}

TEST_F(ProbeTraffic, SurplusOfAReportServesTheNextReads) {
    fake_probe.replies = {probe_says(0, "0123456789")};
    EXPECT_EQ(read_exact(1), "0");
    EXPECT_EQ(read_exact(9), "123456789");
    EXPECT_EQ(fake_probe.recv_calls, 1);

    const std::string a = bytes_of(62, 'A'), b = bytes_of(62, 'a');
    fake_probe.replies = {probe_says(0, a), probe_says(0, b)};
    EXPECT_EQ(read_exact(100), a + b.substr(0, 38));
    EXPECT_EQ(read_exact(24), b.substr(38));
    EXPECT_EQ(fake_probe.recv_calls, 3);
}

// A report holds more than the push-back store: reading a reply byte by byte loses none of it,
// and bytes given back come before the rest of the report.
TEST_F(ProbeTraffic, AFullReportReadByteByByteLosesNothing) {
    const std::string payload = bytes_of(62);
    fake_probe.replies = {probe_says(0, payload), probe_says(0, "!")};
    std::string got = read_exact(1);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(korrin::library_session().link.unread_byte('#'), 1);
    EXPECT_EQ(korrin::library_session().link.unread_byte('#'), 0);
    EXPECT_EQ(read_exact(32), std::string(32, '#'));
    while (got.size() < payload.size() + 1)
        got += read_exact(1);
    EXPECT_EQ(got, payload + "!");
    EXPECT_EQ(fake_probe.recv_calls, 2);

    fake_probe.replies = {probe_says(0, "xyz")};
    read_exact(1);
    korrin::library_session().link.flush(0); // the rest of a report is received data too
    EXPECT_EQ(read_exact(1, 0), std::string(1, '\0'));
}

TEST_F(ProbeTraffic, TextReportsAreLoggedNotRead) {
    fake_probe.replies = {probe_says(0, "O"), probe_says(1, "SWD clock 2000 kHz\n"),
                          probe_says(7, "ignored"), probe_says(0, "K\r\n")};
    std::string buf(4, '\0');
    ASSERT_EQ(
        korrin::library_session().link.read_exact(reinterpret_cast<uint8_t*>(buf.data()), 4, 0), 1);
    EXPECT_EQ(buf, "OK\r\n");
    EXPECT_EQ(log_text(), "debug> VUZEDIZ2: SWD clock 2000 kHz\nrx> OK\\0d\\0a\n");
}

TEST_F(ProbeTraffic, ReadExactGivesUpAfterTheReadTimeout) {
    korrin::library_session().link.set_timeouts(30, 30);
    fake_probe.replies = {probe_says(0, "ab")};
    EXPECT_EQ(read_exact(5, 0).substr(0, 2), "ab");
    EXPECT_GT(fake_probe.recv_calls, 1); // nothing within a driver call is not the end
    EXPECT_STREQ(korrin::library_session().link.last_error_text(), "wanted 5 bytes, read 2 bytes");
    EXPECT_EQ(log_text(), "debug> ReadFile - not enough or too many bytes read\n"
                          "debug> wanted 5 bytes, read 2 bytes\nrx> ab\n");
}

// A report that is not 64 bytes, or whose length byte claims more than it can carry, ends the
// read: nothing of it is taken, nothing beyond the report is looked at.
TEST_F(ProbeTraffic, BrokenReportsFailTheRead) {
    fake_reply too_long = probe_says(0, bytes_of(62));
    too_long.report[1] = 63;
    fake_reply long_text = probe_says(1, "text");
    long_text.report[1] = 255;
    fake_reply short_report = probe_says(0, "abc");
    short_report.count = 40;
    fake_reply long_report = probe_says(0, "abc");
    long_report.count = 65;
    for (const fake_reply& broken : {too_long, long_text, short_report, long_report}) {
        forget_log();
        korrin::library_session().link.unread_byte('p');
        fake_probe.replies = {broken, probe_says(0, "late")};
        std::string buf = read_exact(3, 0);
        EXPECT_EQ(buf, std::string("p\0\0", 3));
        EXPECT_STREQ(korrin::library_session().link.last_error_text(),
                     "USB Read failed (wrong packet size)");
        EXPECT_EQ(log_text(), "debug> USB Read failed (wrong packet size)\nrx> p\n");
        fake_probe.replies.clear();

        korrin::library_session().link.unread_byte('q');
        fake_probe.replies = {broken};
        int got = -1;
        uint8_t some[8] = {};
        EXPECT_EQ(korrin::library_session().link.read_some(some, 8, &got), 0);
        EXPECT_EQ(got, 1);
        EXPECT_EQ(some[0], 'q');
        EXPECT_STREQ(korrin::library_session().link.last_error_text(), "USB Read failed");
    }
}

TEST_F(ProbeTraffic, DriverFailureDuringARead) {
    fake_probe.replies = {probe_says(0, "ab"), fake_reply{-1, {}}};
    fake_probe.error = "device unplugged";
    EXPECT_EQ(read_exact(4, 0).substr(0, 2), "ab");
    EXPECT_STREQ(korrin::library_session().link.last_error_text(), "device unplugged");
    EXPECT_EQ(log_text(), "debug> device unplugged\nrx> ab\n");
}

TEST_F(ProbeTraffic, ReadSomeTakesOneReport) {
    uint8_t buf[8] = {};
    int got = -1;
    EXPECT_EQ(korrin::library_session().link.read_some(buf, 8, &got), 0);
    EXPECT_EQ(got, 0);
    EXPECT_STREQ(korrin::library_session().link.last_error_text(), "USB Read - timeout (no data)");
    EXPECT_EQ(fake_probe.recv_calls, 1);

    forget_log();
    fake_probe.replies = {probe_says(0, "hello world")};
    EXPECT_EQ(korrin::library_session().link.read_some(buf, 5, &got), 1);
    EXPECT_EQ(got, 5);
    EXPECT_EQ(std::string(buf, buf + 5), "hello");
    EXPECT_EQ(korrin::library_session().link.read_some(buf, 8, &got),
              0); // the rest, then nothing came
    EXPECT_EQ(got, 6);
    EXPECT_EQ(std::string(buf, buf + 6), " world");
    EXPECT_EQ(log_text(), "rx> hello\ndebug> USB Read - timeout (no data)\nrx>  world\n");
}

TEST_F(ProbeTraffic, ReadSomeLogsTextReportsWithTheInstancesTag) {
    struct {
        int type;
        const char* line;
    } cases[] = {{7, "debug> DEROVA18004300RIZ: probe ready\n"},
                 {8, "debug> vavozi11V30: probe ready\n"}};
    for (const auto& c : cases) {
        open_probe(c.type);
        fake_probe.replies = {probe_says(1, "probe ready\n")};
        uint8_t buf[4] = {};
        int got = -1;
        EXPECT_EQ(korrin::library_session().link.read_some(buf, 4, &got), 1);
        EXPECT_EQ(got, 0);
        EXPECT_EQ(log_text(), c.line);
    }
}

} // namespace
} // namespace korrin_test
