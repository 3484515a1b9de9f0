#include "board_runs.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "failure.h"
#include "interrupt.h"
#include "output.h"

namespace korrin_cli {

namespace {

struct board_run {
    std::string port;
    pid_t pid = -1;
    int pipe_fd = -1;
    std::chrono::steady_clock::time_point start;
    double seconds = 0;
    int exit_code = -1;
    std::string error;
    std::string fields;
    bool done = false;
    std::string received; // from the child's pipe, not yet taken apart

    board_result result() const { return {port, seconds, exit_code, error, fields}; }
};

// The child's pipe carries progress lines, "P", label, unit, done and total separated by tabs,
// and at the end the result: "R", exit code and message separated by tabs, then a NUL and the
// board's JSON fields.
void send(int fd, const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        const ssize_t n = write(fd, text.data() + at, text.size() - at);
        if (n <= 0)
            return;
        at += static_cast<size_t>(n);
    }
}

} // namespace

void run_board_child(int fd, const std::function<void()>& board) {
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
        board();
    } catch (const failure& error) {
        code = error.exit_code;
        message = error.what();
    } catch (const std::exception& error) {
        code = exit_failed;
        message = error.what();
    }
    if (!take_final_output())
        for (;;) // the interrupt watch sends the cancel and ends the child
            pause();
    send(fd, "R\t" + std::to_string(code) + "\t" + message + '\0' + json_result().record());
    close(fd);
    std::fflush(nullptr);
    _exit(code);
}

namespace {

// Reads what the child has sent; false at the end of its output.
bool receive(board_run& run) {
    char buffer[512];
    const ssize_t n = read(run.pipe_fd, buffer, sizeof buffer);
    if (n <= 0)
        return false;
    run.received.append(buffer, static_cast<size_t>(n));
    return true;
}

// Passes on the complete progress lines received so far.
void take_progress(board_run& run, size_t index,
                   const std::function<void(const board_progress&)>& progress) {
    size_t end;
    while (run.received.rfind("P\t", 0) == 0 &&
           (end = run.received.find('\n')) != std::string::npos) {
        std::vector<std::string> fields(1);
        for (size_t i = 2; i < end; ++i) {
            if (run.received[i] == '\t')
                fields.emplace_back();
            else
                fields.back() += run.received[i];
        }
        run.received.erase(0, end + 1);
        if (fields.size() != 4)
            continue;
        progress({index, fields[0], fields[1], std::strtoull(fields[2].c_str(), nullptr, 10),
                  std::strtoull(fields[3].c_str(), nullptr, 10)});
    }
}

void collect(board_run& run, int status) {
    run.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - run.start).count();
    while (receive(run)) {
    }
    close(run.pipe_fd);
    // Progress lines hold no NUL, and the fields may hold anything: they are cut off first.
    const size_t fields = run.received.find('\0');
    if (fields != std::string::npos) {
        run.fields = run.received.substr(fields + 1);
        run.received.resize(fields);
    }
    const size_t at = run.received.rfind("R\t", 0) == 0 ? 0 : run.received.rfind("\nR\t");
    const std::string report =
        at == std::string::npos ? "" : run.received.substr(at == 0 ? 2 : at + 3);
    const size_t tab = report.find('\t');
    if (tab != std::string::npos) {
        run.exit_code = std::atoi(report.substr(0, tab).c_str());
        run.error = report.substr(tab + 1);
        for (char& c : run.error) {
            if (c == '\n')
                c = ' ';
        }
    } else {
        run.exit_code = exit_failed;
        run.error = WIFSIGNALED(status)
                        ? std::string("stopped by signal ") + strsignal(WTERMSIG(status))
                        : "no result from the child process";
    }
    run.done = true;
}

} // namespace

std::vector<board_result> run_boards(const std::vector<std::string>& ports,
                                     const board_function& board,
                                     const std::function<void(const board_progress&)>& progress,
                                     const std::function<void(const board_result&)>& finished) {
    std::vector<board_run> runs(ports.size());
    std::fflush(nullptr); // nothing buffered may be written twice
    for (size_t i = 0; i < ports.size(); ++i) {
        board_run& run = runs[i];
        run.port = ports[i];
        int fds[2];
        if (pipe(fds) != 0)
            throw failure(exit_failed, std::string("cannot start a child: ") + strerror(errno));
        run.start = std::chrono::steady_clock::now();
        run.pid = fork();
        if (run.pid < 0)
            throw failure(exit_failed, std::string("cannot start a child: ") + strerror(errno));
        if (run.pid == 0) {
            close(fds[0]);
            for (size_t j = 0; j < i; ++j)
                close(runs[j].pipe_fd);
            set_output_mode(true, json_mode()); // JSON fields go up the pipe
            set_board_of_several(true);
            const int null_fd = open("/dev/null", O_WRONLY);
            if (null_fd >= 0)
                dup2(null_fd, STDOUT_FILENO);
            run_board_child(fds[1], [&] { board(run.port); });
        }
        close(fds[1]);
        run.pipe_fd = fds[0];
    }
    note("Programming %zu boards", ports.size());

    // This process ends when its children have: they answer a Ctrl-C themselves.
    const interrupt_waits waits;
    size_t remaining = runs.size();
    bool forwarded = false;
    while (remaining > 0) {
        if (interrupted() && !forwarded) {
            for (const board_run& run : runs) {
                if (!run.done)
                    kill(run.pid, SIGINT);
            }
            forwarded = true;
        }
        std::vector<pollfd> pipes;
        for (const board_run& run : runs) {
            if (!run.done)
                pipes.push_back({run.pipe_fd, POLLIN, 0});
        }
        if (poll(pipes.data(), pipes.size(), 20) > 0) {
            for (size_t i = 0; i < runs.size(); ++i) {
                board_run& run = runs[i];
                for (const pollfd& p : pipes) {
                    if (p.fd == run.pipe_fd && (p.revents & POLLIN) && receive(run))
                        take_progress(run, i, progress);
                }
            }
        }
        int status = 0;
        const pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid <= 0)
            continue;
        for (board_run& run : runs) {
            if (run.pid == pid && !run.done) {
                collect(run, status);
                --remaining;
                finished(run.result());
            }
        }
    }

    std::vector<board_result> results;
    for (const board_run& run : runs)
        results.push_back(run.result());
    return results;
}

} // namespace korrin_cli
