// The shell around the chip: it moves bytes between the pseudo-terminal and the chip, paces them
// when asked, injects faults, garbles bytes at the wrong rate, feeds the pins, keeps the
// accounting and writes the event log and the dump.
#include "shell/server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include "shell/accounting.h"
#include "shell/event_log.h"
#include "shell/faults.h"
#include "shell/pins_socket.h"
#include "shell/pty.h"
#include "shell/uart_line.h"

namespace sim {

namespace {

int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// How often the master's state is looked at while no host has the port: often without the
// slave's notifications, now and then to check them.
constexpr int64_t closed_port_poll_us = 5000;
constexpr int64_t quiet_port_poll_us = 50000;

struct inbound_byte {
    uint8_t byte;
    int64_t due;     // real time its last bit has arrived
    double modelled; // the same on the modelled timeline
    uint32_t host_baud;
};

struct outbound_byte {
    uint8_t byte;
    int64_t departs; // real time its last bit has left the target
    int64_t due;     // real time it reaches the host
};

struct shell final : chip_io {
    const shell_options& options;
    event_log log;
    pty port;
    slave_watch watch;
    pins_socket pins;
    fault_injector faults;
    accountant account;
    std::unique_ptr<chip, void (*)(chip*)> target{nullptr, nullptr};
    int signals = -1;

    bool host_open = false;
    int64_t host_opened_at = 0;
    int64_t last_activity = 0; // the target's last byte reached the host or it last took one
    int64_t cursor = 0;        // the chip's real time within a step (paced mode)
    int64_t chip_free = 0;
    int64_t rx_free = 0;
    int64_t tx_free = 0;
    std::deque<inbound_byte> inbound;
    std::deque<outbound_byte> outbound;
    bool want_write = false;
    bool dtr = false;
    bool rts = false;
    uint64_t lost_while_closed = 0;

    explicit shell(const shell_options& o)
        : options(o), faults(make_fault_injector(o.seed, {o.corrupt_rate, o.drop_rate})) {
        account.latency_us = o.latency_ms * 1000;
    }
    ~shell() override;

    void send(std::string_view bytes) override;
    void busy(uint32_t microseconds) override;
    void event(std::string_view json_object) override { write_event(log, json_object); }

