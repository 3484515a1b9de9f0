// One soak run: a fresh korrin-sim whose line corrupts and drops bytes, and the host's whole job
// on it (connect, erase the sectors the image needs, program, verify), judged by the simulator's
// flash dump; then, after any run that did not succeed, a new connection to a fault-free
// simulator that holds the flash the run left behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "e2e/program_e2e.h"
#include "soak/call_watchdog.h"

namespace korrin_soak {

struct soak_part {
    const korrin_e2e::flash_part* part;
    const char* transfer;     // how the part's data travel, for the report
    uint32_t image_size;      // bytes of random image from the bank's start
    uint32_t reconnect_probe; // 512 bytes read back after a reconnect (outside the boot ROM
                              // window some parts map at 0)
};

struct line_faults {
    uint64_t seed = 1;
    double corrupt_rate = 0; // per byte and direction
    double drop_rate = 0;
};

// The library's time-outs and the watchdog's limits that follow from them.
struct run_timing {
    milliseconds short_timeout{4000};
    milliseconds fault_free{0}; // the whole job on a clean line, measured once per part
};

enum class verdict {
    succeeded,         // every step reported success and the flash is the image
    failed_cleanly,    // a step failed with a negative status and a message
    silent_corruption, // every step reported success, the flash is not the image
    hang,              // the watchdog fired, or the run took longer than its time-outs explain
    failed_unclearly,  // a step reported neither success nor a negative status with a message
};

struct run_record {
    verdict result = verdict::failed_unclearly;
    std::string step; // the step that failed, or "" for none
    int status = 1;
    std::string message;
    std::string detail; // first flash difference, the watchdog's reason, ...
    milliseconds elapsed{0};
    milliseconds bound{0};
    bool reconnected = true; // the new connection after a failure worked
    std::string reconnect_problem;
};

struct soak_paths {
    std::filesystem::path dir;  // scratch files of the runs
    std::filesystem::path log;  // the library's diagnostic log of the current run
    std::filesystem::path keep; // when set: each run's log, decoded, and the simulator's events
    std::string label;          // names the kept files, with the run's seed
};

run_record soak_run(const soak_part& part, const line_faults& faults, const run_timing& timing,
                    call_watchdog& watchdog, const soak_paths& paths);

// The time a run may take: three times the fault-free job, plus every wait the library logged
// charged at the longest time-out that can end it (read and write time-outs at the short
// time-out; each receive flush at the pause before it, 110 ms for a parser reset or a read
// chunk's settling, and 1 s once for the pause after a third RESEND, which ends a job; each
// drain after starting code at 200 ms).
milliseconds explained_bound(const std::string& log_text, const run_timing& timing);

const char* verdict_name(verdict v);

} // namespace korrin_soak
