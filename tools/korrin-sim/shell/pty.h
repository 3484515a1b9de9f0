// The pseudo-terminal the host talks to: the simulator holds the master side, the host opens
// the slave as if it were a serial port.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct pty {
    int master = -1;
    std::string slave_path; // e.g. /dev/pts/3

    pty() = default;
    pty(const pty&) = delete;
    pty& operator=(const pty&) = delete;
    ~pty();
};

// Opens a pair with a raw line (no echo, no line editing, no character mapping), so bytes pass
// unchanged until the host sets its own side up. False with a reason on failure.
bool open_pty(pty& p, std::string& error);

// Who has the slave open. The master only shows "no slave open" while it lasts, and a host
// that closes and reopens at once leaves no trace there; the kernel's open and close
// notifications on the slave do. They merge two identical notifications in a row, so the
// count they give is checked against the master's state when things are quiet.
struct slave_watch {
    int fd = -1;
    int host_opens = 0; // open descriptions of the slave held by hosts
    int own_opens = 0;  // notifications of the simulator's own opens still to come
    int own_closes = 0;

    slave_watch() = default;
    slave_watch(const slave_watch&) = delete;
    slave_watch& operator=(const slave_watch&) = delete;
    ~slave_watch();
};

// False when the system gives no notifications; the shell then relies on the master alone.
bool watch_slave(slave_watch& w, const pty& p);

enum class host_change { opened, closed };

// The host sessions that started and ended since the last call, in order.
std::vector<host_change> read_host_changes(slave_watch& w);

// Drops what the simulator sent that the host did not read before it closed, as a serial
// port's buffers are dropped on the last close. Needs the slave to be openable.
void discard_unread_output(const pty& p, slave_watch& w);

// The speeds the host set on its side of the line (0 when they cannot be read).
struct line_speeds {
    uint32_t host_sends;    // the host's output rate: what the target has to listen at
    uint32_t host_receives; // the host's input rate
};
line_speeds read_line_speeds(int master);

} // namespace sim
