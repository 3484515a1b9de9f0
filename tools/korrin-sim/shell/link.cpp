// The line between host and chip: pacing at the line's rate, faults, garbling at the wrong
// rate, and the chip's steps.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <unistd.h>

#include "shell/shell.h"
#include "shell/uart_line.h"

namespace sim {

int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

shell::~shell() {
    if (signals >= 0)
        close(signals);
}

namespace {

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

// An adapter that cannot carry the host's rate: what crosses it is noise, both ways, whatever
// the target's rate. One event per run of such bytes in each direction.
std::string through_adapter(shell& s, direction way, std::string arrived, uint32_t host_baud) {
    const uint32_t cap = s.options.adapter_max_baud;
    if (cap == 0 || host_baud <= cap)
        return arrived;
    for (char& byte : arrived)
        byte = static_cast<char>((static_cast<uint8_t>(byte) ^ 0x55) | 0x80);
    s.event(std::string("{\"type\":\"garbled\",\"by\":\"adapter\",\"direction\":\"") +
            (way == direction::to_target ? "to_target" : "to_host") +
            "\",\"host_baud\":" + std::to_string(host_baud) +
            ",\"adapter_max_baud\":" + std::to_string(cap) +
            ",\"bytes\":" + std::to_string(arrived.size()) + "}");
    return arrived;
}

} // namespace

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
    // The chip may speak while it is being made, before target is set.
    const uint32_t chip_rate = target ? chip_baud(*target) : 0;
    const uint32_t rate = chip_rate != 0 ? chip_rate : speeds.host_receives;
    chip_sent(account, bytes.size(), rate);

    std::string arrived = line_cut ? std::string() : apply_faults(*this, direction::to_host, bytes);
    arrived = through_adapter(*this, direction::to_host, std::move(arrived), speeds.host_receives);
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

namespace {

bool target_waiting(const shell& s, int64_t now) {
    return s.inbound.empty() && s.outbound.empty() && s.chip_free <= now;
}

} // namespace

// The host acts: the accounting learns whether it had kept the target waiting.
double host_action(shell& s, int64_t now) {
    const bool waiting = target_waiting(s, now);
    const int64_t since = std::max(s.last_activity, s.host_opened_at);
    const double gap = waiting ? static_cast<double>(now - since) : 0.0;
    return host_acts(s.account, waiting, gap,
                     s.realtime() ? std::optional<double>(static_cast<double>(now)) : std::nullopt);
}

namespace {

// The chip sent DC1: its XOFF busy moment is over.
void end_stall(shell& s, int64_t at) {
    s.stall_until = 0;
    begin_chip_step(s, at, s.account.chip_free);
    chip_resume(*s.target);
    // The FIFO's bytes have reached the chip: a line they end with CR alone is carried out
    // unless something follows it.
    if (s.inbound.empty())
        chip_idle(*s.target);
    end_chip_step(s);
}

// A chip that sent DC3 and is busy: paced, its busy moment ends at a time of its own, and the
// bytes that arrive meanwhile reach it at once (to fill its FIFO or be lost), not after it.
void note_stall(shell& s) {
    if (s.realtime() && s.stall_until == 0 && chip_stalled(*s.target))
        s.stall_until = s.chip_free;
}

} // namespace

int64_t next_chip_time(const shell& s) {
    int64_t at = INT64_MAX;
    // Code started by "G" has work of its own once the chip's busy time has passed.
    if (chip_wants_time(*s.target))
        at = s.realtime() ? s.chip_free : 0;
    if (!s.inbound.empty())
        at = std::min(at, s.stall_until != 0 ? s.inbound.front().due
                                             : std::max(s.inbound.front().due, s.chip_free));
    if (s.stall_until != 0)
        at = std::min(at, s.stall_until);
    return at;
}

void deliver_to_chip(shell& s, int64_t now) {
    bool delivered = false;
    if (!chip_stalled(*s.target))
        s.stall_until = 0; // a reset ended it
    for (;;) {
        if (s.stall_until != 0 && s.stall_until <= now &&
            (s.inbound.empty() || s.inbound.front().due >= s.stall_until))
            end_stall(s, s.stall_until);
        if (s.inbound.empty())
            break;
        const inbound_byte b = s.inbound.front();
        const int64_t at = !s.realtime()        ? now
                           : s.stall_until != 0 ? b.due
                                                : std::max(b.due, s.chip_free);
        if (at > now)
            break;
        s.inbound.pop_front();
        begin_chip_step(s, at, b.modelled);
        chip_receive(*s.target, b.byte, b.host_baud);
        end_chip_step(s);
        note_stall(s);
        delivered = true;
    }
    // The chip carries out a line that ended with CR alone once nothing follows it: a byte still
    // on its way (the LF of a CR LF) is something that follows.
    if (delivered && s.inbound.empty()) {
        begin_chip_step(s, s.chip_free, s.account.chip_free);
        chip_idle(*s.target);
        end_chip_step(s);
        note_stall(s);
    }
    // Unpaced, the busy moment lasts until the host's input has run dry.
    if (!s.realtime() && chip_stalled(*s.target))
        end_stall(s, now);
    // Code that computes without waiting for a byte goes on, a slice per turn of the loop.
    if (chip_wants_time(*s.target) && s.inbound.empty() && (!s.realtime() || s.chip_free <= now)) {
        begin_chip_step(s, std::max(now, s.chip_free), s.account.chip_free);
        chip_run(*s.target);
        end_chip_step(s);
        note_stall(s);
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
        if (!s.line_cut && s.next_cut < s.options.cut_after.size() &&
            ++s.host_bytes > s.options.cut_after[s.next_cut]) {
            s.line_cut = true;
            s.event("{\"type\":\"line\",\"state\":\"cut\"}");
        }
        if (s.line_cut)
            continue;
        const std::string arrived =
            through_adapter(s, direction::to_target,
                            apply_faults(s, direction::to_target, std::string_view(&c, 1)),
                            speeds.host_sends);
        if (!arrived.empty())
            s.inbound.push_back(
                {static_cast<uint8_t>(arrived[0]), due, modelled, speeds.host_sends});
    }
    deliver_to_chip(s, now);
}

void adapter_low_latency(shell& s, bool on) {
    // Bytes already on their way keep the latency they left with.
    set_low_latency(s.account, s.options.latency_ms, on);
    char text[96];
    std::snprintf(text, sizeof(text),
                  "{\"type\":\"latency\",\"low_latency\":%s,\"latency_ms\":%.3f}",
                  on ? "true" : "false", s.account.latency_us / 1000);
    s.event(text);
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

} // namespace sim
