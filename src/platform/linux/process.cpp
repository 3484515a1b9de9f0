// Linux processes and temporary files for the external programs: mkostemp, posix_spawn of
// /bin/sh -c, a pipe for the output and waitpid polled against the library's clock.
#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/clock.h"

extern char** environ;

namespace korrin {

namespace {

constexpr const char* shell_path = "/bin/sh";
constexpr uint32_t longest_poll_ms = 20;

int as_fd(intptr_t handle) {
    return handle >= 0 && handle <= INT_MAX ? static_cast<int>(handle) : -1;
}

void record_end(process& p, int status) {
    p.ended = true;
    if (WIFEXITED(status)) {
        p.exit_code_known = true;
        p.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        p.exit_code_known = true;
        p.exit_code = 128 + WTERMSIG(status);
    }
}

// One look at the child: true when it has ended (its end is then in p), false while it runs.
// failed is set when the look itself failed.
bool collect_end(process& p, int options, bool& failed) {
    failed = false;
    int status = 0;
    for (;;) {
        const pid_t result = waitpid(static_cast<pid_t>(p.id), &status, options);
        if (result == static_cast<pid_t>(p.id)) {
            record_end(p, status);
            return true;
        }
        if (result == 0)
            return false;
        if (errno == EINTR)
            continue;
        if (errno == ECHILD) {
            // The system reaped it already (SIGCHLD ignored by the host): ended, code unknown.
            p.ended = true;
            return true;
        }
        failed = true;
        return false;
    }
}

struct spawn_setup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    bool ready = false;

    spawn_setup() {
        if (posix_spawn_file_actions_init(&actions) != 0)
            return;
        if (posix_spawnattr_init(&attributes) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return;
        }
        ready = true;
    }
    ~spawn_setup() {
        if (!ready)
            return;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    spawn_setup(const spawn_setup&) = delete;
    spawn_setup& operator=(const spawn_setup&) = delete;

    // write_end < 0: output and errors go to /dev/null.
    bool prepare(int write_end) {
        bool ok = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0;
        if (write_end >= 0)
            ok = ok && posix_spawn_file_actions_adddup2(&actions, write_end, 1) == 0;
        else
            ok = ok && posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0;
        ok = ok && posix_spawn_file_actions_adddup2(&actions, 1, 2) == 0;
        // The host's descriptors without close-on-exec stay with the host.
        ok = ok && posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;

        // A host that ignores SIGPIPE or SIGCHLD would pass that on: the generator must end when
        // its reader goes, and the programs' own children must be collectable.
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGCHLD);
        sigset_t unblocked;
        sigemptyset(&unblocked);
        ok = ok && posix_spawnattr_setsigdefault(&attributes, &defaults) == 0;
        ok = ok && posix_spawnattr_setsigmask(&attributes, &unblocked) == 0;
        ok = ok && posix_spawnattr_setpgroup(&attributes, 0) == 0;
        const short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP;
        return ok && posix_spawnattr_setflags(&attributes, flags) == 0;
    }
};

} // namespace

bool temp_directory(std::span<char> directory) {
    const char* dir = std::getenv("TMPDIR");
    if (dir == nullptr || *dir == '\0')
        dir = "/tmp";
    const size_t length = std::strlen(dir);
    if (length >= directory.size())
        return false;
    std::memcpy(directory.data(), dir, length + 1);
    return true;
}

bool create_temp_file(const char* directory, const char* prefix, std::span<char> path) {
    if (directory == nullptr || prefix == nullptr || path.empty())
        return false;
    const size_t length = std::strlen(directory);
    const char* separator = length > 0 && directory[length - 1] == '/' ? "" : "/";
    const int written =
        std::snprintf(path.data(), path.size(), "%s%s%sXXXXXX", directory, separator, prefix);
    if (written < 0 || static_cast<size_t>(written) >= path.size()) {
        path[0] = '\0';
        return false;
    }
    const int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // mkostemp asks for 0600 but the umask could take bits away.
    const bool ok = fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    close(fd);
    if (!ok)
        unlink(path.data());
    return ok;
}

