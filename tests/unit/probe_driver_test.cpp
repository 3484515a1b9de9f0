// The probe transport's side of the driver library: loading it and finding its entry points,
// the files handed to it, opening and closing the probe, and the configuration reports.
#include <unistd.h>

#include <climits>

#include "frame/session.h"
#include "probe_fixture.h"
#include "transport/link.h"

namespace korrin_test {
namespace {

using korrin::select_transport;

uint32_t le32(const std::vector<uint8_t>& report, size_t at) {
    return uint32_t{report[at]} | uint32_t{report[at + 1]} << 8 | uint32_t{report[at + 2]} << 16 |
           uint32_t{report[at + 3]} << 24;
}

TEST_F(ProbeLink, LoadingNamesTheFirstMissingEntryPointInCheckOrder) {
    struct load_case {
        std::set<std::string> missing;
        const char* text;
    } cases[] = {
        {{"USBDriver_Version"}, "Failed to find USBDriver_Version function"},
        {{"USBDriver_Init", "USBDriver_GetLastErrorA"}, "Failed to find USBDriver_Init function"},
        {{"USBDriver_DeInit"}, "Failed to find USBDriver_DeInit function"},
        {{"USBDriver_GetDevicePathforPID"},
         "Failed to find USBDriver_GetDevicePathforPID function"},
        {{"USBDriver_GetDevicePathforSerialNumber"},
         "Failed to find USBDriver_GetDevicePathforSerialNumber function"},
        {{"USBDriver_Open", "USBDriver_Close"}, "Failed to find USBDriver_Open function"},
        {{"USBDriver_Close"}, "Failed to find USBDriver_Close function"},
        // Utility_ToWide is looked up before Send but checked after Recv.
        {{"USBDriver_Utility_ToWide", "USBDriver_Send"}, "Failed to find USBDriver_Send function"},
        {{"USBDriver_Recv"}, "Failed to find USBDriver_Recv function"},
        {{"USBDriver_Utility_ToWide"}, "Failed to find USBDriver_Utility_ToWide function"},
        {{"USBDriver_GetLastErrorA"}, "Failed to find USBDriver_GetLastErrorA"},
    };
    for (const load_case& c : cases) {
        SCOPED_TRACE(c.text);
        forget_log();
        fake_probe = fake_probe_state{};
        fake_probe.missing = c.missing;
        EXPECT_EQ(select_transport(korrin::library_session().link, 8), 0);
        EXPECT_EQ(korrin::current_transport_type(korrin::library_session().link), 0);
        EXPECT_STREQ(korrin::library_session().link.last_error_text(), c.text);
        EXPECT_EQ(log_text(), "");
        // The library stays loaded until the next selection gives it back; nothing else can
        // use the incomplete driver meanwhile.
        EXPECT_EQ(fake_probe.unloads, 0);
        EXPECT_EQ(korrin::library_session().link.open("", ""), 0);
        EXPECT_EQ(korrin::library_session().link.prepare_open(), 0);
        EXPECT_EQ(korrin::library_session().link.is_open(), 0);
        EXPECT_TRUE(fake_probe.sent.empty());
        EXPECT_EQ(select_transport(korrin::library_session().link, 0), 1);
        EXPECT_EQ(fake_probe.unloads, 1);
    }
}

TEST_F(ProbeLink, LoadingChecksTheMajorVersionOnly) {
    fake_probe.major = 2;
    fake_probe.minor = 0;
    EXPECT_EQ(select_transport(korrin::library_session().link, 7), 0);
    EXPECT_STREQ(korrin::library_session().link.last_error_text(),
                 "usbdriver.dll version 2.0 is unsupported");
    EXPECT_EQ(log_text(), "debug> usbdriver.dll version 2.0 is unsupported\n");

    forget_log();
    fake_probe.major = 1;
    fake_probe.minor = 37;
    EXPECT_EQ(select_transport(korrin::library_session().link, 7), 1);
    EXPECT_EQ(korrin::current_transport_type(korrin::library_session().link), 7);
    EXPECT_STREQ(korrin::library_session().link.last_error_text(), "");
    EXPECT_EQ(log_text(), "debug> All usbdriver.dll functions found\n");
}

TEST_F(ProbeLink, MissingLibrary) {
    fake_probe.present = false;
    EXPECT_EQ(select_transport(korrin::library_session().link, 7), 0);
    EXPECT_STREQ(korrin::library_session().link.last_error_text(),
                 "Failed to load libUSBDriver.so");
    EXPECT_EQ(log_text(), "debug> Failed to load libUSBDriver.so\n");
    EXPECT_EQ(korrin::library_session().link.deinit(), 0); // nothing to give back
}

TEST_F(ProbeLink, DriverGetsTheFilesBesideTheProgram) {
    char program[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", program, sizeof program - 1), 0);
    const std::string folder = std::filesystem::path(program).parent_path().string();
    ASSERT_EQ(select_transport(korrin::library_session().link, 7), 1);
    EXPECT_EQ(korrin::library_session().link.prepare_open(), 1);
    EXPECT_EQ(fake_probe.firmware_path,
              std::wstring(folder.begin(), folder.end()) + L"/interfaces/VUZEDIZ2.hex");
    EXPECT_EQ(fake_probe.tool_path, std::wstring(folder.begin(), folder.end()) + L"/dfu-util");
}

TEST_F(ProbeLink, OpenFindsTheProbeByProductIdOrBySerialNumber) {
    korrin::log_destination().debug_mode = 0x1234567;
    ASSERT_EQ(select_transport(korrin::library_session().link, 7), 1);
    forget_log();
    ASSERT_EQ(korrin::library_session().link.open("COM9", ""), 1);
    EXPECT_EQ(fake_probe.product_id, 0xF059);
    EXPECT_EQ(fake_probe.opened_path, "fake-probe-path");
    EXPECT_EQ(korrin::library_session().link.is_open(), 1);
    EXPECT_EQ(korrin::library_session().link.native_handle(), 42);
    EXPECT_EQ(log_text(), "debug> Opened bootloader\n");
    // The diagnostic mode follows at once: one word, though the length byte says 1.
    ASSERT_EQ(fake_probe.sent.size(), 1u);
    EXPECT_EQ(fake_probe.sent[0][0], 3);
    EXPECT_EQ(fake_probe.sent[0][1], 1);
    EXPECT_EQ(le32(fake_probe.sent[0], 2), 0x1234567u);
    EXPECT_EQ(fake_probe.send_timeouts[0], 1000);

    // Opening again closes the probe first.
    fake_probe.handle = 43;
    ASSERT_EQ(korrin::library_session().link.open("", "KSIM-0042"), 1);
    EXPECT_EQ(fake_probe.closed_handles, std::vector<int>{42});
    EXPECT_EQ(fake_probe.serial, L"KSIM-0042");
    EXPECT_EQ(korrin::library_session().link.native_handle(), 43);

    korrin::library_session().link.close();
    korrin::library_session().link.close();
    EXPECT_EQ(fake_probe.closed_handles, (std::vector<int>{42, 43}));
    EXPECT_EQ(korrin::library_session().link.is_open(), 0);
    EXPECT_EQ(korrin::library_session().link.native_handle(), -1);
}

TEST_F(ProbeLink, OpenFailuresCarryTheDriversText) {
    ASSERT_EQ(select_transport(korrin::library_session().link, 7), 1);
    struct {
        int path_result;
        int open_result;
    } cases[] = {{-1, 0}, {0, -1}};
    for (const auto& c : cases) {
        forget_log();
        fake_probe.path_result = c.path_result;
        fake_probe.open_result = c.open_result;
        fake_probe.error = "no probe here (" + std::to_string(c.path_result) + ")";
        EXPECT_EQ(korrin::library_session().link.open("", ""), 0);
        EXPECT_EQ(korrin::library_session().link.last_error_text(), fake_probe.error);
        EXPECT_EQ(log_text(), "debug> " + fake_probe.error + "\n");
        EXPECT_EQ(korrin::library_session().link.is_open(), 0);
        EXPECT_TRUE(fake_probe.sent.empty());
    }
}

TEST_F(ProbeLink, DebugModeReachesOnlyAnOpenProbe) {
    ASSERT_EQ(select_transport(korrin::library_session().link, 7), 1);
    EXPECT_EQ(korrin::library_session().link.set_debug_mode(5), 1);
    EXPECT_TRUE(fake_probe.sent.empty());

    open_probe();
    kr_select_debug_mode(3, nullptr);
    ASSERT_EQ(fake_probe.sent.size(), 1u);
    EXPECT_EQ(le32(fake_probe.sent[0], 2), 3u);

    fake_probe.send_results = {63};
    EXPECT_EQ(korrin::library_session().link.set_debug_mode(1), 0);
    EXPECT_STREQ(korrin::library_session().link.last_error_text(),
                 "Write - not enough or too many bytes written (debug config)");
    fake_probe.send_results = {-1};
    EXPECT_EQ(korrin::library_session().link.set_debug_mode(1), 0);
    EXPECT_STREQ(korrin::library_session().link.last_error_text(), "fake driver failure");
}

// Deselecting the probe gives back the driver library; the probe it holds open goes first, so
// that no later close calls into a library that is gone.
TEST_F(ProbeLink, DeselectingClosesTheProbeAndUnloadsTheDriver) {
    open_probe();
    ASSERT_EQ(select_transport(korrin::library_session().link, 0), 1);
    EXPECT_EQ(fake_probe.closed_handles, std::vector<int>{42});
    EXPECT_EQ(fake_probe.unloads, 1);
    EXPECT_EQ(korrin::library_session().link.port_handle, -1);
    EXPECT_EQ(select_transport(korrin::library_session().link, 7), 1);
    EXPECT_EQ(korrin::library_session().link.is_open(), 0);
}

struct swd_case {
    int device_id;
    double osc_mhz;
    uint32_t words[14];
};

TEST_F(ProbeLink, ConfigureSendsTheSwdConfigurationOfTheSelectedPart) {
    const swd_case cases[] = {
        // LPC1768: frequency at bytes 38 to 41, the entry's pointer (0) after it.
        {2008,
         12.0,
         {100, 100, 2000, 0x10000008, 0x10000030, 0x10000020, 0x1FFF1FF1, 0x10007FFC, 4, 12000, 0,
          0, 0, 0x10000080}},
        // LPC845: a fractional kHz value is cut off.
        {20014,
         14.7456,
         {100, 100, 2000, 0x10000008, 0x10000030, 0x10000020, 0x0F001FF1, 0x100001FC, 4, 14745, 0,
          0, 0, 0x10000080}},
        // LPC1857: the IAP entry is found through a pointer.
        {18002,
         12.0009,
         {3, 10, 2000, 0x10000008, 0x10000030, 0x10000020, 0, 0x10007FFC, 0x1A000000, 12000,
          0x10400100, 1, 1, 0x10000080}},
    };
    for (const swd_case& c : cases) {
        SCOPED_TRACE(c.device_id);
        open_probe();
        ASSERT_EQ(kr_select_device(c.device_id, 0)->status, 1);
        korrin::library_session().osc_mhz = c.osc_mhz;
        korrin::library_session().link.unread_byte('x');
        EXPECT_EQ(korrin::library_session().link.configure(
                      115200, 1, korrin::device_of(korrin::library_session().target),
                      korrin::library_session().osc_mhz),
                  1);
        EXPECT_EQ(korrin::library_session().link.pushback.top, 0);
        ASSERT_EQ(fake_probe.sent.size(), 1u);
        const std::vector<uint8_t>& report = fake_probe.sent[0];
        const std::string payload = sent_payload(report, 4);
        EXPECT_EQ(payload.size(), 56u);
        for (size_t i = 0; i < 14; ++i)
            EXPECT_EQ(le32(report, 2 + 4 * i), c.words[i]) << "word " << i;
        EXPECT_EQ(fake_probe.send_timeouts[0], 1000);
    }
    fake_probe.send_results = {0};
    EXPECT_EQ(korrin::library_session().link.configure(
                  0, 0, korrin::device_of(korrin::library_session().target),
                  korrin::library_session().osc_mhz),
              0);
    EXPECT_STREQ(korrin::library_session().link.last_error_text(),
                 "Write - not enough or too many bytes written (swd config)");
    EXPECT_EQ(log_text(), "debug> Write - not enough or too many bytes written (swd config)\n");
}

TEST_F(ProbeLink, ChangingInstanceClosesTheOtherAndStartsAfresh) {
    open_probe(8);
    ASSERT_EQ(select_transport(korrin::library_session().link, 7),
              1); // B's probe is closed with its driver
    EXPECT_EQ(korrin::library_session().link.is_open(), 0);
    fake_probe.path_result = -1;
    EXPECT_EQ(korrin::library_session().link.open("", ""), 0);
    EXPECT_STREQ(korrin::library_session().link.last_error_text(), "fake driver failure");
    ASSERT_EQ(select_transport(korrin::library_session().link, 8), 1);
    EXPECT_STREQ(korrin::library_session().link.last_error_text(), "");
    EXPECT_EQ(korrin::library_session().link.is_open(), 0);
}

} // namespace
} // namespace korrin_test
