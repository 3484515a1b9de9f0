// A production job: everything an operator must not change, fixed in a TOML file that
// `korrin program --job` runs once and `korrin station` runs on every board it sees.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"

namespace korrin_cli {

// Per-unit serial numbers: each board gets the next one, written at address as 4
// little-endian bytes (as --data writes them); last is the range's end.
struct job_serial {
    uint64_t start = 0;
    uint64_t last = UINT32_MAX;
    uint32_t address = 0;
};

struct job_file {
    std::string path;
    std::string name;
    std::string image;        // relative paths are taken from the job file's folder
    std::string image_sha256; // of the image file's bytes, read with the job
    std::string format = "auto";
    std::string device;
    int hwconfig = 0;
    int baud = 115200;
    double osc_mhz = 12.0;
    std::vector<std::string> ports;
    std::string verify = "auto"; // auto, crc, readback or none
    std::string erase = "auto";
    int retries = 3;
    bool fast = false;
    bool reset = false;
    // The fixed ports are pogo-pin fixtures: the adapter stays plugged in, so a board is there
    // only while a chip answers the bootloader's synchronisation on it.
    bool fixture = false;
    std::optional<job_serial> serial;
};

// Reads and checks the job: a usage failure naming the file, the line and the key for a key
// it does not know or a value that does not fit; the image must be readable and the part
// catalogued.
job_file read_job_file(const std::string& path);

// The --data text that writes serial number value as the job places it.
std::string serial_data(const job_serial& serial, uint64_t value);

// The job's connection settings on options; a usage failure when the command line names a
// different part.
void apply_job_connection(const job_file& job, shared_options& options);

// Runs the job once on the board at port (defined with `program`); unit_serial is the serial
// number this board gets when the job issues them. Throws the failure that ends the board.
void program_job_board(const shared_options& options, const job_file& job,
                       const std::string& port, std::optional<uint64_t> unit_serial);

} // namespace korrin_cli