    bool realtime() const { return options.realtime; }
    int64_t latency_us() const { return static_cast<int64_t>(options.latency_ms * 1000); }
};

shell::~shell() {
    if (signals >= 0)
        close(signals);
}

void report_fault(shell& s, direction way, uint8_t sent, int received) {
    std::string json = "{\"type\":\"fault\",\"direction\":\"";
    json += way == direction::to_target ? "to_target" : "to_host";
    json += "\",\"kind\":\"";
    json += received < 0 ? "drop" : "corrupt";
    json += "\",\"byte\":" + std::to_string(sent);
    if (received >= 0)
        json += ",\"became\":" + std::to_string(received);
    s.event(json + "}");
}

std::string apply_faults(shell& s, direction way, std::string_view bytes) {
    return inject_faults(s.faults, way, bytes, [&s](direction w, uint8_t sent, int received) {
        report_fault(s, w, sent, received);
    });
}

// ---- The chip's side ---------------------------------------------------------------------

void begin_chip_step(shell& s, int64_t real_at, double modelled_at) {
    s.cursor = real_at;
    begin_step(s.account, modelled_at);
}

void end_chip_step(shell& s) {
    s.chip_free = s.cursor;
    s.last_activity = std::max(s.last_activity, s.chip_free);
    end_step(s.account);
}

void shell::send(std::string_view bytes) {
    if (bytes.empty())
        return;
    const line_speeds speeds = read_line_speeds(port.master);
    const uint32_t chip_rate = chip_baud(*target);
    const uint32_t rate = chip_rate != 0 ? chip_rate : speeds.host_receives;
    chip_sent(account, bytes.size(), rate);

    std::string arrived = apply_faults(*this, direction::to_host, bytes);
    if (chip_rate != 0 && !rates_match(chip_rate, speeds.host_receives)) {
        arrived = garble(arrived, chip_rate, speeds.host_receives);
        event("{\"type\":\"garbled\",\"chip_baud\":" + std::to_string(chip_rate) +
              ",\"host_baud\":" + std::to_string(speeds.host_receives) +
              ",\"sent\":" + std::to_string(bytes.size()) +
              ",\"received\":" + std::to_string(arrived.size()) + "}");
    }

    const int64_t now = now_us();
    if (!realtime()) {
        for (const char c : arrived)
            outbound.push_back({static_cast<uint8_t>(c), now, now});
        return;
    }
    // Every byte the target sends occupies the line for its 10 bit times; bytes lost or
    // garbled on the way still did.
    const auto byte_us = static_cast<int64_t>(byte_time_us(rate));
    std::vector<int64_t> departures;
    for (size_t i = 0; i < bytes.size(); ++i) {
        tx_free = std::max(tx_free, cursor) + byte_us;
        departures.push_back(tx_free);
    }
    for (size_t i = 0; i < arrived.size(); ++i) {
        // Bytes a garbling receiver made of the stream arrive spread over it.
        const size_t n = bytes.size();
        const size_t original =
            std::min(n - 1, ((i + 1) * n + arrived.size() - 1) / arrived.size() - 1);
        const int64_t departs = departures[original];
        outbound.push_back({static_cast<uint8_t>(arrived[i]), departs, departs + latency_us()});
    }
}

void shell::busy(uint32_t microseconds) {
    chip_busy(account, microseconds);
    if (realtime())
        cursor += microseconds;
}

// ---- The host's side ---------------------------------------------------------------------

bool target_waiting(const shell& s, int64_t now) {
    return s.inbound.empty() && s.outbound.empty() && s.chip_free <= now;
}

// The host acts: the accounting learns whether it had kept the target waiting.
double host_action(shell& s, int64_t now) {
    const bool waiting = target_waiting(s, now);
    const int64_t since = std::max(s.last_activity, s.host_opened_at);
    const double gap = waiting ? static_cast<double>(now - since) : 0.0;
    return host_acts(s.account, waiting, gap,
                     s.realtime() ? std::optional<double>(static_cast<double>(now)) : std::nullopt);
}

void deliver_to_chip(shell& s, int64_t now) {
    bool delivered = false;
    while (!s.inbound.empty()) {
        const inbound_byte b = s.inbound.front();
        const int64_t at = s.realtime() ? std::max(b.due, s.chip_free) : now;
        if (at > now)
            return;
        s.inbound.pop_front();
        begin_chip_step(s, at, b.modelled);
        chip_receive(*s.target, b.byte, b.host_baud);
        end_chip_step(s);
        delivered = true;
    }
    // The chip carries out a line that ended with CR alone once nothing follows it.
    if (delivered) {
        begin_chip_step(s, s.chip_free, s.account.chip_free);
        chip_idle(*s.target);
        end_chip_step(s);
    }
}

void host_sent(shell& s, std::string_view bytes, int64_t now) {
    const line_speeds speeds = read_line_speeds(s.port.master);
    host_action(s, now);
    const auto byte_us = static_cast<int64_t>(byte_time_us(speeds.host_sends));
    for (const char c : bytes) {
        const double modelled = host_byte(s.account, speeds.host_sends);
        int64_t due = now;
        if (s.realtime()) {
            s.rx_free = std::max(s.rx_free, now) + byte_us;
            due = s.rx_free;
        }
        const std::string arrived = apply_faults(s, direction::to_target, std::string_view(&c, 1));
        if (!arrived.empty())
            s.inbound.push_back(
                {static_cast<uint8_t>(arrived[0]), due, modelled, speeds.host_sends});
    }
    deliver_to_chip(s, now);
}

void write_to_host(shell& s, int64_t now) {
    s.want_write = false;
    while (!s.outbound.empty() && s.outbound.front().due <= now) {
        char buffer[4096];
        size_t count = 0;
        while (count < s.outbound.size() && count < sizeof(buffer) &&
               s.outbound[count].due <= now) {
            buffer[count] = static_cast<char>(s.outbound[count].byte);
            ++count;
        }
        if (!s.host_open) {
            // Nobody listens: the bytes are gone, as on an unplugged cable.
            s.lost_while_closed += count;
            s.outbound.erase(s.outbound.begin(), s.outbound.begin() + static_cast<long>(count));
            continue;
        }
        const ssize_t written = write(s.port.master, buffer, count);
        if (written <= 0) {
            s.want_write = written < 0 && errno == EAGAIN;
            return;
        }
        s.outbound.erase(s.outbound.begin(), s.outbound.begin() + written);
        s.last_activity = std::max(s.last_activity, now);
    }
}

// ---- Pins --------------------------------------------------------------------------------

void set_pins(shell& s, bool new_dtr, bool new_rts, const char* cause, double modelled_at,
              int64_t now) {
    if (new_dtr == s.dtr && new_rts == s.rts)
        return;
    const bool entering_reset = new_dtr && !s.dtr;
    s.dtr = new_dtr;
    s.rts = new_rts;
    // DTR and RTS drive RST and ISP through inverting level shifters: a line set holds its
    // pin low.
    s.event(std::string("{\"type\":\"pins\",\"dtr\":") + (s.dtr ? "1" : "0") +
            ",\"rts\":" + (s.rts ? "1" : "0") + ",\"rst_low\":" + (s.dtr ? "true" : "false") +
            ",\"isp_low\":" + (s.rts ? "true" : "false") + ",\"cause\":\"" + cause + "\"}");
    if (entering_reset) {
        // A chip held in reset stops sending: what has not left it yet never will.
        std::erase_if(s.outbound, [now](const outbound_byte& b) { return b.departs > now; });
        s.tx_free = std::min(s.tx_free, now);
    }
    // A reset cuts short whatever the chip was busy with.
    begin_chip_step(s, now, modelled_at);
    chip_set_pins(*s.target, s.dtr, s.rts);
    end_chip_step(s);
}

void read_pins(shell& s, int64_t now) {
    for (const std::string& text : read_pins_messages(s.pins)) {
        const pins_message message = parse_pins_message(text);
        const double modelled = host_action(s, now);
        if (message.line_break)
            s.event(std::string("{\"type\":\"break\",\"on\":") +
                    (*message.line_break ? "true" : "false") + "}");
        set_pins(s, message.dtr.value_or(s.dtr), message.rts.value_or(s.rts), "host", modelled,
                 now);
    }
}

// ---- Host open and close -----------------------------------------------------------------

bool hangs_up_on_close(const shell& s) {
    termios tio{};
    return tcgetattr(s.port.master, &tio) == 0 && (tio.c_cflag & HUPCL) != 0;
}

void host_closed(shell& s, int64_t now) {
    s.host_open = false;
    s.event("{\"type\":\"host\",\"state\":\"closed\"}");
    discard_unread_output(s.port, s.watch);
    s.lost_while_closed += s.outbound.size();
    s.outbound.clear();
    // As a serial port does on its last close with HUPCL set, DTR and RTS drop, which releases
    // RST and ISP.
    if (hangs_up_on_close(s))
        set_pins(s, false, false, "close", std::max(s.account.chip_free, s.account.rx_free), now);
}

void host_opened(shell& s, int64_t now) {
    s.host_open = true;
    s.host_opened_at = now;
    host_reconnected(s.account);
    s.event("{\"type\":\"host\",\"state\":\"open\"}");
}

// ---- Dump --------------------------------------------------------------------------------

void write_dump(shell& s) {
    if (s.options.dump.empty()) {
        std::fputs("korrin-sim: no --dump folder, nothing written\n", stderr);
        return;
    }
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
        out << summary_json(summarize(s.account), s.realtime()) << '\n';
    }
    std::filesystem::rename(temporary, final_path, ignored);
    s.event("{\"type\":\"dump\",\"dir\":" + json_string(s.options.dump) + "}");
}

// ---- The loop ----------------------------------------------------------------------------

int64_t next_deadline(const shell& s) {
    int64_t deadline = INT64_MAX;
    if (!s.inbound.empty())
        deadline = std::max(s.inbound.front().due, s.chip_free);
    if (!s.outbound.empty() && !s.want_write)
        deadline = std::min(deadline, s.outbound.front().due);
    return deadline;
}

// Everything the host has sent so far. The bytes wait until the session changes that came
// before them are known.
std::string take_host_bytes(shell& s) {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(s.port.master, buffer, sizeof(buffer));
        if (n <= 0)
            return bytes;
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

// Follows the host's sessions: the slave's notifications in order, then, when they are quiet,
// the master's state, which is right about the present.
bool track_host(shell& s, int64_t now) {
    const std::vector<host_change> changes = read_host_changes(s.watch);
    for (const host_change change : changes) {
        if (change == host_change::opened && !s.host_open)
            host_opened(s, now);
        else if (change == host_change::closed && s.host_open)
            host_closed(s, now);
    }
    pollfd master{s.port.master, POLLIN, 0};
    poll(&master, 1, 0);
    const bool hung_up = master.revents & POLLHUP;
    if (changes.empty()) {
        if (hung_up && s.host_open) {
            s.watch.host_opens = 0;
            host_closed(s, now);
        } else if (!hung_up && !s.host_open) {
            s.watch.host_opens = std::max(s.watch.host_opens, 1);
            host_opened(s, now);
        }
    }
    return hung_up;
}

// Returns the signal that ends the run.
int run(shell& s) {
    for (;;) {
        int64_t now = now_us();
        const std::string from_host = take_host_bytes(s);
        const bool hung_up = track_host(s, now);
        if (!from_host.empty())
            host_sent(s, from_host, now);

        now = now_us();
        deliver_to_chip(s, now);
        write_to_host(s, now);

        // While no host has the port the master reports a hang-up on every poll: the slave's
        // notifications say when one comes, and the master is looked at again now and then.
        int64_t wait = next_deadline(s) - now;
        if (!s.host_open || hung_up)
            wait = std::min(wait, s.watch.fd >= 0 ? quiet_port_poll_us : closed_port_poll_us);
        pollfd fds[4] = {
            {s.signals, POLLIN, 0}, {s.pins.fd, POLLIN, 0}, {s.watch.fd, POLLIN, 0}, {-1, 0, 0}};
        if (s.host_open && !hung_up)
            fds[3] = {s.port.master, static_cast<short>(POLLIN | (s.want_write ? POLLOUT : 0)), 0};
        timespec timeout{};
        timespec* timeout_pointer = nullptr;
        if (wait != INT64_MAX) {
            wait = std::max<int64_t>(wait, 0);
            timeout = {static_cast<time_t>(wait / 1000000),
                       static_cast<long>(wait % 1000000) * 1000};
            timeout_pointer = &timeout;
        }
        ppoll(fds, 4, timeout_pointer, nullptr);

        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            while (read(s.signals, &info, sizeof(info)) == sizeof(info)) {
                if (info.ssi_signo == SIGUSR1)
                    write_dump(s);
                else
                    return static_cast<int>(info.ssi_signo);
            }
        }
        if (fds[1].revents & POLLIN)
            read_pins(s, now_us());
    }
}

bool make_link(const shell_options& options, const std::string& slave, std::string& error) {
    if (options.link.empty())
        return true;
    std::error_code code;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(options.link, code)))
        std::filesystem::remove(options.link, code);
    std::filesystem::create_symlink(slave, options.link, code);
    if (code) {
        error = options.link + ": " + code.message();
        return false;
    }
    return true;
}

