// korrin-sim as a child process of a test, and the host's end of its pseudo-terminal.
//
//   korrin_test::sim_process sim({"--part", "LPC1768"});
//   korrin_test::host_port host(sim.pty(), 115200);
//   host.write("?");
//   EXPECT_EQ(host.read_until("\r\n"), "Synchronized\r\n");
//   EXPECT_TRUE(sim.dump());                        // SIGUSR1; sim.dump_dir() has the images
//   EXPECT_FALSE(sim.wait_for_event({"\"host\""}).empty());
//
// Every simulator gets a scratch folder of its own with the event log (events.jsonl), the dump
// (dump/), its standard error (stderr.txt) and the pins socket (KORRIN_SIM_PINS_DIR), removed
// when it is destroyed; the destructor stops the simulator (SIGTERM, then SIGKILL).
//
// Pins: a host process moves DTR and RTS on the pseudo-terminal only through the pins library
// (KORRIN_SIM_PINS_PATH). Run a separate host program with run_host(), which preloads it and
// points it at the simulator's socket folder. A test binary that links korrin_sim_pins has the
// library ahead of the C library for its own calls as well; it then only needs the socket
// folder, which use_pins_in_this_process() sets.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace korrin_test {

using namespace std::chrono_literals;

// The programs the build made; empty when it did not make them.
inline constexpr const char* sim_path = KORRIN_SIM_PATH;
inline constexpr const char* pins_library_path = KORRIN_SIM_PINS_PATH;

struct sim_process_options {
    bool events = true; // pass --events <folder>/events.jsonl
    bool dump = true;   // pass --dump <folder>/dump
};

class sim_process {
public:
    // Starts korrin-sim with arguments and waits for its pseudo-terminal's path. Throws
    // std::runtime_error when it cannot start or does not print the path in time.
    explicit sim_process(std::vector<std::string> arguments, sim_process_options options = {});
    ~sim_process();
    sim_process(const sim_process&) = delete;
    sim_process& operator=(const sim_process&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& pty() const { return pty_; }
    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path dump_dir() const { return folder_ / "dump"; }
    std::filesystem::path events_path() const { return folder_ / "events.jsonl"; }
    std::string pins_dir() const { return folder_.string(); }

    // Every event line written so far.
    std::vector<std::string> events() const;
    // The first event line at or after index from that contains every text; waits up to
    // timeout for it and returns "" when it does not come.
    std::string wait_for_event(std::initializer_list<std::string_view> texts,
                               std::chrono::milliseconds timeout = 5s, size_t from = 0) const;

    // Sends SIGUSR1 and waits until the dump is complete; false when it does not come.
    bool dump(std::chrono::milliseconds timeout = 5s) const;
    // A file of the dump, whole ("" when missing).
    std::string dump_file(const std::string& name) const;

    void signal(int number) const;
    // Stops the simulator (SIGTERM) and returns its exit status (-1 if it had to be killed).
    // Afterwards stderr_text() is complete.
    int stop();
    bool running() const { return pid_ > 0; }
    std::string stderr_text() const;

    // NAME=value entries a host process needs to reach this simulator's pins socket.
    std::vector<std::string> pins_environment() const;
    // Points the pins library, linked into this process, at this simulator.
    void use_pins_in_this_process() const;

private:
    std::filesystem::path folder_;
    std::string pty_;
    pid_t pid_ = -1;
    int stdout_ = -1;
};

struct host_result {
    int exit_code = -1; // -1 when killed or on time-out
    bool timed_out = false;
    std::string output; // standard output and error together
};

// Runs argv[0] (looked up in PATH) with the pins library preloaded and extra_environment
// (e.g. sim.pins_environment()) added; kills it after timeout.
host_result run_host(const std::vector<std::string>& argv,
                     const std::vector<std::string>& extra_environment,
                     std::chrono::milliseconds timeout = 60s, bool preload_pins = true);

// The host's end of the line: the pseudo-terminal's slave, raw 8N1, at a rate of the test's
// choice (any number, through the kernel's termios2 requests).
class host_port {
public:
    host_port(const std::string& path, uint32_t baud);
    ~host_port();
    host_port(const host_port&) = delete;
    host_port& operator=(const host_port&) = delete;

    int fd() const { return fd_; }
    // The rates the host sends and receives at.
    void set_speeds(uint32_t sends, uint32_t receives);
    void write(std::string_view bytes);
    // Reads until the bytes read end with end, or until timeout; returns what came.
    std::string read_until(std::string_view end, std::chrono::milliseconds timeout = 2s);
    // Everything that arrives within the time.
    std::string read_for(std::chrono::milliseconds time);
    void close();

private:
    int fd_ = -1;
};

} // namespace korrin_test
