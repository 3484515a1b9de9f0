// The station's child for one board: a process of its own (the library holds one connection
// per process), started afresh by the station so that nothing of the station's threads or
// database handles comes along.
#include "board_runs.h"
#include "failure.h"
#include "job_file.h"
#include "output.h"
#include "station.h"

namespace korrin_cli {

int run_station_board(const std::string& job_path, const std::string& port, int64_t unit_serial,
                      const std::string& image_sha256, int fd) {
    set_output_mode(true, false);
    set_board_of_several(true); // the part and serial number go to the fields
    run_board_child(fd, [&] {
        const job_file job = read_job_file(job_path);
        // The record names the image the station read; a file changed since is not it.
        if (job.image_sha256 != image_sha256)
            throw failure(exit_usage, "The job's image " + job.image +
                                          " changed since the station started (SHA-256 " +
                                          job.image_sha256 + "). Restart the station.");
        shared_options options;
        apply_job_connection(job, options);
        options.quiet = true;
        program_job_board(options, job, port,
                          unit_serial >= 0 ? std::optional<uint64_t>(unit_serial) : std::nullopt);
    });
}

} // namespace korrin_cli
