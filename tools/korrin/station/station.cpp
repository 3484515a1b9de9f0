#include "station.h"

#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "KorrinARMCortex.h"
#include "failure.h"
#include "interrupt.h"
#include "json.h"
#include "output.h"
#include "port_list.h"
#include "record_store.h"
#include "station_http.h"

namespace korrin_cli {

namespace {

using clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How often the ports are looked for: a board plugged in is seen within this, and the idle
// station costs next to nothing.
constexpr auto scan_interval = 300ms;
// Progress events for the page, at most this often per board.
constexpr auto progress_interval = 100ms;
// A fixture's board that is done is asked this often whether it is still there: often enough
// that the next board is seen soon after this one is lifted out, and rarely enough that a
// passed board sitting in its bootloader is left alone nearly all the time. An empty fixture
// is asked at every look at the ports.
constexpr auto fixture_done_probe_interval = 2s;
// How long a probe waits for each answer; a chip on a pseudo-terminal or a USB adapter answers
// in a few milliseconds.
constexpr auto probe_answer_wait = 100ms;

std::string utc_now() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const int millis = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000);
    std::tm t{};
    gmtime_r(&seconds, &t);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, millis);
    return text;
}

int64_t epoch_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string host_name() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

std::string self_path() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        throw failure(exit_failed, "cannot find the korrin program itself");
    return std::string(path, static_cast<size_t>(n));
}

bool has_wildcard(const std::string& pattern) {
    return pattern.find_first_of("*?[") != std::string::npos;
}

// A pattern can match only under a folder that exists: one that cannot is a typing error.
void check_pattern(const std::string& pattern) {
    if (pattern.rfind("serial:", 0) == 0)
        return;
    std::filesystem::path fixed;
    for (const auto& part : std::filesystem::path(pattern).parent_path()) {
        if (has_wildcard(part.string()))
            break;
        fixed /= part;
    }
    std::error_code error;
    if (fixed.empty() || !std::filesystem::is_directory(fixed, error))
        usage_error("the port pattern \"" + pattern + "\" matches nothing: " +
                    (fixed.empty() ? std::string("give an absolute path")
                                   : "there is no folder " + fixed.string()));
}

