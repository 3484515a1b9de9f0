// The korrin binary as a child process of a test: its arguments, environment and standard
// input, with standard output and standard error kept apart, a time-out that kills it, and a
// way to signal it while it runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace korrin_cli_test {

using namespace std::chrono_literals;

inline constexpr const char* korrin_path = KORRIN_CLI_PATH;

struct run_options {
    std::vector<std::string> environment; // NAME=value, added to the test's own
    std::string input;                    // written to standard input, which then closes
    bool stderr_terminal = false;         // standard error on a pseudo-terminal
    std::chrono::milliseconds timeout = 60s;
};

struct run_result {
    int exit_code = -1; // -1 when killed
    bool timed_out = false;
    std::string out;
    std::string err;
};

class korrin_process {
public:
    korrin_process(const std::vector<std::string>& arguments, const run_options& options = {});
    ~korrin_process();
    korrin_process(const korrin_process&) = delete;
    korrin_process& operator=(const korrin_process&) = delete;

    // Collects output until the text appears on standard error or the time passes.
    bool wait_for_stderr(const std::string& text, std::chrono::milliseconds timeout);
    void signal(int number) const;
    // Waits for the end (killing it after the run's time-out) and returns everything.
    run_result finish();

private:
    void pump(int wait_ms);

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::chrono::steady_clock::time_point deadline_;
    run_result result_;
    bool done_ = false;
};

run_result run_korrin(const std::vector<std::string>& arguments, const run_options& options = {});

// Environment entries that give a korrin process the simulator's DTR and RTS (the pins
// library, preloaded, and the simulator's socket folder).
std::vector<std::string> pins_environment(const std::string& pins_dir);

// The lines of a text, without their ends.
std::vector<std::string> lines_of(const std::string& text);

} // namespace korrin_cli_test
