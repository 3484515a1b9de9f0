// Every subcommand registers itself on the application with the options all of them share.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

namespace korrin_cli {

// Exit codes, as the manual lists them.
enum exit_code : int {
    exit_ok = 0,
    exit_failed = 1,    // the library reported an error
    exit_usage = 2,     // bad arguments or options
    exit_cancelled = 3, // stopped by the user (Ctrl-C)
};

struct shared_options {
    std::vector<std::string> ports;
    int baud = 115200;
    double osc_mhz = 12.0;
    std::string device;
    int hwconfig = 0;
    int t1_ms = 0;
    int t2_ms = 0;
    bool highspeed = false;
    int max_baud = 0;
    bool half_duplex = false;
    std::string linefeeds = "auto";
    std::string probe;
    bool use_probe = false;
    int post_open_delay_ms = 0;
    std::string timeouts;
    std::string log_file;
    bool quiet = false;
    bool json = false;
};

// The command to run once parsing is done; it returns the exit code.
using command_action = std::function<int()>;

void register_devices_command(CLI::App& app, shared_options& options, command_action& action);

} // namespace korrin_cli
