#include "shell/probe_server.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "shell/accounting.h"
#include "shell/event_log.h"
#include "usb_driver/probe_socket.h"

namespace sim {

namespace {

using report = std::array<uint8_t, sim_probe::report_bytes>;

constexpr size_t payload_max = 62;
constexpr uint8_t data_type = 0, text_type = 1, abort_type = 2, debug_type = 3, swd_type = 4;
constexpr size_t swd_words = 14;
// The rate the chip is fed at: the probe has no baud rate, so the chip's own is always met.
constexpr uint32_t probe_feed_baud = 115200;

struct probe_shell final : chip_io {
    const shell_options& options;
    event_log log;
    std::unique_ptr<chip, void (*)(chip*)> target{nullptr, nullptr};
    accountant account;
    int signals = -1;
    int listener = -1;
    std::vector<int> waiting; // connections that have not said what they want yet
    int link = -1;            // the host's probe link
    std::string output;       // what the chip sent and no report carries yet
    std::deque<report> outbound;
    uint64_t data_reports = 0;

    explicit probe_shell(const shell_options& o) : options(o) {}
    ~probe_shell() override;

    void send(std::string_view bytes) override { output.append(bytes); }
    void busy(uint32_t microseconds) override { account.flash_us += microseconds; }
    void event(std::string_view json_object) override { write_event(log, json_object); }
};

probe_shell::~probe_shell() {
    for (int fd : waiting)
        close(fd);
    for (int fd : {link, listener, signals}) {
        if (fd >= 0)
            close(fd);
    }
}

report make_report(uint8_t type, std::string_view payload) {
    report r{};
    r[0] = type;
    r[1] = static_cast<uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), r.begin() + 2);
    return r;
}

void queue_text(probe_shell& s, std::string_view text) {
    for (size_t at = 0; at < text.size(); at += payload_max)
        s.outbound.push_back(make_report(text_type, text.substr(at, payload_max)));
}

// The chip's bytes in data reports as full as they come, with a text report now and then.
void pack_output(probe_shell& s) {
    const int every = s.options.probe.text_every;
    for (size_t at = 0; at < s.output.size(); at += payload_max) {
        ++s.data_reports;
        if (every > 0 && s.data_reports % static_cast<uint64_t>(every) == 0)
            queue_text(s, "link up, " + std::to_string(s.data_reports) + " data reports\n");
        s.outbound.push_back(
            make_report(data_type, std::string_view(s.output).substr(at, payload_max)));
    }
    s.account.bytes_from_target += s.output.size();
    s.output.clear();
}

void drop_link(probe_shell& s) {
    if (s.link < 0)
        return;
    close(s.link);
    s.link = -1;
    s.outbound.clear();
    s.output.clear();
    s.event("{\"type\":\"probe_close\"}");
}

