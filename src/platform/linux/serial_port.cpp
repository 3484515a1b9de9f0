// Linux serial ports: opening, line set-up, modem-control lines, break and the cancel event.
// Moving bytes is in serial_port_io.cpp.
#include "platform/serial_port.h"

#include <array>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <locale.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/linux/serial_latency.h"
#include "platform/linux/serial_port_fd.h"
#include "platform/linux/termios2.h"

namespace korrin {

namespace {

serial_error system_line_writer(intptr_t port, serial_line_action action) {
    const int fd = serial_fd(port);
    int bits = 0;
    int result = -1;
    switch (action) {
    case serial_line_action::dtr_on:
    case serial_line_action::dtr_off:
        bits = TIOCM_DTR;
        result = ioctl(fd, action == serial_line_action::dtr_on ? TIOCMBIS : TIOCMBIC, &bits);
        break;
    case serial_line_action::rts_on:
    case serial_line_action::rts_off:
        bits = TIOCM_RTS;
        result = ioctl(fd, action == serial_line_action::rts_on ? TIOCMBIS : TIOCMBIC, &bits);
        break;
    case serial_line_action::break_on:
        result = ioctl(fd, TIOCSBRK);
        break;
    case serial_line_action::break_off:
        result = ioctl(fd, TIOCCBRK);
        break;
    }
    return result == 0 ? 0 : static_cast<serial_error>(errno);
}

serial_line_writer line_writer = system_line_writer;

serial_error is_open_terminal(intptr_t port) {
    termios2_speeds ignored{};
    return static_cast<serial_error>(termios2_read_speeds(serial_fd(port), ignored));
}

serial_error close_after_failure(int fd, int error) {
    close(fd);
    return static_cast<serial_error>(error);
}

} // namespace

int serial_fd(intptr_t port) {
    return port >= 0 && port <= INT_MAX ? static_cast<int>(port) : -1;
}

void serial_error_text(serial_error error, std::span<char> text) {
    if (text.empty())
        return;
    // strerror follows the host's locale; the texts are meant to be English whatever it is.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    const char* message = c_locale ? strerror_l(static_cast<int>(error), c_locale) : nullptr;
    if (message)
        std::snprintf(text.data(), text.size(), "%s", message);
    else
        std::snprintf(text.data(), text.size(), "Unknown error %u", static_cast<unsigned>(error));
}

serial_error serial_port_open(const char* port_name, intptr_t& port, serial_port_record& record) {
    port = invalid_serial_handle;
    if (port_name == nullptr)
        return EINVAL;
    if (port_name[0] == '\0')
        return ENOENT;
    std::array<char, PATH_MAX> path{};
    const int length = std::snprintf(path.data(), path.size(), "%s%s",
                                     port_name[0] == '/' ? "" : "/dev/", port_name);
    if (length < 0 || static_cast<size_t>(length) >= path.size())
        return ENAMETOOLONG;

    // Non-blocking so that no open waits for a carrier and every wait is our own poll.
    const int fd = open(path.data(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return static_cast<serial_error>(errno);
    if (!isatty(fd))
        return close_after_failure(fd, errno != 0 && errno != EINVAL ? errno : ENOTTY);
    // TIOCEXCL stops other programs' opens, but not a privileged one (root passes it), and not
    // this library opening the port twice as root; the lock covers those.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        return close_after_failure(fd, errno == EWOULDBLOCK ? EBUSY : errno);
    if (ioctl(fd, TIOCEXCL) != 0)
        return close_after_failure(fd, errno);
    serial_latency_lower(fd, port_name, path.data(), record);
    port = fd;
    return 0;
}

void serial_port_close(intptr_t port, serial_port_record& record) {
    const int fd = serial_fd(port);
    if (fd < 0)
        return;
    // Exclusivity belongs to the terminal, not to this descriptor: left set, it would refuse our
    // own next open while anything else keeps the terminal open.
    ioctl(fd, TIOCNXCL);
    serial_latency_restore(fd, record);
    close(fd);
}

serial_setup_result serial_port_configure(intptr_t port, int32_t baud_rate,
                                          bool control_lines_enabled) {
    if (baud_rate <= 0)
        return {EINVAL, false};
    bool failed_reading = false;
    const int error =
        termios2_apply(serial_fd(port), static_cast<uint32_t>(baud_rate), false, failed_reading);
    if (error != 0)
        return {static_cast<serial_error>(error), failed_reading};
    if (control_lines_enabled) {
        // A Windows driver raises enabled lines itself when it takes the settings; a port that
        // has no lines takes the settings all the same, so these results do not count.
        line_writer(port, serial_line_action::dtr_on);
        line_writer(port, serial_line_action::rts_on);
    }
    return {0, false};
}

// The termios call leaves the modem lines alone (only a rate of 0 would drop them).
serial_setup_result serial_port_set_baud_rate(intptr_t port, int32_t baud_rate, bool, bool) {
    if (baud_rate <= 0)
        return {EINVAL, false};
    bool failed_reading = false;
    const int error =
        termios2_apply(serial_fd(port), static_cast<uint32_t>(baud_rate), true, failed_reading);
    return {static_cast<serial_error>(error), failed_reading};
}

serial_error serial_port_queue_limits(intptr_t port, uint32_t& max_transmit,
                                      uint32_t& max_receive) {
    max_transmit = 0;
    max_receive = 0;
    return is_open_terminal(port);
}

serial_error serial_port_set_buffer_sizes(intptr_t port, uint32_t, uint32_t) {
    return is_open_terminal(port);
}

serial_error serial_port_check(intptr_t port) {
    return is_open_terminal(port);
}

void serial_port_clear_errors(intptr_t) {}

serial_error serial_port_set_dtr(intptr_t port, bool on) {
    return line_writer(port, on ? serial_line_action::dtr_on : serial_line_action::dtr_off);
}

serial_error serial_port_set_rts(intptr_t port, bool on) {
    return line_writer(port, on ? serial_line_action::rts_on : serial_line_action::rts_off);
}

serial_error serial_port_set_break(intptr_t port, bool on) {
    return line_writer(port, on ? serial_line_action::break_on : serial_line_action::break_off);
}

serial_line_writer set_serial_line_writer(serial_line_writer writer) {
    const serial_line_writer previous = line_writer;
    line_writer = writer ? writer : system_line_writer;
    return previous;
}

serial_error cancel_event_create(intptr_t& event) {
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    event = fd < 0 ? invalid_serial_handle : fd;
    return fd < 0 ? static_cast<serial_error>(errno) : 0;
}

serial_error cancel_event_signal(intptr_t event) {
    const uint64_t one = 1;
    if (write(serial_fd(event), &one, sizeof one) == static_cast<ssize_t>(sizeof one))
        return 0;
    return errno == EAGAIN ? 0 : static_cast<serial_error>(errno); // EAGAIN: signalled already
}

serial_error cancel_event_reset(intptr_t event) {
    uint64_t count = 0;
    if (read(serial_fd(event), &count, sizeof count) == static_cast<ssize_t>(sizeof count))
        return 0;
    return errno == EAGAIN ? 0 : static_cast<serial_error>(errno); // EAGAIN: not signalled
}

void cancel_event_close(intptr_t event) {
    const int fd = serial_fd(event);
    if (fd >= 0)
        close(fd);
}

} // namespace korrin
