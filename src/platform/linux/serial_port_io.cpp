// Linux serial ports: moving bytes. Every wait is a poll bounded by what is left of the call's
// time-out, with the cancel event beside the port, so that a read ends at its deadline or at once
// when another thread signals the event; a read that lets announced bytes arrive sleeps on the
// cancel event alone, no longer than the bytes need.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/linux/serial_port_fd.h"
#include "platform/serial_port.h"

namespace korrin {

namespace {

constexpr uint64_t no_deadline = UINT64_MAX;

uint64_t deadline_after(uint32_t timeout_ms) {
    return timeout_ms == 0 ? no_deadline : monotonic_ms() + timeout_ms;
}

// How long a poll may wait: -1 without a deadline, 0 once it has passed.
int poll_wait_ms(uint64_t deadline) {
    if (deadline == no_deadline)
        return -1;
    const uint64_t now = monotonic_ms();
    if (now >= deadline)
        return 0;
    return deadline - now > INT_MAX ? INT_MAX : static_cast<int>(deadline - now);
}

serial_transfer failure(size_t count, int error) {
    return {serial_status::failed, count, static_cast<serial_error>(error)};
}

// A port that reports an error or a hang-up and still has nothing to give has gone; saying so
// ends the transfer instead of polling it again and again until the deadline.
bool port_has_gone(short revents, short wanted) {
    return (revents & (POLLERR | POLLHUP)) != 0 && (revents & wanted) == 0;
}

// How long the next `missing` bytes need on the line, less what it takes to wake up and a byte
// to spare, so that the last of them is still caught by poll the moment it comes; at most 512
// bytes' worth, so that a real port's receive buffer never fills while the reader sleeps.
// 0: not worth a wait of its own.
uint64_t arrival_wait_ns(size_t missing, uint32_t byte_time_ns) {
    constexpr size_t max_bytes_per_wait = 512;
    constexpr uint64_t wake_up_allowance_ns = 100'000;
    const uint64_t bytes = std::min(missing, max_bytes_per_wait + 1) - 1;
    const uint64_t line_ns = bytes * byte_time_ns;
    return line_ns > 2 * wake_up_allowance_ns ? line_ns - wake_up_allowance_ns : 0;
}

// Sleeps ns (cut at the deadline) unless cancel is signalled first: cancelled, done (slept), or
// failed when the wait itself could not be made.
serial_status wait_for_cancel(int cancel_fd, uint64_t ns, uint64_t deadline) {
    if (deadline != no_deadline) {
        const uint64_t now = monotonic_ms();
        const uint64_t left_ns = now >= deadline ? 0 : (deadline - now) * 1'000'000;
        ns = std::min(ns, left_ns);
    }
    const timespec span{static_cast<time_t>(ns / 1'000'000'000),
                        static_cast<long>(ns % 1'000'000'000)};
    pollfd entry{cancel_fd, POLLIN, 0};
    const int ready = ppoll(&entry, cancel_fd >= 0 ? 1 : 0, &span, nullptr);
    if (ready < 0)
        return errno == EINTR ? serial_status::done : serial_status::failed;
    return ready > 0 && (entry.revents & POLLIN) != 0 ? serial_status::cancelled
                                                      : serial_status::done;
}

} // namespace

serial_transfer serial_port_write(intptr_t port, std::span<const uint8_t> data,
                                  uint32_t timeout_ms) {
    const int fd = serial_fd(port);
    const uint64_t deadline = deadline_after(timeout_ms);
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t written = write(fd, data.data() + sent, data.size() - sent);
        if (written > 0) {
            sent += static_cast<size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno != EAGAIN)
            return failure(sent, errno);

        // The driver's queue is full: wait until it takes more.
        const int wait = poll_wait_ms(deadline);
        if (wait == 0)
            return {serial_status::timed_out, sent, 0};
        pollfd entry{fd, POLLOUT, 0};
        const int ready = poll(&entry, 1, wait);
        if (ready < 0 && errno != EINTR)
            return failure(sent, errno);
        if (ready > 0 && (entry.revents & POLLNVAL) != 0)
            return failure(sent, EBADF);
        if (ready > 0 && port_has_gone(entry.revents, POLLOUT))
            return failure(sent, EIO);
    }
    return {serial_status::done, sent, 0};
}

serial_transfer serial_port_read(intptr_t port, intptr_t cancel, std::span<uint8_t> buf,
                                 uint32_t timeout_ms) {
    return serial_port_read_ahead(port, cancel, buf, buf.size(), buf.size(), 0, timeout_ms);
}

serial_transfer serial_port_read_ahead(intptr_t port, intptr_t cancel, std::span<uint8_t> buf,
                                       size_t wanted, size_t expected, uint32_t byte_time_ns,
                                       uint32_t timeout_ms) {
    const int fd = serial_fd(port);
    const int cancel_fd = serial_fd(cancel);
    const uint64_t deadline = deadline_after(timeout_ms);
    wanted = std::min(wanted, buf.size());
    expected = std::clamp(expected, wanted, buf.size());
    size_t got = 0;
    size_t got_when_last_let_arrive = SIZE_MAX; // none yet
    for (;;) {
        // Take everything the port holds before looking at the cancel event: bytes that have
        // come complete a request even when a cancel is waiting.
        while (got < buf.size()) {
            const ssize_t count = read(fd, buf.data() + got, buf.size() - got);
            if (count > 0) {
                got += static_cast<size_t>(count);
                continue;
            }
            if (count == 0) // the port is non-blocking with VMIN 1: 0 bytes means hung up
                return failure(got, EIO);
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN)
                return failure(got, errno);
            break;
        }
        if (got >= expected)
            return {serial_status::done, got, 0};

        // More bytes are known to be on their way: let them arrive in one piece, from the start
        // (the first of them cannot bring the last any sooner) and again whenever some came. A
        // stream that stopped is left to poll.
        if (got != got_when_last_let_arrive && byte_time_ns != 0) {
            got_when_last_let_arrive = got;
            const uint64_t let_arrive_ns = arrival_wait_ns(expected - got, byte_time_ns);
            if (let_arrive_ns != 0) {
                const serial_status waited = wait_for_cancel(cancel_fd, let_arrive_ns, deadline);
                if (waited == serial_status::cancelled && got < wanted)
                    return {serial_status::cancelled, got, 0};
                if (waited != serial_status::failed)
                    continue;
            }
        }
        if (got >= wanted)
            return {serial_status::done, got, 0};

        const int wait = poll_wait_ms(deadline);
        if (wait == 0)
            return {serial_status::timed_out, got, 0};
        pollfd entries[2] = {{fd, POLLIN, 0}, {cancel_fd, POLLIN, 0}};
        const int ready = poll(entries, cancel_fd >= 0 ? 2 : 1, wait);
        if (ready < 0 && errno != EINTR)
            return failure(got, errno);
        if (ready <= 0)
            continue; // the deadline check above ends a timed-out read after a last look
        if ((entries[1].revents & POLLIN) != 0)
            return {serial_status::cancelled, got, 0};
        if (((entries[0].revents | entries[1].revents) & POLLNVAL) != 0)
            return failure(got, EBADF);
        if (port_has_gone(entries[0].revents, POLLIN))
            return failure(got, EIO);
    }
}

serial_error serial_port_purge(intptr_t port, serial_queue queue) {
    const int selector = queue == serial_queue::receive ? TCIFLUSH : TCOFLUSH;
    return tcflush(serial_fd(port), selector) == 0 ? 0 : static_cast<serial_error>(errno);
}

} // namespace korrin
