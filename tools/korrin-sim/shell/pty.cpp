#include "shell/pty.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

pty::~pty() {
    if (master >= 0)
        close(master);
}

bool open_pty(pty& p, std::string& error) {
    p.master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (p.master < 0 || grantpt(p.master) != 0 || unlockpt(p.master) != 0) {
        error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    const char* name = ptsname(p.master);
    if (!name) {
        error = std::string("cannot name the pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    p.slave_path = name;

    // The slave starts as an interactive terminal: it would echo the simulator's own bytes back
    // to it, turn CR into LF and LF into CR LF. Set through the master, this reaches the slave.
    termios tio{};
    if (tcgetattr(p.master, &tio) != 0) {
        error = std::string("cannot read the pseudo-terminal's settings: ") + std::strerror(errno);
        return false;
    }
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    if (tcsetattr(p.master, TCSANOW, &tio) != 0) {
        error = std::string("cannot set the pseudo-terminal raw: ") + std::strerror(errno);
        return false;
    }

    // Until a slave has been opened once, the master cannot tell whether the host is there; one
    // open and close puts it in the "no host" state, which it leaves when the host opens.
    const int slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) {
        error = std::string("cannot open ") + name + ": " + std::strerror(errno);
        return false;
    }
    close(slave);
    return true;
}

slave_watch::~slave_watch() {
    if (fd >= 0)
        close(fd);
}

bool watch_slave(slave_watch& w, const pty& p) {
    w.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (w.fd < 0)
        return false;
    if (inotify_add_watch(w.fd, p.slave_path.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        close(w.fd);
        w.fd = -1;
        return false;
    }
    return true;
}

std::vector<host_change> read_host_changes(slave_watch& w) {
    std::vector<host_change> changes;
    if (w.fd < 0)
        return changes;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = read(w.fd, buffer, sizeof(buffer));
        if (n <= 0)
            return changes;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            inotify_event event{};
            std::memcpy(&event, buffer + at, sizeof(event));
            at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
            if (event.mask & IN_OPEN) {
                if (w.own_opens > 0)
                    --w.own_opens;
                else if (++w.host_opens == 1)
                    changes.push_back(host_change::opened);
            }
            if (event.mask & IN_CLOSE) {
                if (w.own_closes > 0)
                    --w.own_closes;
                else if (w.host_opens > 0 && --w.host_opens == 0)
                    changes.push_back(host_change::closed);
            }
        }
    }
}

void discard_unread_output(const pty& p, slave_watch& w) {
    // Refused when the host left the terminal exclusive; then its bytes stay.
    const int slave = open(p.slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0)
        return;
    tcflush(slave, TCIFLUSH);
    close(slave);
    if (w.fd >= 0) {
        ++w.own_opens;
        ++w.own_closes;
    }
}

} // namespace sim
