// The fast path's life on one operation: the loader written with "W" and started with "G", the
// handshake, the rate switch, and the end that gives the line back to the bootloader.
#pragma once

#include <cstdint>
#include <string>

#include "fast/fast_state.h"
#include "fast/loader_link.h"
#include "frame/session.h"

namespace korrin::fast {

// Notes what the last operation that asked for the fast path did, for kr_fast_report.
void note_path(fast_state& state, path_taken path, const std::string& text);

// Where the loader and its buffers go in the selected device's RAM; ok false when they do not
// fit.
struct ram_plan {
    bool ok = false;
    uint32_t loader = 0;
    uint32_t crc_table = 0;
    uint32_t buffer = 0;
    uint32_t block_size = 0;
    uint32_t stack_top = 0; // the loader's own stack, 8-byte aligned, above the buffer
};
ram_plan plan_ram(const target_choice& target);

// The bootloader answers commands again after code started by "G" ended, synchronised anew
// with "?" when it went back to its autobaud (*resynchronised then true); false when it
// answers neither.
bool bootloader_back(session& s, bool* resynchronised = nullptr);

class loader_session {
public:
    explicit loader_session(session& s) : s_(s) {}
    loader_session(const loader_session&) = delete;
    loader_session& operator=(const loader_session&) = delete;

    enum class outcome { running, rom_path, failed };

    // Starts the loader when the settings ask for it and the part allows it. rom_path: the
    // caller goes the bootloader's way (the reason is noted for kr_fast_report); failed: the
    // error code and detail are in error_code() and error_detail().
    outcome start() { return start(true); }
    // With raise_rate false the loader stays at the starting rate after its handshake.
    outcome start(bool raise_rate);
    // Ends the loader back into the bootloader at the starting rate. Also done by the
    // destructor; false when the bootloader does not answer afterwards.
    bool finish();
    // How the last finish went: the loader confirmed its END; the bootloader needed a new "?".
    bool end_confirmed() const { return end_confirmed_; }
    bool resynchronised() const { return resynchronised_; }
    ~loader_session();

    loader_link& link() { return link_; }
    uint32_t block_size() const { return plan_.block_size; }
    int error_code() const { return error_code_; }
    // Stays valid after the session is gone, until the next failure of any session.
    const char* error_detail() const;

    // One rate on trial and back: BAUD to rate, the two pings that prove it, BAUD back to the
    // starting rate and its two pings. made: the rate the loader's divisors give.
    enum class rate_check { carried, refused, did_not_carry, lost };
    rate_check check_rate(uint32_t rate, uint32_t& made);
    uint32_t start_baud() const { return start_baud_; }
    bool running() const { return running_; }
    const ram_plan& plan() const { return plan_; }
    // The mapping register as the bootloader left it, from the handshake's PING; LOADER_NO_MAP
    // where the loader was told of none.
    uint32_t rom_map() const { return rom_map_; }

    // Failure of a request after the loader started: ends it and keeps code and detail.
    outcome fail(int code, const std::string& detail);

private:
    outcome rom_path(const std::string& reason);
    bool switch_rate();
    bool try_rate(uint32_t rate);
    // Gives up a loader that is not heard: END at the rate it may listen at and at the starting
    // rate, then the bootloader; false when the bootloader does not answer.
    bool abandon(uint32_t listening_at);

    session& s_;
    loader_link link_;
    ram_plan plan_;
    uint32_t start_baud_ = 0;
    uint32_t last_tried_ = 0; // the last rate the loader accepted
    uint32_t rom_map_ = 0;
    bool running_ = false;
    bool end_confirmed_ = false;
    bool resynchronised_ = false;
    int error_code_ = 0;
    void set_detail(const char* detail);
};

// The loader one operation works through: the one kept running from an earlier call when there
// is one, else one started for this operation. keep() leaves it running for the next call when
// the host holds it (kr_fast_hold) and ends it otherwise; without keep(), as after a failure,
// it is ended with the operation.
class operation_loader {
public:
    explicit operation_loader(session& s);
    operation_loader(const operation_loader&) = delete;
    operation_loader& operator=(const operation_loader&) = delete;
    ~operation_loader();

    // running at once for a held loader; else as loader_session::start.
    loader_session::outcome start();
    // As loader_session::finish; true at once for a loader kept running.
    bool keep();
    loader_session& operator*() { return *loader_; }
    loader_session* operator->() { return loader_; }

private:
    session& s_;
    loader_session* loader_; // owned until keep() hands it to the session's fast state
};

} // namespace korrin::fast