bool delete_file(const char* path) {
    return path != nullptr && unlink(path) == 0;
}

void append_literal_argument(std::string& command_line, std::string_view word) {
    // Inside single quotes the shell takes every character literally; a quote itself is closed,
    // written escaped and reopened.
    command_line += " '";
    for (const char c : word) {
        if (c == '\'')
            command_line += "'\\''";
        else
            command_line += c;
    }
    command_line += '\'';
}

bool process_start(const char* command_line, process_output output, process& p) {
    p = process{};
    if (command_line == nullptr)
        return false;
    int pipe_ends[2] = {-1, -1};
    if (output == process_output::piped && pipe2(pipe_ends, O_CLOEXEC) != 0)
        return false;

    pid_t pid = -1;
    int result = -1;
    {
        spawn_setup setup;
        if (setup.ready && setup.prepare(pipe_ends[1])) {
            char shell_name[] = "sh";
            char command_option[] = "-c";
            char* argv[] = {shell_name, command_option, const_cast<char*>(command_line), nullptr};
            result =
                posix_spawn(&pid, shell_path, &setup.actions, &setup.attributes, argv, environ);
        }
    }
    // Only the child may hold the write end, or the pipe would never report its end.
    const bool closed = pipe_ends[1] < 0 || close(pipe_ends[1]) == 0;
    if (result != 0) {
        if (pipe_ends[0] >= 0)
            close(pipe_ends[0]);
        return false;
    }
    p.id = pid;
    p.output = pipe_ends[0] >= 0 ? pipe_ends[0] : invalid_process_output;
    if (!closed) {
        process_release(p);
        return false;
    }
    return true;
}

int process_read_output(process& p, std::span<char> buf) {
    const int fd = as_fd(p.output);
    if (fd < 0 || buf.empty())
        return 0;
    const size_t wanted = std::min<size_t>(buf.size(), INT_MAX);
    for (;;) {
        const ssize_t n = read(fd, buf.data(), wanted);
        if (n >= 0)
            return static_cast<int>(n);
        if (errno != EINTR)
            return -1;
    }
}

void process_close_output(process& p) {
    const int fd = as_fd(p.output);
    if (fd >= 0)
        close(fd);
    p.output = invalid_process_output;
}

process_wait_result process_wait(process& p, uint32_t timeout_ms) {
    if (p.ended)
        return process_wait_result::ended;
    if (p.id == invalid_process_id)
        return process_wait_result::failed;
    const uint64_t deadline = monotonic_ms() + timeout_ms;
    uint32_t pause = 1;
    for (;;) {
        bool failed = false;
        if (collect_end(p, WNOHANG, failed))
            return process_wait_result::ended;
        if (failed)
            return process_wait_result::failed;
        const uint64_t now = monotonic_ms();
        if (now >= deadline)
            return process_wait_result::timed_out;
        sleep_ms(static_cast<uint32_t>(std::min<uint64_t>(pause, deadline - now)));
        pause = std::min(pause * 2, longest_poll_ms);
    }
}

bool process_exit_code(const process& p, int& code) {
    if (!p.ended || !p.exit_code_known)
        return false;
    code = p.exit_code;
    return true;
}

bool process_not_started(const process& p) {
    return p.ended && p.exit_code_known && (p.exit_code == 126 || p.exit_code == 127);
}

void process_kill(process& p) {
    if (p.ended || p.id == invalid_process_id)
        return;
    // The child is not yet collected, so its id (and the group named after it) is still ours.
    const pid_t pid = static_cast<pid_t>(p.id);
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    bool failed = false;
    collect_end(p, 0, failed);
}

void process_release(process& p) {
    process_close_output(p);
    process_kill(p);
    p = process{};
}

} // namespace korrin
