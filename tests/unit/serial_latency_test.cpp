// Lowering an adapter's latency when a port opens: the sysfs timer (in a fake sysfs tree) is set
// to 1 ms and put back on close, a port that refuses opens all the same with one line in the log,
// and KORRIN_NO_LOW_LATENCY leaves everything as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../support/log_reader.h"
#include "../support/pty_peer.h"
#include "KorrinARMCortex.h"
#include "frame/entry.h"
#include "platform/linux/serial_latency.h"
#include "platform/serial_port.h"

namespace korrin {
namespace {

namespace fs = std::filesystem;
using korrin_test::pty_peer;
using korrin_test::read_log;
using korrin_test::scratch_dir;

std::string file_text(const fs::path& path) {
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class LowLatency : public ::testing::Test {
protected:
    void SetUp() override {
        library_attach();
        kr_select_debug_mode(1, log_path.c_str());
        set_serial_sysfs_root(sysfs.path.c_str());
        // The timer of an adapter whose device node has the pseudo-terminal's name ("3" for
        // /dev/pts/3), as usb-serial drivers show theirs.
        const fs::path device =
            sysfs.path / "bus/usb-serial/devices" / fs::path(peer.slave_path).filename();
        fs::create_directories(device);
        timer = device / "latency_timer";
        std::ofstream(timer) << "16\n";
    }
    void TearDown() override {
        set_serial_sysfs_root(nullptr);
        kr_select_debug_mode(0, nullptr);
        unsetenv("KORRIN_NO_LOW_LATENCY");
    }
    std::string log_text() const { return fs::exists(log_path) ? read_log(log_path) : ""; }

    pty_peer peer;
    scratch_dir sysfs;
    scratch_dir logs;
    fs::path log_path = logs.path / "korrin.log";
    fs::path timer;
};

TEST_F(LowLatency, TimerSetToOneWhileOpenAndPutBackOnClose) {
    const fs::path link = logs.path / "by-id-link";
    fs::create_symlink(peer.slave_path, link);
    // The timer belongs to the device node, whatever name or link opened it.
    for (const std::string& name : {peer.slave_path, peer.slave_name(), link.string()}) {
        SCOPED_TRACE(name);
        intptr_t port = invalid_serial_handle;
        serial_port_record port_record;
        ASSERT_EQ(serial_port_open(name.c_str(), port, port_record), 0);
        EXPECT_EQ(file_text(timer), "1\n");
        serial_port_close(port, port_record);
        EXPECT_EQ(file_text(timer), "16\n");
    }
}

TEST_F(LowLatency, APortThatRefusesOpensAndSaysSoOnce) {
    // A pseudo-terminal has no serial settings: the driver refuses TIOCGSERIAL.
    intptr_t port = invalid_serial_handle;
    serial_port_record port_record;
    ASSERT_EQ(serial_port_open(peer.slave_name().c_str(), port, port_record), 0);
    EXPECT_EQ(serial_port_check(port), 0u);
    serial_port_close(port, port_record);
    EXPECT_EQ(log_text(), "debug> low latency flag not set on " + peer.slave_name() +
                              ": Inappropriate ioctl for device\n");

    // Without a timer file there is nothing more to say.
    fs::remove(timer);
    fs::remove(log_path);
    ASSERT_EQ(serial_port_open(peer.slave_name().c_str(), port, port_record), 0);
    serial_port_close(port, port_record);
    EXPECT_EQ(log_text(), "debug> low latency flag not set on " + peer.slave_name() +
                              ": Inappropriate ioctl for device\n");
}

TEST_F(LowLatency, SwitchedOffByTheEnvironment) {
    setenv("KORRIN_NO_LOW_LATENCY", "1", 1);
    intptr_t port = invalid_serial_handle;
    serial_port_record port_record;
    ASSERT_EQ(serial_port_open(peer.slave_path.c_str(), port, port_record), 0);
    EXPECT_EQ(file_text(timer), "16\n");
    serial_port_close(port, port_record);
    EXPECT_EQ(log_text(), "");
}

} // namespace
} // namespace korrin
