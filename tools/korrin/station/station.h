// `korrin station`: a daemon that watches the job's ports, runs the job on every board that
// appears (each in a child process of its own, as a production line does), keeps the
// manufacturing record and serves the operator page and its JSON API.
#pragma once

#include <string>

namespace korrin_cli {

struct station_settings {
    std::string job_path;
    std::string listen = "127.0.0.1:8080";
    std::string db = "korrin-record.db";
    std::string token_file;
    std::string name; // of this station in the record; the host name when empty
    bool hold = false; // wait for the operator's Start
};

// Runs until Ctrl-C or SIGTERM; returns the exit code.
int run_station(const station_settings& settings);

// The child that programs one board for the station: the job on port, its progress and result
// on report_fd (progress lines, then the result and the board's fields).
int run_station_board(const std::string& job_path, const std::string& port, int64_t unit_serial,
                      const std::string& image_sha256, int report_fd);

} // namespace korrin_cli