speed_t speed_of(int baud) {
    static const std::pair<int, speed_t> speeds[] = {
        {300, B300},         {600, B600},         {1200, B1200},       {2400, B2400},
        {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
        {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},
        {500000, B500000},   {576000, B576000},   {921600, B921600},   {1000000, B1000000},
        {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000},
        {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000}};
    // A rate between the standard ones probes at the next standard one below: the bootloader's
    // autobaud takes any of them.
    speed_t best = B300;
    for (const auto& [rate, speed] : speeds) {
        if (rate <= baud)
            best = speed;
    }
    return best;
}

// Reads from fd until the text holds what (or or_what) or the wait is over.
bool await(int fd, std::string& text, const char* what, const char* or_what = nullptr) {
    const clock::time_point end = clock::now() + probe_answer_wait;
    while (text.find(what) == std::string::npos &&
           (!or_what || text.find(or_what) == std::string::npos)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            return false;
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        text.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

// Whether a chip sits in the fixture on port: the job's reset into the bootloader if its wiring
// has one, then "?" at the job's rate, as a connection starts. A bootloader waiting for autobaud
// answers "Synchronized", and is then taken through the handshake to command mode, so that the
// programming that follows finds it as after any earlier connection; one already in command
// mode echoes the "?" or, with its echo off, answers the line it ends with a return code.
bool chip_answers(const std::string& port, const job_file& job) {
    const int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    termios settings{};
    if (tcgetattr(fd, &settings) == 0) {
        cfmakeraw(&settings);
        settings.c_cflag |= CLOCAL | CREAD;
        cfsetspeed(&settings, speed_of(job.baud));
        tcsetattr(fd, TCSANOW, &settings);
    }
    if (job.hwconfig == 1 || job.hwconfig == 2) {
        // RST on DTR and ISP on RTS, as the connection wires them: both held, RST let go, and
        // for wiring 1 ISP too once the bootloader has sampled it.
        int lines = TIOCM_DTR | TIOCM_RTS;
        ioctl(fd, TIOCMBIS, &lines);
        std::this_thread::sleep_for(50ms);
        lines = TIOCM_DTR;
        ioctl(fd, TIOCMBIC, &lines);
        std::this_thread::sleep_for(50ms);
        if (job.hwconfig == 1) {
            lines = TIOCM_RTS;
            ioctl(fd, TIOCMBIC, &lines);
        }
        std::this_thread::sleep_for(100ms);
    }
    tcflush(fd, TCIOFLUSH);
    const auto say = [fd](const std::string& text) {
        return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    };
    std::string answer;
    bool present = false;
    if (say("?") && await(fd, answer, "Synchronized\r\n", "?")) {
        if (answer.find("Synchronized") != std::string::npos) {
            answer.clear();
            present = say("Synchronized\r\n") && await(fd, answer, "OK\r\n");
            answer.clear();
            if (present)
                (void)(say(std::to_string(static_cast<long>(job.osc_mhz * 1000 + 0.5)) + "\r\n") &&
                       await(fd, answer, "OK\r\n"));
        } else {
            // Echoed in command mode: the "?" is dropped from the line being received.
            present = say("\x1b");
        }
    } else if (answer.empty() && say("\r\n") && await(fd, answer, "\r\n")) {
        present = answer.find_first_of("0123456789") != std::string::npos;
    }
    close(fd);
    return present;
}

// The raw encoded value of a field of a child's record ("" when absent).
std::string raw_field(const std::string& record, const std::string& key) {
    size_t at = 0;
    while (at < record.size()) {
        const size_t end = std::min(record.find('\n', at), record.size());
        const size_t tab = record.find('\t', at);
        if (tab < end && record.compare(at, tab - at, key) == 0)
            return record.substr(tab + 1, end - tab - 1);
        at = end + 1;
    }
    return "";
}

struct tile {
    std::string port;
    bool fixed = false; // named in the job, shown even while absent
    bool fixture = false; // there only while a chip answers on it
    clock::time_point next_probe{};
    bool present = false;
    bool armed = true; // may be programmed when present: false once done, until removed
    std::string state = "empty"; // empty, waiting, programming, pass, fail
    std::string step;
    uint64_t done = 0;
    uint64_t total = 0;
    double step_seconds = 0;
    std::string part;
    std::string chip_serial;
    std::string adapter_serial;
    std::optional<uint64_t> unit_serial;
    std::string cause;
    std::string remedy;
    int64_t record_id = 0;
    int64_t changed_ms = 0;
    // The child programming it.
    pid_t pid = -1;
    int fd = -1;
    std::string received;
    std::string started_at;
    clock::time_point started;
    clock::time_point step_started;
    clock::time_point last_event;
};

class station final : public station_view {
public:
    station(const station_settings& settings, job_file job, std::unique_ptr<record_store> records)
        : settings_(settings), job_(std::move(job)), records_(std::move(records)),
          name_(settings.name.empty() ? host_name() : settings.name), self_(self_path()),
          running_(!settings.hold), version_(std::string(kr_longversion()->message)) {
        if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
            throw failure(exit_failed, std::string("cannot make a pipe: ") + strerror(errno));
        for (const std::string& pattern : job_.ports) {
            if (!has_wildcard(pattern) && pattern.rfind("serial:", 0) != 0) {
                tile& t = tiles_[pattern];
                t.port = pattern;
                t.fixed = true;
                t.fixture = job_.fixture;
            }
        }
    }

    ~station() override {
        close(wake_[0]);
        close(wake_[1]);
    }

    void recover() {
        for (const attempt_row& row : records_->recover(name_, utc_now()))
            note("korrin station: serial number %llu was taken for %s when the station stopped; "
                 "recorded as interrupted (row %lld)",
                 static_cast<unsigned long long>(*row.serial), row.port.c_str(),
                 static_cast<long long>(row.id));
    }

    int run(station_server& server) {
        (void)server;
        clock::time_point last_scan{};
        while (!interrupted()) {
            const clock::time_point now = clock::now();
            if (now - last_scan >= scan_interval) {
                scan();
                last_scan = now;
            }
            start_boards();
            watch_children(children() ? 20 : 100);
        }
        stop_children();
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        return exit_ok;
    }

    // station_view
    std::string status_json() override {
        const std::lock_guard<std::mutex> lock(mutex_);
        json_object job;
        job.add("name", job_.name)
            .add("image", std::filesystem::path(job_.image).filename().string())
            .add("image_sha256", job_.image_sha256)
            .add("device", job_.device);
        if (job_.serial)
            job.add("serial_start", static_cast<int64_t>(job_.serial->start))
                .add("serial_end", static_cast<int64_t>(job_.serial->last))
                .add("serial_address", job_.serial->address);
        json_object counters;
        const int64_t all = passed_ + failed_;
        counters.add("passed", passed_).add("failed", failed_).add(
            "yield", all ? static_cast<double>(passed_) / static_cast<double>(all) : 0.0);
        json_object status;
        status.add("station", name_)
            .add("version", version_)
            .add("running", running_)
            .add("job", job)
            .add("counters", counters)
            .add_raw("ports", tiles_json())
            .add("error", error_)
            .add("sent_ms", epoch_ms());
        return status.text();
    }

    std::string ports_json() override {
        const std::lock_guard<std::mutex> lock(mutex_);
        return json_object().add("running", running_).add_raw("ports", tiles_json()).text();
    }

    uint64_t wait_for_change(uint64_t seen, std::chrono::milliseconds timeout) override {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return change_ != seen || stopping_; });
        return change_;
    }

    bool stopping() override {
        const std::lock_guard<std::mutex> lock(mutex_);
        return stopping_;
    }

    void start() override {
        const std::lock_guard<std::mutex> lock(mutex_);
        running_ = true;
        // The operator asks again for the boards that failed or wait.
        for (auto& [port, t] : tiles_) {
            if (t.state == "fail" || t.state == "waiting")
                t.armed = true;
        }
        touch();
        wake();
    }

    void stop() override {
        const std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
        touch();
        wake();
    }

    record_store& records() override { return *records_; }

private:
    // Start and Stop reach the main loop at once instead of at its next look at the ports: the
    // operator sees the boards start, and stations started together take their numbers
    // together.
    void wake() { (void)!write(wake_[1], "", 1); }

    // Called with the mutex held.
    void touch() {
        ++change_;
        changed_.notify_all();
    }

    std::string tiles_json() const {
        std::vector<std::string> encoded;
        for (const auto& [port, t] : tiles_) {
            json_object o;
            o.add("port", t.port)
                .add("fixture", t.fixture)
                .add("state", t.state)
                .add("step", t.step);
            o.add("done", static_cast<int64_t>(t.done)).add("total", static_cast<int64_t>(t.total));
            const double progress =
                t.total ? static_cast<double>(t.done) / static_cast<double>(t.total) : 0.0;
            o.add("progress", progress);
            double left = -1;
            if (t.state == "programming" && t.done > 0 && t.total > t.done)
                left = t.step_seconds * static_cast<double>(t.total - t.done) /
                       static_cast<double>(t.done);
            o.add("seconds_left", left)
                .add("part", t.part)
                .add("chip_serial", t.chip_serial)
                .add("adapter_serial", t.adapter_serial);
            if (t.unit_serial)
                o.add("serial", static_cast<int64_t>(*t.unit_serial));
            else
                o.add_raw("serial", "null");
            o.add("cause", t.cause).add("remedy", t.remedy).add("record_id", t.record_id);
            o.add("changed_ms", t.changed_ms);
            encoded.push_back(o.text());
        }
        std::string list = "[";
        for (const std::string& e : encoded)
            list += (list.size() > 1 ? "," : "") + e;
        return list + "]";
    }

    void set_state(tile& t, const std::string& state) {
        t.state = state;
        t.changed_ms = epoch_ms();
        touch();
    }

    std::string adapter_serial_of(const std::string& port) {
        std::error_code error;
        const std::string device = std::filesystem::canonical(port, error).string();
        try {
            for (const port_entry& entry : list_serial_ports(false)) {
                if (entry.device == device)
                    return entry.serial_number;
            }
        } catch (const std::exception&) {
        }
        return "";
    }

    // The ports present now, by the job's patterns; the same device under two names once.
    std::vector<std::string> present_ports() {
        std::vector<std::string> found;
        std::vector<std::string> devices;
        const auto add = [&](const std::string& path) {
            struct stat s {};
            if (stat(path.c_str(), &s) != 0 || !S_ISCHR(s.st_mode))
                return;
            std::error_code error;
            const std::string device = std::filesystem::canonical(path, error).string();
            if (std::find(devices.begin(), devices.end(), device) != devices.end())
                return;
            devices.push_back(device);
            found.push_back(path);
        };
        for (const std::string& pattern : job_.ports) {
            if (pattern.rfind("serial:", 0) == 0) {
                try {
                    for (const port_entry& entry : list_serial_ports(false)) {
                        if (entry.serial_number == pattern.substr(7))
                            add(entry.device);
                    }
                } catch (const std::exception&) {
                }
                continue;
            }
            glob_t matches{};
            if (glob(pattern.c_str(), 0, nullptr, &matches) == 0) {
                for (size_t i = 0; i < matches.gl_pathc; ++i)
                    add(matches.gl_pathv[i]);
            }
            globfree(&matches);
        }
        return found;
    }

    void scan() {
        std::vector<std::string> present = present_ports();
        settle_fixtures(present);
        std::vector<std::string> appeared;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            for (auto& [port, t] : tiles_) {
                const bool now = std::find(present.begin(), present.end(), port) != present.end();
                if (t.present && !now && t.pid < 0 && t.state == "fail") {
                    // Removed after failing: the cause stays on the tile until the next board,
                    // which is a new one.
                    t.present = false;
                    t.armed = true;
                } else if (t.present && !now && t.pid < 0) {
                    // Removed: the next board on this port is a new one.
                    t.present = false;
                    t.armed = true;
                    t.part.clear();
                    t.chip_serial.clear();
                    t.unit_serial.reset();
                    t.cause.clear();
                    t.remedy.clear();
                    t.step.clear();
                    t.done = t.total = 0;
                    set_state(t, "empty");
                } else if (t.present && !now) {
                    // Pulled out during its job: the child's end records what happened, and
                    // the next board on this port is a new one.
                    t.present = false;
                    t.armed = true;
                }
            }
            for (const std::string& port : present) {
                tile& t = tiles_[port];
                if (t.port.empty())
                    t.port = port;
                if (!t.present) {
                    t.present = true;
                    appeared.push_back(port);
                    if (t.pid < 0 && (t.state == "empty" || t.armed)) {
                        t.cause.clear(); // a board pulled out after failing left its cause
                        t.remedy.clear();
                        set_state(t, "waiting");
                    }
                }
            }
        }
        for (const std::string& port : appeared) {
            const std::string serial = adapter_serial_of(port);
            const std::lock_guard<std::mutex> lock(mutex_);
            tiles_[port].adapter_serial = serial;
        }
    }

    // A fixture's port stays while its boards come and go: it counts as present only while a
    // chip answers there. The probes run without the mutex: the page keeps being served.
    void settle_fixtures(std::vector<std::string>& present) {
        std::vector<std::string> due;
        std::vector<std::string> empty;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            for (auto& [port, t] : tiles_) {
                if (!t.fixture || t.pid > 0 ||
                    std::find(present.begin(), present.end(), port) == present.end())
                    continue; // being programmed, or the adapter itself is gone
                if (clock::now() >= t.next_probe)
                    due.push_back(port);
                else if (!t.present)
                    empty.push_back(port);
            }
        }
        for (const std::string& port : due) {
            const bool answers = chip_answers(port, job_);
            const std::lock_guard<std::mutex> lock(mutex_);
            tile& t = tiles_[port];
            // A board that is done is asked again later; an empty fixture at the next look.
            t.next_probe = answers && !t.armed ? clock::now() + fixture_done_probe_interval
                                               : clock::time_point{};
            if (!answers)
                empty.push_back(port);
        }
        present.erase(std::remove_if(present.begin(), present.end(),
                                     [&](const std::string& port) {
                                         return std::find(empty.begin(), empty.end(), port) !=
                                                empty.end();
                                     }),
                      present.end());
    }

    bool children() {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [port, t] : tiles_) {
            if (t.pid > 0)
                return true;
        }
        return false;
    }

    void start_boards() {
        std::vector<std::string> ready;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!running_)
                return;
            for (const auto& [port, t] : tiles_) {
                if (t.present && t.armed && t.pid < 0)
                    ready.push_back(port);
            }
        }
        for (const std::string& port : ready)
            start_board(port);
    }

    void start_board(const std::string& port) {
        const std::string started_at = utc_now();
        std::optional<uint64_t> serial;
        if (job_.serial) {
            try {
                serial = records_->take_serial(job_, name_, port, started_at);
            } catch (const std::exception& error) {
                record_error("the record cannot issue a serial number: " +
                             std::string(error.what()));
                return;
            }
            if (!serial) {
                fail_without_child(port, started_at,
                                   "The job's serial numbers " + std::to_string(job_.serial->start) +
                                       " to " + std::to_string(job_.serial->last) +
                                       " are used up.",
                                   "Give the job a new range and restart the station.");
                return;
            }
        }
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            throw failure(exit_failed, std::string("cannot start a child: ") + strerror(errno));
        std::vector<std::string> arguments = {self_, "station-board", job_.path, "--port", port,
                                              "--image-sha256", job_.image_sha256,
                                              "--report-fd", "3"};
        if (serial) {
            arguments.push_back("--unit-serial");
            arguments.push_back(std::to_string(*serial));
        }
        std::vector<char*> argv;
        for (std::string& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            // A station that dies leaves no board being programmed unwatched.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(fds[1], 3);
            const int null_fd = open("/dev/null", O_RDWR);
            dup2(null_fd, STDIN_FILENO);
            dup2(null_fd, STDOUT_FILENO);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            throw failure(exit_failed, std::string("cannot start a child: ") + strerror(errno));
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        tile& t = tiles_[port];
        t.pid = pid;
        t.fd = fds[0];
        t.received.clear();
        t.armed = false;
        t.started_at = started_at;
        t.started = t.step_started = t.last_event = clock::now();
        t.unit_serial = serial;
        t.part.clear();
        t.chip_serial.clear();
        t.cause.clear();
        t.remedy.clear();
        t.step = "connecting";
        t.done = t.total = 0;
        set_state(t, "programming");
    }

    // Reads the children's pipes for up to timeout_ms, then collects those that ended.
    void watch_children(int timeout_ms) {
        std::vector<pollfd> pipes = {{wake_[0], POLLIN, 0}};
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            for (const auto& [port, t] : tiles_) {
                if (t.fd >= 0)
                    pipes.push_back({t.fd, POLLIN, 0});
            }
        }
        if (poll(pipes.data(), pipes.size(), timeout_ms) > 0) {
            char drained[64];
            while (read(wake_[0], drained, sizeof drained) > 0) {
            }
            const std::lock_guard<std::mutex> lock(mutex_);
            for (const pollfd& p : pipes) {
                if (p.fd == wake_[0])
                    continue;
                if (!(p.revents & (POLLIN | POLLHUP)))
                    continue;
                for (auto& [port, t] : tiles_) {
                    if (t.fd == p.fd)
                        receive(t);
                }
            }
        }
        int status = 0;
        pid_t pid;
        while ((pid = waitpid(-1, &status, WNOHANG)) > 0)
            collect(pid, status);
    }

    // With the mutex held: takes in what the child sent, and passes on its progress.
    void receive(tile& t) {
        char buffer[4096];
        const ssize_t n = read(t.fd, buffer, sizeof buffer);
        if (n > 0)
            t.received.append(buffer, static_cast<size_t>(n));
        size_t end;
        bool moved = false;
        while (t.received.rfind("P\t", 0) == 0 &&
               (end = t.received.find('\n')) != std::string::npos) {
            std::vector<std::string> fields(1);
            for (size_t i = 2; i < end; ++i) {
                if (t.received[i] == '\t')
                    fields.emplace_back();
                else
                    fields.back() += t.received[i];
            }
            t.received.erase(0, end + 1);
            if (fields.size() != 4)
                continue;
            if (fields[0] != t.step) {
                t.step = fields[0];
                t.step_started = clock::now();
            }
            t.done = std::strtoull(fields[2].c_str(), nullptr, 10);
            t.total = std::strtoull(fields[3].c_str(), nullptr, 10);
            t.step_seconds = std::chrono::duration<double>(clock::now() - t.step_started).count();
            moved = true;
        }
        if (moved && clock::now() - t.last_event >= progress_interval) {
            t.last_event = clock::now();
            t.changed_ms = epoch_ms();
            touch();
        }
    }

    void collect(pid_t pid, int status) {
        attempt_row row;
        std::optional<uint64_t> taken;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            tile* found = nullptr;
            for (auto& [port, t] : tiles_) {
                if (t.pid == pid)
                    found = &t;
            }
            if (!found)
                return;
            tile& t = *found;
            while (true) {
                char buffer[4096];
                const ssize_t n = read(t.fd, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                t.received.append(buffer, static_cast<size_t>(n));
            }
            close(t.fd);
            t.fd = -1;
            t.pid = -1;
            std::string fields;
            const size_t nul = t.received.find('\0');
            if (nul != std::string::npos) {
                fields = t.received.substr(nul + 1);
                t.received.resize(nul);
            }
            const size_t at = t.received.rfind("R\t", 0) == 0 ? 0 : t.received.rfind("\nR\t");
            const std::string report =
                at == std::string::npos ? "" : t.received.substr(at == 0 ? 2 : at + 3);
            const size_t tab = report.find('\t');
            int code = exit_failed;
            std::string error;
            if (tab != std::string::npos) {
                code = std::atoi(report.substr(0, tab).c_str());
                error = report.substr(tab + 1);
            } else {
                error = WIFSIGNALED(status)
                            ? std::string("The programming process was stopped by signal ") +
                                  strsignal(WTERMSIG(status)) + "."
                            : std::string("The programming process ended without a result.");
            }
            const json_object board = json_object::from_record(fields);
            row.started = t.started_at;
            row.finished = utc_now();
            row.station = name_;
            row.port = t.port;
            row.adapter_serial = t.adapter_serial;
            row.part = board.text_of("device");
            row.part_id = board.text_of("part_id_hex");
            row.chip_serial = board.text_of("serial");
            row.image_sha256 = job_.image_sha256;
            row.job = job_.name;
            row.serial = t.unit_serial;
            row.result = code == exit_ok ? "pass" : code == exit_cancelled ? "cancelled" : "fail";
            row.cause = error;
            const std::string erased = raw_field(fields, "erased");
            row.erased_sectors = erased == "\"all\"" ? "\"all\""
                                 : raw_field(fields, "erased_sectors").empty()
                                     ? "[]"
                                     : raw_field(fields, "erased_sectors");
            row.written_sectors = raw_field(fields, "written_sectors");
            if (row.written_sectors.empty())
                row.written_sectors = "[]";
            row.seconds = std::chrono::duration<double>(clock::now() - t.started).count();
            const std::string retries = raw_field(fields, "retries");
            for (size_t p = retries.find("\"attempt\""); p != std::string::npos;
                 p = retries.find("\"attempt\"", p + 1))
                ++row.retries;
            const std::string recoveries = raw_field(fields, "line_recoveries");
            row.line_recoveries = recoveries.empty() ? 0 : std::atoi(recoveries.c_str());
            row.korrin_version = version_;
            // A board that got nothing written gives its number back for the next board; one
            // that may hold it keeps it.
            taken = t.unit_serial;
            if (!(code == exit_ok || row.written_sectors != "[]" || tab == std::string::npos))
                row.serial.reset();
            t.part = row.part;
            t.chip_serial = row.chip_serial;
            if (code == exit_ok) {
                ++passed_;
                t.cause.clear();
                t.remedy.clear();
            } else {
                ++failed_;
                split_cause(error, t);
                t.unit_serial = row.serial;
            }
        }
        try {
            records_->finish(row, taken);
        } catch (const std::exception& error) {
            record_error("the attempt on " + row.port + " could not be recorded: " +
                         error.what());
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        tile& t = tiles_[row.port];
        t.record_id = row.id;
        if (!t.present && row.result == "pass") {
            set_state(t, "empty");
        } else {
            set_state(t, row.result == "pass" ? "pass" : "fail");
        }
    }

    // The cause is the tool's own message (what went wrong and, often, why); the remedy is
    // what the operator does next, by how far the board got.
    static void split_cause(const std::string& error, tile& t) {
        t.cause = error;
        t.remedy = t.part.empty()
                       ? "Check that the board sits in the fixture, is powered and in its "
                         "bootloader; then refit it or press Start to try again."
                       : "Set the board aside for rework, or press Start to try it again.";
    }

    void fail_without_child(const std::string& port, const std::string& started_at,
                            const std::string& cause, const std::string& remedy) {
        attempt_row row;
        row.started = started_at;
        row.finished = utc_now();
        row.station = name_;
        row.port = port;
        row.image_sha256 = job_.image_sha256;
        row.job = job_.name;
        row.result = "fail";
        row.cause = cause + " " + remedy;
        row.erased_sectors = row.written_sectors = "[]";
        row.korrin_version = version_;
        try {
            records_->finish(row, std::nullopt);
        } catch (const std::exception& error) {
            record_error(std::string("an attempt could not be recorded: ") + error.what());
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        tile& t = tiles_[port];
        t.armed = false;
        t.cause = cause;
        t.remedy = remedy;
        t.record_id = row.id;
        ++failed_;
        error_ = cause;
        set_state(t, "fail");
    }

    void record_error(const std::string& text) {
        std::fprintf(stderr, "korrin station: %s\n", text.c_str());
        const std::lock_guard<std::mutex> lock(mutex_);
        error_ = text;
        running_ = false; // nothing more is programmed without a record
        touch();
    }

    // Ctrl-C or SIGTERM: every board is asked to stop at its next step and its outcome is
    // recorded.
    void stop_children() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            running_ = false;
            for (const auto& [port, t] : tiles_) {
                if (t.pid > 0)
                    kill(t.pid, SIGINT);
            }
        }
        while (children())
            watch_children(50);
    }

    station_settings settings_;
    job_file job_;
    std::unique_ptr<record_store> records_;
    std::string name_;
    std::string self_;

    int wake_[2] = {-1, -1};
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t change_ = 1;
    bool stopping_ = false;
    bool running_;
    std::map<std::string, tile> tiles_;
    int64_t passed_ = 0;
    int64_t failed_ = 0;
    std::string error_;
    std::string version_;
};

