// The manufacturing record: one row per attempt on a board, and the serial numbers the job
// issues, in SQLite (a file) or PostgreSQL (a server several stations share).
//
// A serial number is taken, durably, before its board is touched (state "pending"); the
// attempt's row and the number's fate (kept: the board may hold it; or returned for the next
// board, when nothing was written) are written in one transaction when the board is done. A
// station that died during a board finds the numbers it left pending when it starts again and
// records each as an interrupted attempt, so that a number is never given to two boards and
// never disappears without a row.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "job_file.h"

namespace korrin_cli {

struct attempt_row {
    int64_t id = 0;
    std::string started; // UTC, ISO 8601 with milliseconds
    std::string finished;
    std::string station; // host, or the name the station was given
    std::string port;
    std::string adapter_serial;
    std::string part;
    std::string part_id;
    std::string chip_serial; // the chip's own serial number (N), where it has one
    std::string image_sha256;
    std::string job;
    std::optional<uint64_t> serial; // the number issued to the board
    std::string result;             // pass, fail, cancelled or interrupted
    std::string cause;              // words: what went wrong and what to do
    std::string erased_sectors;     // on a failure: JSON arrays of sector numbers
    std::string written_sectors;
    double seconds = 0;
    int retries = 0;
    int line_recoveries = 0;
    std::string korrin_version;
};

// The names of the columns, in the order of attempt_row and the CSV export.
const std::vector<std::string>& attempt_columns();
std::vector<std::string> attempt_values(const attempt_row& row);

struct shift_counts {
    int64_t passed = 0;
    int64_t failed = 0;
};

class record_store {
public:
    virtual ~record_store() = default;

    // The next number of the job's range for a board at port, taken durably; nullopt once the
    // range is used up.
    virtual std::optional<uint64_t> take_serial(const job_file& job, const std::string& station,
                                                const std::string& port,
                                                const std::string& taken_at) = 0;
    // Whether the job's range still has a number to issue (a free one or one never taken).
    virtual bool serials_left(const job_file& job) = 0;
    // Writes the attempt's row (its id is set) and settles the number taken for it (if any):
    // kept when the row names it (the board may hold it), else returned.
    virtual void finish(attempt_row& row, std::optional<uint64_t> taken) = 0;
    // The rows for the numbers this station left pending, recorded as interrupted attempts.
    virtual std::vector<attempt_row> recover(const std::string& station,
                                             const std::string& now) = 0;
    // Rows newest first: with since, only those after it; at most limit of them.
    virtual std::vector<attempt_row> rows(int64_t since, int limit) = 0;
    // Passed and failed attempts of this station since the time given.
    virtual shift_counts counts(const std::string& station, const std::string& since) = 0;
};

// where: a file name (SQLite) or a postgresql:// address. A failure (exit 2) naming it when it
// cannot be opened or set up.
std::unique_ptr<record_store> open_record_store(const std::string& where);

} // namespace korrin_cli
