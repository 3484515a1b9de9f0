// How a command stops: a failure carries the exit code and the one line the user sees.
#pragma once

#include <stdexcept>
#include <string>

#include "KorrinARMCortex.h"
#include "KorrinReport.h"

namespace korrin_cli {

// Exit codes, as the manual lists them.
enum exit_code : int {
    exit_ok = 0,
    exit_failed = 1,       // the library reported an error
    exit_usage = 2,        // bad arguments or options, a missing or unreadable input file
    exit_cancelled = 3,    // stopped by the user (Ctrl-C)
    exit_unknown_part = 4, // the part could not be identified: name it with --device
    exit_mismatch = 5,     // a check found a difference: verify, blank check
};

class failure : public std::runtime_error {
public:
    failure(int code, const std::string& message, int status = 0)
        : std::runtime_error(message), exit_code(code), library_status(status) {}
    // The same failure told in other words: what the library reported stays with it.
    failure(int code, const std::string& message, const failure& from)
        : std::runtime_error(message), exit_code(code), library_status(from.library_status),
          report(from.report) {}
    int exit_code;
    int library_status; // the library's status code, 0 when the library was not involved
    // Why the library's call failed (kind KR_FAILURE_NONE when the library was not involved).
    kr_failure_report report{};
};

[[noreturn]] inline void usage_error(const std::string& message) {
    throw failure(exit_usage, message);
}

// Throws unless the record reports success (status 1, or one of the extra success values the
// operation allows); the message is the library's own. A cancel from the progress callback
// becomes exit_cancelled.
const kr_status_record& check(const kr_status_record* record, int also_ok_1 = 1, int also_ok_2 = 1);

// A 32-bit value of result_data, stored most significant byte first.
uint32_t result_word(const kr_status_record& record, int offset);

} // namespace korrin_cli
