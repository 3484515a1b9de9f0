#include "support/sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace korrin_test {

namespace {

std::filesystem::path make_scratch_folder() {
    // Short, so that the pins socket's path fits a socket address.
    std::string pattern = "/tmp/korrin-sim-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a scratch folder");
    return pattern;
}

std::string read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The current environment with entries replaced or added (NAME=value).
std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
    std::vector<std::string> result;
    auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& x) {
            return name_of(x) == name_of(entry);
        });
        if (!replaced)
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

// Waits for pid up to timeout; true with its status when it ended.
bool wait_for_exit(pid_t pid, std::chrono::milliseconds timeout, int& status) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR))
            return r == pid;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
}

int exit_code_of(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

sim_process::sim_process(std::vector<std::string> arguments, sim_process_options options)
    : folder_(make_scratch_folder()) {
    if (std::string_view(sim_path).empty())
        throw std::runtime_error("korrin-sim was not built");
    std::vector<std::string> argv{sim_path};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    if (options.events)
        argv.insert(argv.end(), {"--events", events_path().string()});
    if (options.dump)
        argv.insert(argv.end(), {"--dump", dump_dir().string()});
    std::vector<std::string> environment = environment_with(pins_environment());

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string stderr_path = (folder_ / "stderr.txt").string();
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    const int spawned = posix_spawn(&pid_, argv[0].c_str(), &actions, &attributes,
                                    pointers(argv).data(), pointers(environment).data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    stdout_ = out[0];
    if (spawned != 0) {
        pid_ = -1;
        throw std::runtime_error(std::string("cannot start korrin-sim: ") + std::strerror(spawned));
    }

    // The first line is the pseudo-terminal's path.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::string line;
    while (line.empty() || line.back() != '\n') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{stdout_, POLLIN, 0};
        char c = 0;
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0 ||
            read(stdout_, &c, 1) != 1) {
            stop();
            throw std::runtime_error("korrin-sim printed no pseudo-terminal: " + stderr_text());
        }
        line += c;
    }
    line.pop_back();
    pty_ = line;
}

sim_process::~sim_process() {
    stop();
    if (stdout_ >= 0)
        ::close(stdout_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::vector<std::string> sim_process::events() const {
    std::vector<std::string> lines;
    std::ifstream in(events_path());
    std::string line;
    // A line without its end is still being written.
    while (std::getline(in, line) && !in.eof())
        lines.push_back(line);
    return lines;
}

std::string sim_process::wait_for_event(std::initializer_list<std::string_view> texts,
                                        std::chrono::milliseconds timeout, size_t from) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const std::vector<std::string> lines = events();
        for (size_t i = from; i < lines.size(); ++i) {
            const bool all = std::all_of(texts.begin(), texts.end(), [&](std::string_view t) {
                return lines[i].find(t) != std::string::npos;
            });
            if (all)
                return lines[i];
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return "";
        std::this_thread::sleep_for(5ms);
    }
}

bool sim_process::dump(std::chrono::milliseconds timeout) const {
    // The accounting is the dump's last file, renamed into place once the rest is written.
    const std::filesystem::path marker = dump_dir() / "accounting.json";
    std::error_code ignored;
    std::filesystem::remove(marker, ignored);
    signal(SIGUSR1);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!std::filesystem::exists(marker)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::string sim_process::dump_file(const std::string& name) const {
    return read_whole(dump_dir() / name);
}

void sim_process::signal(int number) const {
    if (pid_ > 0)
        kill(pid_, number);
}

int sim_process::stop() {
    if (pid_ <= 0)
        return -1;
    int status = 0;
    kill(pid_, SIGTERM);
    if (!wait_for_exit(pid_, 10s, status)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return -1;
    }
    pid_ = -1;
    return exit_code_of(status);
}

std::string sim_process::stderr_text() const {
    return read_whole(folder_ / "stderr.txt");
}

std::vector<std::string> sim_process::pins_environment() const {
    return {"KORRIN_SIM_PINS_DIR=" + pins_dir()};
}

void sim_process::use_pins_in_this_process() const {
    setenv("KORRIN_SIM_PINS_DIR", pins_dir().c_str(), 1);
}

host_result run_host(const std::vector<std::string>& argv,
                     const std::vector<std::string>& extra_environment,
                     std::chrono::milliseconds timeout, bool preload_pins) {
    host_result result;
    std::vector<std::string> extra = extra_environment;
    if (preload_pins) {
        extra.push_back(std::string("LD_PRELOAD=") + pins_library_path);
        // A host built with AddressSanitizer wants its runtime first in the library list;
        // the preload comes before it, which is harmless for this small library.
        const char* asan = std::getenv("ASAN_OPTIONS");
        extra.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                        "verify_asan_link_order=0");
    }
    std::vector<std::string> environment = environment_with(extra);
    std::vector<std::string> arguments = argv;

    char output_path[] = "/tmp/korrin-host-XXXXXX";
    const int output = mkstemp(output_path);
    if (output < 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output, 1);
    posix_spawn_file_actions_adddup2(&actions, output, 2);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, arguments[0].c_str(), &actions, nullptr,
                                     pointers(arguments).data(), pointers(environment).data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned == 0) {
        int status = 0;
        if (wait_for_exit(pid, timeout, status)) {
            result.exit_code = exit_code_of(status);
        } else {
            result.timed_out = true;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    } else {
        result.output = std::string("cannot start ") + arguments[0] + ": " + std::strerror(spawned);
    }
    ::close(output);
    result.output += read_whole(output_path);
    unlink(output_path);
    return result;
}

} // namespace korrin_test
