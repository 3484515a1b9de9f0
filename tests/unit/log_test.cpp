#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <sys/utsname.h>

#include "../support/log_reader.h"
#include "KorrinARMCortex.h"
#include "frame/entry.h"
#include "frame/session.h"
#include "frame/status.h"
#include "log/log.h"

namespace korrin {
namespace {

using korrin_test::read_log;
using korrin_test::scratch_dir;

class DiagnosticLog : public ::testing::Test {
protected:
    void SetUp() override {
        library_attach();
        log_path = dir.path / "korrin.log";
        kr_select_debug_mode(1, log_path.c_str());
    }

    std::string log_text() const { return read_log(log_path); }

    scratch_dir dir;
    std::filesystem::path log_path;
};

TEST(LogScrambleTable, IsAPermutationUndoneByTheDocumentedInverse) {
    std::set<uint8_t> seen(log_scramble_table.begin(), log_scramble_table.end());
    EXPECT_EQ(seen.size(), 256u);
    for (unsigned b = 0; b < 256; ++b)
        ASSERT_EQ(static_cast<uint8_t>(23u * (log_scramble_table[b] - 0x5Au)), b);
}

TEST_F(DiagnosticLog, FileHoldsNoPlainText) {
    log_line(log_message, "Synchronized");
    std::ifstream file(log_path, std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(raw.size(), std::string("debug> Synchronized\n").size());
    EXPECT_EQ(raw.find("Synchronized"), std::string::npos);
    EXPECT_EQ(raw.find("debug"), std::string::npos);
}

TEST_F(DiagnosticLog, BytesEscapedOutsidePrintableAscii) {
    const uint8_t question[] = {0x3F};
    const uint8_t ok_line[] = {0x4F, 0x4B, 0x0D, 0x0A};
    const uint8_t edges[] = {0x00, 0x1F, 0x20, 0x7E, 0x7F, 0x80, 0xFF, '\\'};
    log_bytes(log_tx, question, 1);
    log_bytes(log_rx, ok_line, 4);
    log_bytes(log_tx, edges, sizeof edges);
    EXPECT_EQ(log_text(), "tx> ?\n"
                          "rx> OK\\0d\\0a\n"
                          "tx> \\00\\1f ~\\7f\\80\\ff\\\n");
}

TEST_F(DiagnosticLog, LineTextWrittenAsItIs) {
    log_line(log_rx, "caf\xE9\x7F\x01");
    EXPECT_EQ(log_text(), "rx> caf\xE9\x7F\x01\n");
}

TEST_F(DiagnosticLog, KindsOtherThanTxAndRxAreMessages) {
    const uint8_t byte[] = {'x'};
    log_line(-1, "a");
    log_bytes(3, byte, 1);
    log_line(log_message, nullptr);
    log_bytes(log_rx, nullptr, 5);
    log_bytes(log_tx, byte, -3);
    EXPECT_EQ(log_text(), "debug> a\ndebug> x\ndebug> \nrx> \ntx> \n");
}

TEST_F(DiagnosticLog, PrintfAddsNoLineFeed) {
    EXPECT_EQ(log_printf("wanted %d bytes, read %d bytes", 5, 3), 28);
    log_printf("%s\n", " and more");
    log_line(log_message, "next");
    EXPECT_EQ(log_text(), "debug> wanted 5 bytes, read 3 bytes"
                          "debug>  and more\n"
                          "debug> next\n");
}

TEST_F(DiagnosticLog, PrintfEntryCutAtItsLimit) {
    std::string long_text(5000, 'z');
    EXPECT_EQ(log_printf("%s", long_text.c_str()), log_printf_limit);
    EXPECT_EQ(log_text(), "debug> " + std::string(log_printf_limit, 'z'));
}

TEST_F(DiagnosticLog, AppendsToWhatIsThere) {
    {
        std::ofstream earlier(log_path, std::ios::binary);
        earlier << "kept";
    }
    log_line(log_message, "x");
    EXPECT_EQ(read_log(log_path).substr(4), "debug> x\n");
    std::ifstream file(log_path, std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(raw.substr(0, 4), "kept");
}

TEST_F(DiagnosticLog, ModeZeroCreatesNothingAndPrintfReturnsZero) {
    kr_select_debug_mode(0, nullptr);
    log_line(log_message, "a");
    const uint8_t byte[] = {1};
    log_bytes(log_tx, byte, 1);
    EXPECT_EQ(log_printf("abc\n"), 0);
    EXPECT_FALSE(std::filesystem::exists(log_path));

    kr_select_debug_mode(2, nullptr);
    log_line(log_message, "back on");
    EXPECT_EQ(log_text(), "debug> back on\n");
}

TEST_F(DiagnosticLog, UnwritableFileCostsOnlyTheEntry) {
    std::string missing_dir = (dir.path / "no-such-dir" / "x.log").string();
    struct {
        const char* name;
    } cases[] = {{""}, {missing_dir.c_str()}, {dir.path.c_str()}};
    for (const auto& c : cases) {
        kr_select_debug_mode(1, c.name);
        log_line(log_message, "lost");
        EXPECT_EQ(log_printf("lost %d\n", 1), 7) << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path / "no-such-dir"));
}

TEST_F(DiagnosticLog, SelectDebugModeReportsSuccessWithEmptyMessage) {
    report_error(-2, "(transmit/receive)");
    kr_status_record* record = kr_select_debug_mode(0, nullptr);
    EXPECT_EQ(record, &status);
    EXPECT_EQ(record->status, 1);
    EXPECT_STREQ(record->message, "");
    EXPECT_EQ(korrin::log_destination().debug_mode, 0);
    EXPECT_EQ(std::string(korrin::log_destination().file_name), log_path.string());
}

TEST_F(DiagnosticLog, OverlongFileNameCutTo259Characters) {
    std::string name = (dir.path / "").string();
    name += std::string(300 - name.size(), 'n');
    kr_select_debug_mode(1, name.c_str());
    EXPECT_EQ(std::string(korrin::log_destination().file_name), name.substr(0, 259));

    std::string exact = name.substr(0, 259);
    kr_select_debug_mode(1, exact.c_str());
    EXPECT_EQ(std::string(korrin::log_destination().file_name), exact);
}

// The operating-system line comes from uname: sysname, release numbers, version string.
std::string expected_os_line() {
    utsname system{};
    uname(&system);
    int numbers[3] = {0, 0, 0};
    std::sscanf(system.release, "%d.%d.%d", &numbers[0], &numbers[1], &numbers[2]);
    return "debug> Windows version = " + std::string(system.sysname) + " (" +
           std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + ") build " +
           std::to_string(numbers[2]) + ", " + system.version + "\n";
}

TEST_F(DiagnosticLog, ConfigurationDump) {
    log_config(12.0, "/dev/ttyUSB0", 115200, 0x2C, "LPC1768", 1, 2, 0, 1, 50, 100, 230400, 0, 3, 1,
               25);
    log_config(14.7456, "COM3", 9600, 99999, nullptr, 0, 0, 1, 4, 0, 0, 0, 1, 7, 4, 0);
    std::string os_line = expected_os_line();
    EXPECT_EQ(log_text(), "debug> KorrinARMCortex Driver, Version 8.19.4884\n" + os_line +
                              "debug> General configuration:\n"
                              "debug> Oscillator Frequency = 12.000000 MHz\n"
                              "debug> Port = /dev/ttyUSB0, baudrate = 115200\n"
                              "debug> Device = LPC1768\n"
                              "debug> Not using ICP\n"
                              "debug> Communications configuration:\n"
                              "debug> Highspeed = 1, clocks = 2, maximum baudrate = 230400\n"
                              "debug> Half-duplex = 0, t1 = 50, t2 = 100, hardware config = 1\n"
                              "debug> Post open delay = 25\n"
                              "debug> Auto linefeed=0, TX linefeed=0, RX linefeed=1\n"
                              "debug> KorrinARMCortex Driver, Version 8.19.4884\n" +
                              os_line +
                              "debug> General configuration:\n"
                              "debug> Oscillator Frequency = 14.745600 MHz\n"
                              "debug> Port = COM3, baudrate = 9600\n"
                              "debug> Device = 99999 (<unknown device>)\n"
                              "debug> ICP interface = 7\n"
                              "debug> Communications configuration:\n"
                              "debug> Highspeed = 0, clocks = 0, maximum baudrate = 0\n"
                              "debug> Half-duplex = 1, t1 = 0, t2 = 0, hardware config = 4\n"
                              "debug> Post open delay = 0\n"
                              "debug> Auto linefeed=1, TX linefeed=0, RX linefeed=0\n");
}

TEST(WindowsVersionName, KnownAndUnknownVersions) {
    struct {
        int major;
        int minor;
        const char* name;
    } cases[] = {
        {3, 51, "Windows NT 3.51"},
        {4, 0, "Windows 95/NT 4.0"},
        {4, 10, "Windows 98"},
        {4, 90, "Windows ME"},
        {5, 0, "Windows 2000"},
        {5, 1, "Windows XP"},
        {5, 2, "Windows XP 64-bit/Server 2003"},
        {6, 0, "Windows Vista/Server 2008"},
        {6, 1, "Windows 7/Server 2008 R2"},
        {6, 2, "Windows 8/Server 2012"},
        {6, 3, "Windows 8/Server 2012 R2"},
        {6, 4, "<unknown>"},
        {10, 0, "<unknown>"},
        {51, 3, "<unknown>"},
        {0, 0, "<unknown>"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(windows_version_name(c.major, c.minor), c.name) << c.major << "." << c.minor;
}

} // namespace
} // namespace korrin
