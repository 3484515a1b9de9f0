// The shell's state and the pieces its loop is made of. The shell moves bytes between the
// pseudo-terminal and the chip, paces them when asked, injects faults, garbles bytes at the wrong
// rate, feeds the pins, keeps the accounting and writes the event log and the dump.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "chip/chip.h"
#include "shell/accounting.h"
#include "shell/event_log.h"
#include "shell/faults.h"
#include "shell/options.h"
#include "shell/pins_socket.h"
#include "shell/pty.h"

namespace sim {

int64_t now_us();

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
    int64_t stall_until = 0; // paced: when the chip's XOFF busy moment is over (0: none)
    std::deque<inbound_byte> inbound;
    std::deque<outbound_byte> outbound;
    bool want_write = false;
    bool dtr = false;
    bool rts = false;
    uint64_t lost_while_closed = 0;
    // --drop-after: the cut that waits for its turn, the host's bytes since it opened the
    // port, and whether the line is dead now.
    size_t next_cut = 0;
    uint64_t host_bytes = 0;
    bool line_cut = false;

    explicit shell(const shell_options& o)
        : options(o), faults(make_fault_injector(o.seed, {o.corrupt_rate, o.drop_rate})) {
        account.latency_us = o.latency_ms * 1000;
    }
    ~shell() override;

    void send(std::string_view bytes) override;
    void busy(uint32_t microseconds) override;
    void event(std::string_view json_object) override { write_event(log, json_object); }
    int64_t real_now_us() const override { return cursor; }

    bool realtime() const { return options.realtime; }
    // The adapter's latency now: its timer, shorter while the host asks for low latency.
    int64_t latency_us() const { return static_cast<int64_t>(account.latency_us); }
};

// ---- The line (link.cpp) -----------------------------------------------------------------

// The chip takes one step at a real and a modelled time; what it sends and works meanwhile is
// placed after that.
void begin_chip_step(shell& s, int64_t real_at, double modelled_at);
void end_chip_step(shell& s);
// The host acts; returns where its action starts on the modelled timeline.
double host_action(shell& s, int64_t now);
// Bytes from the host, to the chip now or, paced, when their time has come.
void host_sent(shell& s, std::string_view bytes, int64_t now);
void deliver_to_chip(shell& s, int64_t now);
// When deliver_to_chip has work next: a byte due, or the end of an XOFF busy moment.
int64_t next_chip_time(const shell& s);
void write_to_host(shell& s, int64_t now);
// The host asked the adapter for low latency (on) or gave it back.
void adapter_low_latency(shell& s, bool on);

// ---- The host's sessions, its lines and the dump (session.cpp) ----------------------------

void read_pins(shell& s, int64_t now);
void host_opened(shell& s, int64_t now);
void host_closed(shell& s, int64_t now);
void write_dump(shell& s);

} // namespace sim