std::string page_dir() {
    std::error_code error;
    const std::filesystem::path beside =
        std::filesystem::path(self_path()).parent_path() / "../share/korrin/station";
    for (const std::filesystem::path& dir :
         {beside, std::filesystem::path(KORRIN_STATION_PAGE_DIR),
          std::filesystem::path(KORRIN_STATION_SOURCE_PAGE_DIR)}) {
        if (std::filesystem::is_regular_file(dir / "index.html", error))
            return dir.lexically_normal().string();
    }
    throw failure(exit_failed, "cannot find the operator page (share/korrin/station/index.html)");
}

} // namespace

int run_station(const station_settings& settings) {
    const job_file job = read_job_file(settings.job_path);
    if (job.ports.empty())
        usage_error(job.path + ": the station needs ports = [\"...\"] in the job");
    for (const std::string& pattern : job.ports)
        check_pattern(pattern);
    const auto [host, port] = parse_listen(settings.listen);
    http_settings http;
    http.host = host;
    http.port = port;
    if (!settings.token_file.empty())
        http.tokens = read_token_file(settings.token_file);
    else if (!is_loopback(host))
        usage_error("--listen " + settings.listen +
                    " reaches beyond this machine: give --token FILE, or listen on 127.0.0.1");
    http.page_dir = page_dir();
    std::unique_ptr<record_store> records = open_record_store(settings.db);
    if (job.serial && !records->serials_left(job))
        usage_error(job.path + ": the serial numbers " + std::to_string(job.serial->start) +
                    " to " + std::to_string(job.serial->last) + " are all issued in the record \"" +
                    settings.db + "\": give the job a new range");

    // The station reports the cancel itself once every board has stopped.
    const interrupt_waits waits;
    station daemon(settings, job, std::move(records));
    daemon.recover();
    station_server server(http, daemon);
    note("korrin station: %s, serving http://%s:%d/", job.name.c_str(),
        host.find(':') != std::string::npos ? ("[" + host + "]").c_str() : host.c_str(),
        server.port());
    std::fflush(stdout);
    const int code = daemon.run(server);
    server.stop();
    return code;
}

} // namespace korrin_cli
