// Every subcommand registers itself on the application with the options all of them share.
// A command's callback stores the action to run; main runs it after parsing and turns a
// failure into its one-line message and exit code.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

#include "failure.h"

namespace korrin_cli {

struct shared_options {
    std::vector<std::string> ports;
    int baud = 115200;
    double osc_mhz = 12.0;
    std::string device;
    bool no_id_check = false; // trust --device without comparing the part identification
    unsigned bank = 0;
    int hwconfig = 0;
    int t1_ms = 120;
    int t2_ms = 240;
    bool highspeed = false;
    int max_baud = 460800;
    bool half_duplex = false;
    std::string linefeeds = "auto";
    std::string probe_serial;
    bool use_probe = false;
    int post_open_delay_ms = 0;
    std::string timeouts;
    std::string log_file;
    bool quiet = false;
    bool json = false;
};

// The command to run once parsing is done; it returns the exit code.
using command_action = std::function<int()>;

// The options every command shares, on the top-level application.
void add_shared_options(CLI::App& app, shared_options& options);

void register_devices_command(CLI::App& app, shared_options& options, command_action& action);
void register_info_command(CLI::App& app, shared_options& options, command_action& action);
void register_erase_command(CLI::App& app, shared_options& options, command_action& action);
void register_program_command(CLI::App& app, shared_options& options, command_action& action);
void register_verify_command(CLI::App& app, shared_options& options, command_action& action);
void register_image_info_command(CLI::App& app, shared_options& options, command_action& action);
void register_blank_check_command(CLI::App& app, shared_options& options, command_action& action);
void register_crc_command(CLI::App& app, shared_options& options, command_action& action);
void register_check_board_command(CLI::App& app, shared_options& options,
                                  command_action& action);
void register_crp_command(CLI::App& app, shared_options& options, command_action& action);
void register_reset_command(CLI::App& app, shared_options& options, command_action& action);
void register_read_command(CLI::App& app, shared_options& options, command_action& action);
void register_eeprom_command(CLI::App& app, shared_options& options, command_action& action);
void register_faim_command(CLI::App& app, shared_options& options, command_action& action);
void register_bank_command(CLI::App& app, shared_options& options, command_action& action);
void register_start_bootloader_command(CLI::App& app, shared_options& options,
                                       command_action& action);
void register_term_command(CLI::App& app, shared_options& options, command_action& action);
void register_log_command(CLI::App& app, shared_options& options, command_action& action);
void register_ports_command(CLI::App& app, shared_options& options, command_action& action);
void register_station_command(CLI::App& app, shared_options& options, command_action& action);

// All of the above, in the order --help lists them.
void register_commands(CLI::App& app, shared_options& options, command_action& action);

} // namespace korrin_cli
