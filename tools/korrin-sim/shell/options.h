// The command line of korrin-sim.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chip/chip.h"
#include "shell/probe_options.h"

namespace sim {

struct shell_options {
    chip_options chip;
    std::string link;   // a symbolic link to the slave
    std::string flash;  // initial flash image
    std::string dump;   // folder for the images and the accounting
    std::string events; // the event log
    bool realtime = false;
    double latency_ms = 0;
    uint64_t seed = 1;
    double corrupt_rate = 0;
    double drop_rate = 0;
    std::vector<uint64_t> cut_after; // --drop-after: the line goes dead after so many host bytes
    uint32_t adapter_max_baud = 0;   // above this rate every byte either way arrives garbled; 0: none
    bool list_parts = false;
    probe_link_options probe;
};

// Parses the command line. Returns -1 to go on, else the exit code (after --help, an error,
// or --list-parts, which print what they have to say).
int parse_options(int argc, char** argv, shell_options& options);

// Four decimal 32-bit words separated by blanks, as the "N" command answers; false for anything
// else, leaving words as they were.
bool parse_serial_number(const std::string& text, std::vector<uint32_t>& words);

// Turns \r, \n, \t, \\ and \xHH in text into the bytes they name.
std::string unescape(const std::string& text);

} // namespace sim
