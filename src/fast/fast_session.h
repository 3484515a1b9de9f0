// The fast path's life on one operation: the loader written with "W" and started with "G", the
// handshake, the rate switch, and the end that gives the line back to the bootloader.
#pragma once

#include <cstdint>
#include <string>

#include "fast/loader_link.h"

namespace korrin::fast {

// What kr_fast_configure set.
struct fast_settings {
    bool enabled = false;
    uint32_t max_baud = 921600;
};
fast_settings& settings_of_fast();

// What the last operation that asked for the fast path did, for kr_fast_report.
enum class path_taken { not_asked, loader, rom };
void note_path(path_taken path, const std::string& text);
path_taken last_path();
uint32_t last_rate(); // of the last loader that ran
const std::string& last_path_text();

// Where the loader and its buffers go in the selected device's RAM; ok false when they do not
// fit.
struct ram_plan {
    bool ok = false;
    uint32_t loader = 0;
    uint32_t crc_table = 0;
    uint32_t buffer = 0;
    uint32_t block_size = 0;
};
ram_plan plan_ram();

class loader_session {
public:
    enum class outcome { running, rom_path, failed };

    // Starts the loader when the settings ask for it and the part allows it. rom_path: the
    // caller goes the bootloader's way (the reason is noted for kr_fast_report); failed: the
    // error code and detail are in error_code() and error_detail().
    outcome start();
    // Ends the loader back into the bootloader at the starting rate. Also done by the
    // destructor; false when the loader did not confirm.
    bool finish();
    ~loader_session();

    loader_link& link() { return link_; }
    uint32_t block_size() const { return plan_.block_size; }
    int error_code() const { return error_code_; }
    // Stays valid after the session is gone, until the next failure of any session.
    const char* error_detail() const;

    // Failure of a request after the loader started: ends it and keeps code and detail.
    outcome fail(int code, const std::string& detail);

private:
    outcome rom_path(const std::string& reason);
    bool switch_rate();

    loader_link link_;
    ram_plan plan_;
    uint32_t start_baud_ = 0;
    bool running_ = false;
    int error_code_ = 0;
    void set_detail(const char* detail);
};

} // namespace korrin::fast
