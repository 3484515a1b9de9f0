// DTR and RTS through the pins library: this test binary links it ahead of the C library, and
// a separate host gets it preloaded. DTR set holds RST low, RTS set holds ISP low.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "sim_test_support.h"

namespace korrin_test {
namespace {

struct pins_fixture : ::testing::Test {
    sim_process sim{{"--part", "LPC1768"}};
    host_port host{sim.pty(), 115200};

    void SetUp() override { sim.use_pins_in_this_process(); }

    int lines() const {
        int bits = -1;
        EXPECT_EQ(ioctl(host.fd(), TIOCMGET, &bits), 0) << std::strerror(errno);
        return bits;
    }
    size_t events_before = 0;

    // Changes the lines; pins_event then looks only at what came after.
    void change(unsigned long request, int bits) {
        events_before = sim.events().size();
        EXPECT_EQ(ioctl(host.fd(), request, &bits), 0) << std::strerror(errno);
    }
    std::string pins_event(const char* dtr, const char* rts) const {
        return sim.wait_for_event({"\"pins\"", dtr, rts}, 5s, events_before);
    }
};

TEST_F(pins_fixture, LineRequestsReachTheChip) {
    struct step {
        unsigned long request;
        int bits;
        int lines_after;
        const char* dtr;
        const char* rts;
    };
    // A request a caller passed as a sign-extended int still names the same request.
    const unsigned long sign_extended_bic = 0xFFFFFFFF00000000ul | TIOCMBIC;
    const step steps[] = {
        {TIOCMBIS, TIOCM_DTR, TIOCM_DTR, "\"dtr\":1", "\"rts\":0"},
        {TIOCMBIS, TIOCM_RTS, TIOCM_DTR | TIOCM_RTS, "\"dtr\":1", "\"rts\":1"},
        {sign_extended_bic, TIOCM_DTR, TIOCM_RTS, "\"dtr\":0", "\"rts\":1"},
        {TIOCMSET, TIOCM_DTR, TIOCM_DTR, "\"dtr\":1", "\"rts\":0"},
        {TIOCMSET, 0, 0, "\"dtr\":0", "\"rts\":0"},
    };
    for (const step& s : steps) {
        change(s.request, s.bits);
        EXPECT_EQ(lines(), s.lines_after);
        const std::string event = pins_event(s.dtr, s.rts);
        EXPECT_FALSE(event.empty()) << s.dtr << " " << s.rts;
    }
    EXPECT_NE(
        sim.wait_for_event({"\"dtr\":1", "\"rts\":1"}).find("\"rst_low\":true,\"isp_low\":true"),
        std::string::npos);
}

TEST_F(pins_fixture, ResetHoldsTheChipSilentUntilReleased) {
    synchronise(host);
    change(TIOCMBIS, TIOCM_DTR | TIOCM_RTS);
    ASSERT_FALSE(pins_event("\"dtr\":1", "\"rts\":1").empty());
    host.write("?");
    EXPECT_EQ(host.read_for(300ms), "");
    // Released with ISP low, the chip starts its bootloader afresh: "?" synchronises again.
    change(TIOCMBIC, TIOCM_DTR);
    ASSERT_FALSE(pins_event("\"dtr\":0", "\"rts\":1").empty());
    synchronise(host);
}

TEST_F(pins_fixture, BreakIsReported) {
    EXPECT_EQ(ioctl(host.fd(), TIOCSBRK), 0);
    EXPECT_FALSE(sim.wait_for_event({"\"break\"", "true"}).empty());
    EXPECT_EQ(ioctl(host.fd(), TIOCCBRK), 0);
    EXPECT_FALSE(sim.wait_for_event({"\"break\"", "false"}).empty());
}

TEST_F(pins_fixture, ClosingThePortDropsTheLines) {
    change(TIOCMBIS, TIOCM_DTR);
    ASSERT_FALSE(pins_event("\"dtr\":1", "\"rts\":0").empty());
    host.close();
    EXPECT_FALSE(sim.wait_for_event({"\"pins\"", "\"dtr\":0", "\"cause\":\"close\""}).empty());
}

// Released with ISP high and valid code in flash, the chip runs the user application at its own
// rate; the application's command brings the bootloader back.
TEST(SimPins, ResetWithIspHighStartsTheApplication) {
    const std::filesystem::path image =
        std::filesystem::temp_directory_path() / ("korrin-sim-app-" + std::to_string(getpid()));
    {
        // Eight words summing to 0: valid user code.
        const uint32_t vectors[8] = {0x10001000, 0x101, 0, 0, 0, 0, 0, 0u - 0x10001000 - 0x101};
        std::ofstream(image, std::ios::binary)
            .write(reinterpret_cast<const char*>(vectors), sizeof(vectors));
    }
    sim_process sim({"--part", "LPC1768", "--flash", image.string(), "--app-baud", "9600",
                     "--app-command", "go\\r"});
    std::filesystem::remove(image);
    sim.use_pins_in_this_process();
    host_port host(sim.pty(), 9600);
    int bits = TIOCM_DTR;
    ASSERT_EQ(ioctl(host.fd(), TIOCMBIS, &bits), 0);
    ASSERT_EQ(ioctl(host.fd(), TIOCMBIC, &bits), 0);
    EXPECT_EQ(host.read_until("\r\n"), "korrin-sim application on LPC1768\r\n");
    host.write("go\r");
    EXPECT_EQ(host.read_until("."), "go\r.");
    host.set_speeds(115200, 115200);
    synchronise(host);
}

TEST(SimPins, OtherDescriptorsAndRequestsPassThrough) {
    const int null_device = open("/dev/null", O_RDWR);
    ASSERT_GE(null_device, 0);
    int bits = 0;
    EXPECT_EQ(ioctl(null_device, TIOCMGET, &bits), -1);
    EXPECT_EQ(errno, ENOTTY);
    close(null_device);

    sim_process sim({"--part", "LPC1768"});
    host_port host(sim.pty(), 115200);
    int queued = -1;
    EXPECT_EQ(ioctl(host.fd(), FIONREAD, &queued), 0);
    EXPECT_EQ(queued, 0);
}

TEST(SimPins, PreloadedIntoAnotherProgram) {
    sim_process sim({"--part", "LPC1768"});
    // The system's Python calls the C library's ioctl for fcntl.ioctl, as any C host does.
    const std::string script = "import fcntl, os, struct, termios\n"
                               "fd = os.open('" +
                               sim.pty() +
                               "', os.O_RDWR | os.O_NOCTTY)\n"
                               "fcntl.ioctl(fd, termios.TIOCMBIS, struct.pack('i', "
                               "termios.TIOCM_RTS))\n"
                               "bits = struct.unpack('i', fcntl.ioctl(fd, termios.TIOCMGET, "
                               "struct.pack('i', 0)))[0]\n"
                               "print('lines', bits & (termios.TIOCM_DTR | termios.TIOCM_RTS))\n";
    const host_result result =
        run_host({"/usr/bin/python3", "-c", script}, sim.pins_environment(), 20s);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("lines 4"), std::string::npos) << result.output;
    EXPECT_FALSE(sim.wait_for_event({"\"pins\"", "\"dtr\":0", "\"rts\":1"}).empty());
}

} // namespace
} // namespace korrin_test
