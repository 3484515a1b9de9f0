// The library through the USB probe transport: the simulated driver library (libUSBDriver.so,
// found through LD_LIBRARY_PATH) carries the reports to korrin-sim serving the probe's side.
// Connecting with either instance, identification, erase, programming, verify and reading on
// an LPC17xx (UUencoded on its UART, raw bytes through the probe) and an LPC84x, the vector
// mapping through "Q", and what goes wrong with the driver or the probe.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <regex>

#include "memory_e2e_support.h"

namespace korrin_e2e {
namespace {

constexpr const char* socket_variable = "KORRIN_SIM_PROBE_SOCKET";
constexpr const char* version_variable = "KORRIN_SIM_PROBE_DRIVER_VERSION";

struct probe_part {
    const char* sim_part;
    int device_id;
    const char* signature;
    const char* version;
    const char* unmap_command; // the Q command that shows the user's flash at address 0
};

constexpr probe_part lpc1768{"LPC1768", 2008, "637615927", "4.1", "Q 1074774080 1"};
constexpr probe_part lpc845{"LPC845M301JBD48", 20014, "33874", "13.6", "Q 1074036736 2"};

std::string program_folder() {
    char program[PATH_MAX] = {};
    if (readlink("/proc/self/exe", program, sizeof program - 1) <= 0)
        return {};
    return std::filesystem::path(program).parent_path().string();
}

bool ends_with(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

class ProbeE2e : public host_session {
protected:
    void SetUp() override {
        host_session::SetUp();
        socket_path = (dir.path / "probe.sock").string();
        setenv(socket_variable, socket_path.c_str(), 1);
        unsetenv(version_variable);
    }
    void TearDown() override {
        host_session::TearDown();
        unsetenv(socket_variable);
        unsetenv(version_variable);
    }

    std::vector<std::string> probe_sim(const probe_part& part,
                                       std::vector<std::string> more = {}) const {
        std::vector<std::string> arguments{"--part", part.sim_part, "--probe-socket", socket_path};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    }

    static kr_status_record* connect_probe(int interface, const probe_part& part,
                                           const char* probe_serial = "") {
        kr_connect_params params{};
        params.osc_mhz = 12.0;
        params.baud_rate = 115200;
        params.device_id = part.device_id;
        params.interface_type = interface;
        params.linefeed_flags = 3; // overruled by the probe
        std::snprintf(params.probe_serial, sizeof params.probe_serial, "%s", probe_serial);
        return kr_connect(&params, sizeof params);
    }

    std::string socket_path;
};

struct connect_case {
    int interface;
    probe_part part;
};

class ProbeConnect : public ProbeE2e, public ::testing::WithParamInterface<connect_case> {};

TEST_P(ProbeConnect, ConnectIdentifyDisconnectAndConnectAgain) {
    const connect_case& c = GetParam();
    sim_process sim(probe_sim(c.part));
    kr_status_record* record = connect_probe(c.interface, c.part);
    ASSERT_EQ(record->status, 1) << record->message << "\n" << log_text();
    EXPECT_EQ(result_u32(record, 0), 0u); // the probe has no baud rate

    // The driver was handed the firmware image and the download tool beside this program.
    const std::string open = sim.wait_for_event({"\"probe_open\""});
    EXPECT_EQ(field(open, "firmware"), program_folder() + "/interfaces/VUZEDIZ2.hex");
    EXPECT_EQ(field(open, "tool"), program_folder() + "/dfu-util");
    EXPECT_EQ(field(sim.wait_for_event({"\"probe_debug\""}), "mode"), "1");
    const std::vector<std::string> configs = events_of_type(sim, "swd_config");
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(field(configs[0], "accepted"), "true") << configs[0];
    EXPECT_EQ(field(configs[0], "osc_khz"), "12000");

    record = kr_read_signature();
    EXPECT_EQ(record->status, 1) << record->message;
    EXPECT_STREQ(record->message, c.part.signature);
    record = kr_bootloader_version();
    EXPECT_STREQ(record->message, c.part.version);
    record = kr_serial_number();
    EXPECT_EQ(record->status, 1) << record->message;
    EXPECT_TRUE(std::regex_match(std::string(record->message), std::regex("[0-9]+( [0-9]+){3}")))
        << record->message;
    EXPECT_EQ(kr_disconnect()->status, 1);
    EXPECT_FALSE(sim.wait_for_event({"\"probe_close\""}).empty());

    EXPECT_TRUE(logged("debug> All usbdriver.dll functions found\n"));
    EXPECT_TRUE(logged("debug> Interface has forced linefeeds to: TX linefeed=1, RX linefeed=1\n"));
    EXPECT_TRUE(logged("debug> Opened bootloader\n"));
    EXPECT_TRUE(logged("debug> VUZEDIZ2: SWD configuration accepted\n"));

    // The bootloader stayed in command mode: the next connect finds it there.
    record = connect_probe(c.interface, c.part);
    ASSERT_EQ(record->status, 1) << record->message;
    EXPECT_STREQ(kr_read_signature()->message, c.part.signature);
    EXPECT_EQ(events_of_type(sim, "synchronized").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(BothInstances, ProbeConnect,
                         ::testing::Values(connect_case{7, lpc1768}, connect_case{8, lpc1768},
                                           connect_case{7, lpc845}, connect_case{8, lpc845}),
                         [](const ::testing::TestParamInfo<connect_case>& info) {
                             return std::string(info.param.part.device_id == 2008 ? "LPC1768"
                                                                                  : "LPC845") +
                                    "_interface_" + std::to_string(info.param.interface);
                         });

class ProbeMemory : public ProbeE2e, public ::testing::WithParamInterface<probe_part> {};

// Erase, program, verify and read back through the probe. Every transfer is raw bytes, also on
// the part whose UART transfers UUencoded lines; reads and checks below 512 switch the mapping
// with "Q" and never with a routine in RAM.
TEST_P(ProbeMemory, EraseProgramVerifyRead) {
    const probe_part& part = GetParam();
    memory_bytes image, old_image;
    put_pattern(image, 0, 0x1800);
    put_pattern(old_image, 0, 0x800, 3);
    const std::string hex = write_hex(dir.path / "image.hex", image);
    const std::string old = write_hex(dir.path / "old.hex", old_image);

    sim_process sim(probe_sim(part, {"--flash", old, "--probe-text-every", "3"}));
    ASSERT_EQ(connect_probe(7, part)->status, 1) << log_text();
    kr_status_record* record = kr_erase(-3, nullptr, 0, nullptr, 0, nullptr);
    ASSERT_EQ(record->status, 1) << record->message;
    record = kr_program(hex.c_str(), 0, 0, 0, 0, nullptr, nullptr, 0, 0, 0, nullptr, 0);
    ASSERT_EQ(record->status, 1) << record->message;
    record = kr_verify(hex.c_str(), 0, nullptr, 0);
    ASSERT_EQ(record->status, 1) << record->message;

    std::vector<uint8_t> read(0x1800, 0);
    record = kr_read_data_to_buffer(0, 0x17FF, read.data(), nullptr, 0);
    ASSERT_EQ(record->status, 1) << record->message;
    ASSERT_TRUE(sim.dump());
    const std::string flash = sim.dump_file("flash.bin");
    ASSERT_GE(flash.size(), read.size());
    EXPECT_TRUE(std::equal(read.begin(), read.end(), flash.begin(),
                           [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }));
    // The image, but for the valid-code checksum the programming put in the vector table.
    std::vector<uint8_t> expected = bytes_of(image, 0, 0x1800);
    std::copy(read.begin() + 0x1C, read.begin() + 0x20, expected.begin() + 0x1C);
    EXPECT_EQ(read, expected);

    EXPECT_TRUE(events_of_type(sim, "block").empty());
    EXPECT_FALSE(events_of_type(sim, "data").empty());
    const std::vector<std::string> lines = commands(sim);
    EXPECT_TRUE(has(lines, part.unmap_command));
    for (const std::string& line : lines)
        EXPECT_NE(line.rfind("G ", 0), 0u) << line;
    // Text reports came in between and were logged, not read.
    EXPECT_TRUE(logged("debug> VUZEDIZ2: link up, 3 data reports\n"));
}

INSTANTIATE_TEST_SUITE_P(Parts, ProbeMemory, ::testing::Values(lpc1768, lpc845),
                         [](const ::testing::TestParamInfo<probe_part>& info) {
                             return std::string(info.param.device_id == 2008 ? "LPC1768"
                                                                             : "LPC845");
                         });

// On LPC17xx the boot ROM shows at address 0 while the bootloader runs; through the probe the
// mapping register is written with "Q" around a read of the first 512 bytes.
TEST_F(ProbeE2e, VectorMappingWithQ) {
    const std::filesystem::path hex = dir.path / "low.hex";
    write_hex_words(hex, 0x100, {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00});
    sim_process sim(probe_sim(lpc1768, {"--flash", hex.string()}));
    ASSERT_EQ(connect_probe(8, lpc1768)->status, 1);
    kr_status_record* record = kr_verify(hex.c_str(), 0, nullptr, 0);
    EXPECT_EQ(record->status, 1) << record->message;

    std::vector<std::string> steps;
    for (const std::string& event : sim.events()) {
        const std::string type = field(event, "type");
        if (type == "mapping")
            steps.push_back("shows " + field(event, "shows"));
        else if (type == "command")
            steps.push_back(field(event, "line"));
    }
    auto unmap = std::find(steps.begin(), steps.end(), "Q 1074774080 1");
    ASSERT_NE(unmap, steps.end());
    ASSERT_NE(unmap + 1, steps.end());
    EXPECT_EQ(unmap[1], "shows flash");
    auto read = std::find_if(unmap, steps.end(),
                             [](const std::string& s) { return s.rfind("R 0 ", 0) == 0; });
    ASSERT_NE(read, steps.end());
    auto map_back = std::find(read, steps.end(), "Q 1074774080 0");
    ASSERT_NE(map_back, steps.end());
    ASSERT_NE(map_back + 1, steps.end());
    EXPECT_EQ(map_back[1], "shows boot_rom");
    EXPECT_TRUE(logged("debug> Unmapping bootloader vectors (LPC17xx)\n"));
}

TEST_F(ProbeE2e, ProbeChosenBySerialNumber) {
    sim_process sim(probe_sim(lpc845, {"--probe-serial", "KSIM-77"}));
    kr_status_record* record = connect_probe(7, lpc845, "KSIM-78");
    EXPECT_EQ(record->status, -2);
    EXPECT_TRUE(ends_with(record->message, " No probe with serial number KSIM-78"))
        << record->message;
    record = connect_probe(7, lpc845, "KSIM-77");
    EXPECT_EQ(record->status, 1) << record->message;
}

// What a host sees when the driver or the probe is not as it should be.
TEST_F(ProbeE2e, DriverAndProbeFailures) {
    sim_process sim(probe_sim(lpc845));

    setenv(version_variable, "2.0", 1);
    kr_status_record* record = connect_probe(7, lpc845);
    EXPECT_EQ(record->status, -18);
    EXPECT_TRUE(ends_with(record->message, " usbdriver.dll version 2.0 is unsupported"))
        << record->message;
    EXPECT_EQ(kr_read_signature()->status, -7);
    unsetenv(version_variable);

    // Another host has the probe.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    const int other = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    ASSERT_EQ(connect(other, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const std::string open_request("open\0\0", 6);
    ASSERT_EQ(send(other, open_request.data(), open_request.size(), 0), 6);
    char answer[8] = {};
    ASSERT_EQ(recv(other, answer, sizeof answer, 0), 2);
    record = connect_probe(8, lpc845);
    EXPECT_EQ(record->status, -2);
    EXPECT_TRUE(ends_with(record->message, " Probe is in use")) << record->message;
    close(other);

    unsetenv(socket_variable);
    record = connect_probe(8, lpc845);
    EXPECT_EQ(record->status, -2);
    EXPECT_TRUE(ends_with(record->message, " No probe found (KORRIN_SIM_PROBE_SOCKET is not set)"))
        << record->message;
    EXPECT_TRUE(logged("debug> No probe found (KORRIN_SIM_PROBE_SOCKET is not set)\n"));
}

// A raw connection reads single reports: text reports show in the log with the instance's tag.
// No connect has set an oscillator frequency here; the SWD configuration carries 0 kHz then.
TEST_F(ProbeE2e, RawTerminalLogsTextReportsWithTheInstancesTag) {
    sim_process sim(probe_sim(lpc845, {"--probe-text-every", "1"}));
    ASSERT_EQ(kr_select_device(lpc845.device_id, 0)->status, 1);
    kr_status_record* record = kr_raw_connect("", 0, 0, 8, "");
    ASSERT_EQ(record->status, 1) << record->message;
    ASSERT_EQ(kr_raw_transmit(reinterpret_cast<const uint8_t*>("?"), 1)->status, 1);
    std::string received;
    for (int attempt = 0; attempt < 200 && received.find("\r\n") == std::string::npos; ++attempt) {
        uint8_t buffer[64] = {};
        uint32_t got = 0;
        kr_raw_receive(buffer, sizeof buffer, &got);
        received.append(reinterpret_cast<const char*>(buffer), got);
        usleep(2000);
    }
    EXPECT_EQ(received, "Synchronized\r\n");
    EXPECT_EQ(kr_raw_disconnect()->status, 1);
    EXPECT_TRUE(logged("debug> vavozi11V30: SWD configuration accepted\n")) << log_text();
    EXPECT_TRUE(logged("debug> vavozi11V30: link up, 1 data reports\n"));
}

} // namespace
} // namespace korrin_e2e
