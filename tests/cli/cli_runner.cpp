#include "cli_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "support/sim_process.h"

extern char** environ;

namespace korrin_cli_test {

namespace {

std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
    std::vector<std::string> result;
    auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& x : extra)
            replaced = replaced || name_of(x) == name_of(entry);
        // The tests choose the port themselves.
        if (!replaced && name_of(entry) != "KORRIN_PORT")
            result.push_back(entry);
    }
    result.insert(result.end(), extra.begin(), extra.end());
    return result;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

} // namespace

korrin_process::korrin_process(const std::vector<std::string>& arguments,
                               const run_options& options) {
    deadline_ = std::chrono::steady_clock::now() + options.timeout;
    int out[2], err[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    int err_child = -1;
    if (options.stderr_terminal) {
        int master = -1;
        if (openpty(&master, &err_child, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(err_child, F_SETFD, FD_CLOEXEC);
        err_ = master;
    } else {
        if (pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        err_ = err[0];
        err_child = err[1];
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_child, 2);
    std::vector<std::string> argv{korrin_path};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env = environment_with(options.environment);
    auto argv_p = pointers(argv);
    auto env_p = pointers(env);
    const int spawned =
        posix_spawn(&pid_, korrin_path, &actions, nullptr, argv_p.data(), env_p.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    close(err_child);
    if (spawned != 0)
        throw std::runtime_error(std::string("cannot start ") + korrin_path);
    out_ = out[0];
    if (!options.input.empty()) {
        [[maybe_unused]] ssize_t n = write(in[1], options.input.data(), options.input.size());
    }
    close(in[1]);
}

korrin_process::~korrin_process() {
    if (pid_ > 0 && !done_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0)
        close(out_);
    if (err_ >= 0)
        close(err_);
}

void korrin_process::pump(int wait_ms) {
    pollfd entries[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (poll(entries, 2, wait_ms) <= 0)
        return;
    char buffer[4096];
    if (entries[0].revents) {
        const ssize_t n = read(out_, buffer, sizeof buffer);
        if (n > 0)
            result_.out.append(buffer, static_cast<size_t>(n));
    }
    if (entries[1].revents) {
        const ssize_t n = read(err_, buffer, sizeof buffer);
        if (n > 0)
            result_.err.append(buffer, static_cast<size_t>(n));
    }
}

bool korrin_process::wait_for_stderr(const std::string& text, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (result_.err.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        pump(20);
    }
    return true;
}

void korrin_process::signal(int number) const {
    kill(pid_, number);
}

run_result korrin_process::finish() {
    int status = 0;
    bool exited = false;
    while (!exited) {
        pump(10);
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        exited = r == pid_;
        if (!exited && std::chrono::steady_clock::now() >= deadline_) {
            result_.timed_out = true;
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            exited = true;
        }
    }
    done_ = true;
    // What is still in the pipes.
    for (int i = 0; i < 50; ++i) {
        const size_t before = result_.out.size() + result_.err.size();
        pump(5);
        if (result_.out.size() + result_.err.size() == before)
            break;
    }
    result_.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result_;
}

run_result run_korrin(const std::vector<std::string>& arguments, const run_options& options) {
    korrin_process process(arguments, options);
    return process.finish();
}

std::vector<std::string> pins_environment(const std::string& pins_dir) {
    std::vector<std::string> env{"KORRIN_SIM_PINS_DIR=" + pins_dir,
                                 std::string("LD_PRELOAD=") + korrin_test::pins_library_path};
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                  "verify_asan_link_order=0");
    return env;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

} // namespace korrin_cli_test