void remove_link(const shell_options& options, const std::string& slave) {
    if (options.link.empty())
        return;
    std::error_code code;
    if (std::filesystem::read_symlink(options.link, code) == slave)
        std::filesystem::remove(options.link, code);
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

} // namespace

int serve(const shell_options& options) {
    shell s(options);
    std::string error;
    s.signals = open_signals();
    if (!open_event_log(s.log, options.events, error)) {
        std::fprintf(stderr, "korrin-sim: %s\n", error.c_str());
        return 1;
    }
    if (!open_pty(s.port, error)) {
        std::fprintf(stderr, "korrin-sim: %s\n", error.c_str());
        return 1;
    }
    if (!open_pins_socket(s.pins, pins_socket_path(s.port.slave_path), error))
        std::fprintf(stderr, "korrin-sim: no pins: %s\n", error.c_str());
    s.event("{\"type\":\"start\",\"part\":" + json_string(options.chip.part) + ",\"pty\":" +
            json_string(s.port.slave_path) + ",\"pins\":" + json_string(s.pins.path) + "}");
    s.target = make_chip(options.chip, s);
    if (!s.target) {
        std::fprintf(stderr, "korrin-sim: unknown part %s; the simulated parts are:\n%s\n",
                     options.chip.part.c_str(), std::string(part_names()).c_str());
        return 2;
    }
    if (!options.flash.empty() && !chip_load_flash(*s.target, options.flash, error)) {
        std::fprintf(stderr, "korrin-sim: %s\n", error.c_str());
        return 1;
    }
    if (!make_link(options, s.port.slave_path, error)) {
        std::fprintf(stderr, "korrin-sim: %s\n", error.c_str());
        return 1;
    }
    watch_slave(s.watch, s.port);
    // The host may open the port once this line is out: everything is ready.
    std::printf("%s\n", s.port.slave_path.c_str());
    std::fflush(stdout);

    const int signal = run(s);

    if (!options.dump.empty())
        write_dump(s);
    const accounting_summary summary = summarize(s.account);
    std::fputs(summary_text(summary).c_str(), stderr);
    s.event("{\"type\":\"stop\",\"signal\":" + std::to_string(signal) + "}");
    remove_link(options, s.port.slave_path);
    return 0;
}

} // namespace sim
