// The host's end of a simulator's line. termios2 carries any rate as a number, and separate
// rates for sending and receiving; its header cannot share a file with <termios.h>.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/sim_process.h"

namespace korrin_test {

host_port::host_port(const std::string& path, uint32_t baud) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0)
        throw std::runtime_error(path + ": " + std::strerror(errno));
    set_speeds(baud, baud);
}

host_port::~host_port() {
    close();
}

void host_port::set_speeds(uint32_t sends, uint32_t receives) {
    termios2 tio{};
    if (ioctl(fd_, TCGETS2, &tio) != 0)
        throw std::runtime_error(std::string("TCGETS2: ") + std::strerror(errno));
    tio.c_iflag = 0;
    tio.c_oflag = 0;
    tio.c_lflag = 0;
    tio.c_cflag = CS8 | CREAD | CLOCAL | HUPCL | BOTHER | (BOTHER << IBSHIFT);
    tio.c_ospeed = sends;
    tio.c_ispeed = receives;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (ioctl(fd_, TCSETS2, &tio) != 0)
        throw std::runtime_error(std::string("TCSETS2: ") + std::strerror(errno));
}

void host_port::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno != EAGAIN)
                throw std::runtime_error(std::string("write: ") + std::strerror(errno));
            pollfd p{fd_, POLLOUT, 0};
            poll(&p, 1, 100);
            continue;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

std::string host_port::read_until(std::string_view end, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string received;
    while (!end.empty() ? !received.ends_with(end) : true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char c;
        // One byte at a time, so nothing after end is taken from the next read.
        const ssize_t n = ::read(fd_, &c, 1);
        if (n == 1)
            received += c;
        else if (n == 0 || errno != EAGAIN)
            break; // the simulator has gone
    }
    return received;
}

std::string host_port::read_for(std::chrono::milliseconds time) {
    return read_until("", time);
}

void host_port::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

} // namespace korrin_test