void send_outbound(probe_shell& s) {
    while (s.link >= 0 && !s.outbound.empty()) {
        const report& r = s.outbound.front();
        const ssize_t sent = ::send(s.link, r.data(), r.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (sent < 0)
            return drop_link(s);
        s.outbound.pop_front();
    }
}

void refused_report(probe_shell& s, std::string_view kind, size_t size, int type) {
    s.event("{\"type\":\"probe_report\",\"kind\":" + json_string(kind) +
            ",\"size\":" + std::to_string(size) + ",\"report_type\":" + std::to_string(type) + "}");
}

uint32_t le32(const uint8_t* at) {
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

void configure(probe_shell& s, const uint8_t* payload) {
    std::array<uint32_t, swd_words> w{};
    for (size_t i = 0; i < swd_words; ++i)
        w[i] = le32(payload + 4 * i);
    const swd_configuration config{w[0], w[1], w[2], w[3],  w[4],  w[5],  w[6],
                                   w[7], w[8], w[9], w[10], w[11], w[12], w[13]};
    std::string reason;
    if (chip_probe_configure(*s.target, config, reason))
        queue_text(s, "SWD configuration accepted\n");
    else
        queue_text(s, "SWD configuration refused: " + reason + "\n");
}

void take_report(probe_shell& s, const uint8_t* bytes, size_t size) {
    if (size != sim_probe::report_bytes)
        return refused_report(s, "size", size, size > 0 ? bytes[0] : -1);
    const uint8_t type = bytes[0];
    const size_t length = bytes[1];
    switch (type) {
    case data_type: {
        if (length > payload_max)
            return refused_report(s, "length", size, type);
        const uint32_t baud = chip_baud(*s.target);
        for (size_t i = 0; i < length; ++i)
            chip_receive(*s.target, bytes[2 + i], baud != 0 ? baud : probe_feed_baud);
        chip_idle(*s.target);
        s.account.bytes_to_target += length;
        return;
    }
    case abort_type:
        return chip_abort(*s.target);
    case debug_type:
        s.event("{\"type\":\"probe_debug\",\"mode\":" + std::to_string(le32(bytes + 2)) + "}");
        return;
    case swd_type:
        if (length != 4 * swd_words)
            return refused_report(s, "length", size, type);
        return configure(s, bytes + 2);
    default:
        return refused_report(s, "type", size, type);
    }
}

void read_link(probe_shell& s) {
    for (;;) {
        uint8_t buffer[256];
        const ssize_t n = recv(s.link, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n <= 0)
            return drop_link(s);
        take_report(s, buffer, std::min(static_cast<size_t>(n), sizeof buffer));
    }
    pack_output(s);
}

// The first message of a connection says what the driver wants.
void greet(probe_shell& s, int fd) {
    char buffer[8192];
    const ssize_t n = recv(fd, buffer, sizeof buffer - 1, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    std::erase(s.waiting, fd);
    const std::string_view request(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    if (request == sim_probe::serial_request) {
        ::send(fd, s.options.probe.serial.data(), s.options.probe.serial.size(), MSG_NOSIGNAL);
    } else if (request.substr(0, request.find('\0')) == sim_probe::open_request) {
        if (s.link >= 0) {
            ::send(fd, sim_probe::open_refused.data(), sim_probe::open_refused.size(),
                   MSG_NOSIGNAL);
        } else {
            const size_t first = request.find('\0');
            const size_t second = request.find('\0', first + 1);
            const std::string_view firmware = first == std::string_view::npos
                                                  ? ""
                                                  : request.substr(first + 1, second - first - 1);
            const std::string_view tool =
                second == std::string_view::npos ? "" : request.substr(second + 1);
            ::send(fd, sim_probe::open_granted.data(), sim_probe::open_granted.size(),
                   MSG_NOSIGNAL);
            s.link = fd;
            s.event("{\"type\":\"probe_open\",\"firmware\":" + json_string(firmware) +
                    ",\"tool\":" + json_string(tool) + "}");
            return;
        }
    }
    close(fd);
}

void accept_connections(probe_shell& s) {
    for (;;) {
        const int fd = accept4(s.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        s.waiting.push_back(fd);
    }
}

bool open_listener(probe_shell& s, const std::string& path, std::string& error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        error = path + ": socket path too long";
        return false;
    }
    std::strcpy(address.sun_path, path.c_str());
    struct stat existing {};
    if (lstat(path.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode))
        unlink(path.c_str());
    s.listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s.listener < 0 ||
        bind(s.listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(s.listener, 8) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

int open_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

void write_dump(probe_shell& s) {
    if (s.options.dump.empty())
        return;
    std::error_code ignored;
    std::filesystem::create_directories(s.options.dump, ignored);
    std::string error;
    if (!chip_dump(*s.target, s.options.dump, error))
        std::fprintf(stderr, "korrin-sim: dump: %s\n", error.c_str());
    // Written last and renamed into place: its presence means the dump is complete.
    const std::filesystem::path final_path =
        std::filesystem::path(s.options.dump) / "accounting.json";
    const std::filesystem::path temporary = final_path.string() + ".tmp";
    {
        std::ofstream out(temporary);
        out << summary_json(summarize(s.account), false) << '\n';
    }
    std::filesystem::rename(temporary, final_path, ignored);
    s.event("{\"type\":\"dump\",\"dir\":" + json_string(s.options.dump) + "}");
}

// Returns the signal that ends the run.
int run(probe_shell& s) {
    for (;;) {
        std::vector<pollfd> fds{{s.signals, POLLIN, 0}, {s.listener, POLLIN, 0}};
        if (s.link >= 0)
            fds.push_back(
                {s.link, static_cast<short>(POLLIN | (s.outbound.empty() ? 0 : POLLOUT)), 0});
        for (int fd : s.waiting)
            fds.push_back({fd, POLLIN, 0});
        ppoll(fds.data(), fds.size(), nullptr, nullptr);

        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            while (read(s.signals, &info, sizeof info) == sizeof info) {
                if (info.ssi_signo == SIGUSR1)
                    write_dump(s);
                else
                    return static_cast<int>(info.ssi_signo);
            }
        }
        if (fds[1].revents & POLLIN)
            accept_connections(s);
        size_t next = 2;
        if (s.link >= 0) {
            if (fds[next].revents & (POLLIN | POLLHUP | POLLERR))
                read_link(s);
            ++next;
        }
        for (; next < fds.size(); ++next) {
            if (fds[next].revents)
                greet(s, fds[next].fd);
        }
        send_outbound(s);
    }
}

} // namespace

int serve_probe(const shell_options& options) {
    probe_shell s(options);
    std::string error;
    s.signals = open_signals();
    if (!open_event_log(s.log, options.events, error)) {
        std::fprintf(stderr, "korrin-sim: %s\n", error.c_str());
        return 1;
    }
    s.event("{\"type\":\"start\",\"part\":" + json_string(options.chip.part) +
            ",\"probe_socket\":" + json_string(options.probe.socket) +
            ",\"serial\":" + json_string(options.probe.serial) + "}");
    chip_options chip = options.chip;
    chip.probe_link = true;
    s.target = make_chip(chip, s);
    if (!s.target) {
        std::fprintf(stderr, "korrin-sim: unknown part %s; the simulated parts are:\n%s\n",
                     options.chip.part.c_str(), std::string(part_names()).c_str());
        return 2;
    }
    if (!options.flash.empty() && !chip_load_flash(*s.target, options.flash, error)) {
        std::fprintf(stderr, "korrin-sim: %s\n", error.c_str());
        return 1;
    }
    s.output.clear(); // nothing the chip said before a host came reaches one
    if (!open_listener(s, options.probe.socket, error)) {
        std::fprintf(stderr, "korrin-sim: %s\n", error.c_str());
        return 1;
    }
    // The driver may connect once this line is out: everything is ready.
    std::printf("%s\n", options.probe.socket.c_str());
    std::fflush(stdout);

    const int signal = run(s);

    write_dump(s);
    std::fputs(summary_text(summarize(s.account)).c_str(), stderr);
    s.event("{\"type\":\"stop\",\"signal\":" + std::to_string(signal) + "}");
    unlink(options.probe.socket.c_str());
    return 0;
}

} // namespace sim
