// The far end of a pseudo-terminal: the test holds the master side and the code under test opens
// the slave side as its serial port, so bytes cross a real terminal driver.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace korrin_test {

struct pty_peer {
    int master = -1;
    std::string slave_path; // "/dev/pts/N"

    pty_peer() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        std::array<char, 128> name{};
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
            ptsname_r(master, name.data(), name.size()) != 0)
            throw std::runtime_error("cannot create a pseudo-terminal");
        slave_path = name.data();
    }
    ~pty_peer() { hang_up(); }
    pty_peer(const pty_peer&) = delete;
    pty_peer& operator=(const pty_peer&) = delete;

    // "pts/N": the name the port layer looks up under /dev/.
    std::string slave_name() const { return slave_path.substr(5); }

    void send(std::string_view bytes) const {
        while (!bytes.empty()) {
            const ssize_t written = write(master, bytes.data(), bytes.size());
            if (written <= 0)
                throw std::runtime_error("cannot write to the pseudo-terminal");
            bytes.remove_prefix(static_cast<size_t>(written));
        }
    }

    // What the slave side sent: up to count bytes, ending early when nothing more comes within
    // quiet_ms.
    std::string receive(size_t count, int quiet_ms = 200) const {
        std::string bytes;
        while (bytes.size() < count) {
            pollfd entry{master, POLLIN, 0};
            if (poll(&entry, 1, quiet_ms) <= 0 || (entry.revents & POLLIN) == 0)
                break;
            std::array<char, 4096> chunk{};
            const ssize_t got =
                read(master, chunk.data(), std::min(chunk.size(), count - bytes.size()));
            if (got <= 0)
                break;
            bytes.append(chunk.data(), static_cast<size_t>(got));
        }
        return bytes;
    }

    // Closing the master hangs the slave side up, as an unplugged adapter does.
    void hang_up() {
        if (master >= 0)
            close(master);
        master = -1;
    }
};

// Waits until count bytes wait to be read on fd (the port's side), so a test can act on bytes
// known to have arrived. False when they do not come within two seconds.
inline bool bytes_waiting(int fd, size_t count) {
    for (int tries = 0; tries < 400; ++tries) {
        int waiting = 0;
        if (ioctl(fd, FIONREAD, &waiting) != 0)
            return false;
        if (static_cast<size_t>(waiting) >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

} // namespace korrin_test
