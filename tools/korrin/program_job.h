// Which sectors of a `program` run are confirmed written, and how the rest is done again after
// the line failed: a new connection (the chip is still in its bootloader), then an erase and a
// programming of only the sectors not yet confirmed, from the image the run must leave.
// A sector is confirmed once it was erased and the library reported every block of it that
// holds data as written; a sector that must end erased, once its erase was done.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "erasing.h"
#include "flash_contents.h"
#include "json.h"
#include "session.h"

namespace korrin_cli {

// A failure the line explains (bytes lost or garbled beyond the protocol's own retries), as
// opposed to one the bootloader or the inputs explain, which a retry would only repeat.
bool line_failure(const failure& error);

class program_job {
public:
    program_job(const session& target, const flash_contents& expected, std::vector<sector> sectors,
                bool erase_all);

    const flash_contents& expected() const { return expected_; }
    const std::vector<sector>& sectors() const { return sectors_; }

    // The run's sectors were erased: those that must end erased are confirmed.
    void erased(const std::vector<uint32_t>& numbers);
    void erased_all();
    // The library reported the flash block at offset (from the bank's start) as written; the
    // sectors it completes are added to changes.
    void block_written(uint64_t offset, flash_changes& changes);
    void ram_written() { ram_done_ = true; }
    // The sector already holds what it must (--skip-unchanged): nothing to erase or write.
    void confirm(uint32_t number);
    // A check found the flash different at address: its sector (or the RAM) is no longer
    // confirmed.
    void differs_at(uint32_t address);

    std::vector<sector> pending() const;
    // A check read these sectors back: those without a differing address hold the image and
    // need no further check unless they are done again.
    void checked(const std::vector<sector>& sectors, const std::vector<uint32_t>& differing);
    // The sectors no check has found right since they were last written.
    std::vector<sector> unchecked() const;
    // Sectors confirmed written, and sectors a check found right: a retry that raises neither
    // above their best made no progress.
    size_t progress() const;
    bool ram_pending() const { return !expected_.ram().empty() && !ram_done_; }
    // The sectors done again so far, for the check that follows.
    const std::vector<sector>& redone() const { return redone_; }
    bool ram_redone() const { return ram_redone_; }

    // Connects again on the session's port, with the part already known.
    void reconnect(const shared_options& options, const session& target) const;
    // Erases the pending sectors (the whole device again when its erase did not finish) and
    // programs them and the pending RAM from the image; a retry's work is checked afterwards.
    void redo(const session& target, flash_changes& changes, bool retry);

    // One retry, the in_row-th in a row without progress, for the progress output and the
    // JSON result.
    void report_retry(int attempt, int in_row, int retries, const failure& error);
    void add_to_json() const;

private:
    struct sector_state {
        bool erased = false;
        std::vector<uint64_t> blocks_left; // offsets of its data blocks not yet written
    };
    void reset_sector(size_t index);

    const flash_contents& expected_;
    std::vector<sector> sectors_;
    std::vector<sector_state> state_;
    uint32_t block_size_;
    bool erase_all_;
    bool ram_done_ = false;
    std::vector<bool> checked_right_; // per sector: a check found it right since it was written
    std::vector<sector> redone_;
    bool ram_redone_ = false;
    std::vector<std::string> retries_; // encoded JSON objects
};

} // namespace korrin_cli
