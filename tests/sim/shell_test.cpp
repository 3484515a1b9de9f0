// korrin-sim as a program: its pseudo-terminal, the host coming and going, the link, the dump,
// the event log and its command line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "sim_test_support.h"

namespace korrin_test {
namespace {

TEST(SimShell, PrintsThePseudoTerminalAndLinksIt) {
    const std::filesystem::path link =
        std::filesystem::temp_directory_path() / ("korrin-sim-link-" + std::to_string(getpid()));
    {
        sim_process sim({"--part", "LPC1768", "--link", link.string()});
        EXPECT_TRUE(sim.pty().starts_with("/dev/pts/")) << sim.pty();
        EXPECT_EQ(std::filesystem::read_symlink(link), sim.pty());
        host_port host(link.string(), 115200);
        synchronise(host);
        EXPECT_EQ(sim.stop(), 0);
    }
    // The link goes with the simulator; a stale one would lead the next host to a dead port.
    EXPECT_FALSE(std::filesystem::is_symlink(std::filesystem::symlink_status(link)));
}

// A host that opens the port and does not set it up still gets the bytes as sent: no echo of
// its own bytes, no CR turned into LF or LF into CR LF.
TEST(SimShell, BytesPassUnchangedBeforeTheHostSetsUpTheLine) {
    sim_process sim({"--part", "LPC1768"});
    const int fd = open(sim.pty().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    auto exchange = [fd](std::string_view sent, size_t expected) {
        EXPECT_EQ(write(fd, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
        std::string received;
        while (received.size() < expected) {
            pollfd p{fd, POLLIN, 0};
            char buffer[64];
            if (poll(&p, 1, 2000) <= 0)
                break;
            const ssize_t n = read(fd, buffer, sizeof(buffer));
            if (n <= 0)
                break;
            received.append(buffer, static_cast<size_t>(n));
        }
        return received;
    };
    EXPECT_EQ(exchange("?", 14), "Synchronized\r\n");
    EXPECT_EQ(exchange("Synchronized\r", 17), "Synchronized\rOK\r\n");
    close(fd);
}

TEST(SimShell, KeepsItsStateWhileTheHostClosesAndReopens) {
    sim_process sim({"--part", "LPC1768"});
    {
        host_port host(sim.pty(), 115200);
        synchronise(host);
    }
    ASSERT_FALSE(sim.wait_for_event({"\"host\"", "closed"}).empty());
    for (int session = 0; session < 2; ++session) {
        host_port host(sim.pty(), 115200);
        // Still synchronised: a command is answered at once.
        host.write("J\r");
        EXPECT_TRUE(host.read_until("\r\n", 2s).starts_with("J\r0\r\n")) << session;
        host.read_until("\r\n");
    }
    std::vector<std::string> host_events;
    for (const std::string& line : sim.events()) {
        if (line.find("\"host\"") != std::string::npos)
            host_events.push_back(line.find("open") != std::string::npos ? "open" : "closed");
    }
    ASSERT_GE(host_events.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(host_events.begin(), host_events.begin() + 5),
              (std::vector<std::string>{"open", "closed", "open", "closed", "open"}));
}

TEST(SimShell, DropsWhatTheLastHostLeftUnread) {
    sim_process sim({"--part", "LPC1768", "--synced"});
    {
        host_port host(sim.pty(), 115200);
        host.write("J\r");
        ASSERT_FALSE(sim.wait_for_event({"\"J\""}).empty());
    }
    ASSERT_FALSE(sim.wait_for_event({"\"host\"", "closed"}).empty());
    host_port host(sim.pty(), 115200);
    EXPECT_EQ(host.read_for(300ms), "");
}

TEST(SimShell, DumpsOnSignalAndOnExit) {
    sim_process sim({"--part", "LPC1768"});
    {
        host_port host(sim.pty(), 115200);
        synchronise(host);
    }
    ASSERT_TRUE(sim.dump());
    const std::string accounting = sim.dump_file("accounting.json");
    EXPECT_FALSE(std::isnan(json_number(accounting, "wire_and_flash_s"))) << accounting;
    EXPECT_FALSE(std::isnan(json_number(accounting, "think_s"))) << accounting;
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(sim.dump_dir()))
        ++files;
    EXPECT_GE(files, 2u) << "the chip's images next to the accounting";

    std::filesystem::remove_all(sim.dump_dir());
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_TRUE(std::filesystem::exists(sim.dump_dir() / "accounting.json"));
    EXPECT_NE(sim.stderr_text().find("korrin-sim: host think time"), std::string::npos)
        << sim.stderr_text();
}

TEST(SimShell, EventLogHasOneObjectALine) {
    sim_process sim({"--part", "LPC1768"});
    {
        host_port host(sim.pty(), 115200);
        synchronise(host);
    }
    ASSERT_FALSE(sim.wait_for_event({"\"host\"", "closed"}).empty());
    const std::vector<std::string> lines = sim.events();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.front().find("\"start\""), std::string::npos) << lines.front();
    EXPECT_NE(lines.front().find(sim.pty()), std::string::npos) << lines.front();
    for (const std::string& line : lines) {
        EXPECT_TRUE(line.starts_with("{") && line.ends_with("}")) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
}

struct command_line_case {
    std::vector<std::string> arguments;
    int exit_code;
    std::string output;
};

TEST(SimShell, CommandLineErrorsAndPartList) {
    const command_line_case cases[] = {
        {{"--list-parts"}, 0, "LPC1768"},
        {{"--part", "LPC9999"}, 2, "unknown part LPC9999"},
        {{}, 2, "--part is required"},
        {{"--part", "LPC1768", "--crp", "4"}, 105, "--crp"},
        {{"--part", "LPC1768", "--corrupt-rate", "1.5"}, 105, "--corrupt-rate"},
        {{"--part", "LPC1768", "--flash", "/nonexistent/image.hex"}, 105, "--flash"},
        {{"--part", "LPC1768", "--serial-number", "1 2 3"},
         2,
         "--serial-number \"1 2 3\" is not four decimal 32-bit words"},
        {{"--part", "LPC1768", "--serial-number", "1 2 3 4294967296"},
         2,
         "--serial-number \"1 2 3 4294967296\" is not four decimal 32-bit words"},
        {{"--part", "LPC1768", "--serial-number", "1 2 3 0x4"},
         2,
         "--serial-number \"1 2 3 0x4\" is not four decimal 32-bit words"},
    };
    for (const command_line_case& c : cases) {
        std::vector<std::string> argv{sim_path};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const host_result result = run_host(argv, {}, 10s, false);
        EXPECT_EQ(result.exit_code, c.exit_code) << result.output;
        EXPECT_NE(result.output.find(c.output), std::string::npos) << result.output;
    }
}

} // namespace
} // namespace korrin_test
