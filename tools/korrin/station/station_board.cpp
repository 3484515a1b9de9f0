// The station's child for one board: a process of its own (the library holds one connection
// per process), started afresh by the station so that nothing of the station's threads or
// database handles comes along.
#include <unistd.h>

#include <cstdio>

#include "failure.h"
#include "interrupt.h"
#include "job_file.h"
#include "output.h"
#include "station.h"

namespace korrin_cli {

namespace {

void send(int fd, const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        const ssize_t n = write(fd, text.data() + at, text.size() - at);
        if (n <= 0)
            return;
        at += static_cast<size_t>(n);
    }
}

} // namespace

int run_station_board(const std::string& job_path, const std::string& port, int64_t unit_serial,
                      const std::string& image_sha256, int fd) {
    set_output_mode(true, false);
    set_board_of_several(true); // the part and serial number go to the fields
    restart_interrupt_watch([fd](int code, const char* message) {
        send(fd, "R\t" + std::to_string(code) + "\t" + message);
    });
    set_progress_sink(
        [fd](const std::string& label, const std::string& unit, uint64_t done, uint64_t total) {
            send(fd, "P\t" + label + "\t" + unit + "\t" + std::to_string(done) + "\t" +
                         std::to_string(total) + "\n");
        });
    int code = exit_ok;
    std::string message;
    try {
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
    } catch (const failure& error) {
        code = error.exit_code;
        message = error.what();
    } catch (const std::exception& error) {
        code = exit_failed;
        message = error.what();
    }
    if (!take_final_output())
        for (;;) // the interrupt watch sends the cancel and ends the process
            pause();
    send(fd, "R\t" + std::to_string(code) + "\t" + message + '\0' + json_result().record());
    close(fd);
    std::fflush(nullptr);
    _exit(code);
}

} // namespace korrin_cli
