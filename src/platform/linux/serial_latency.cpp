// The serial settings of <linux/serial.h> clash with nothing the other port files need, but they
// are the kernel's own view of the port; they stay in this file with the sysfs timer.
#include "platform/linux/serial_latency.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

#include "log/log.h"
#include "platform/serial_port.h"

namespace korrin {

namespace {

constexpr int low_latency_timer_ms = 1;

const char* sysfs_root = nullptr;

std::string error_text(int error) {
    std::array<char, 128> text{};
    serial_error_text(static_cast<serial_error>(error), text);
    return text.data();
}

// The device's own name (ttyUSB0) once every link (/dev/serial/by-id/...) is followed.
std::string device_node_name(const char* path) {
    std::array<char, PATH_MAX> resolved{};
    if (!realpath(path, resolved.data()))
        return {};
    const char* slash = std::strrchr(resolved.data(), '/');
    return slash ? slash + 1 : resolved.data();
}

bool read_number(const std::string& path, int& value) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::array<char, 32> text{};
    const ssize_t length = read(fd, text.data(), text.size() - 1);
    close(fd);
    if (length <= 0)
        return false;
    char* end = nullptr;
    const long number = std::strtol(text.data(), &end, 10);
    if (end == text.data() || number < 0 || number > 255)
        return false;
    value = static_cast<int>(number);
    return true;
}

int write_number(const std::string& path, int value) {
    // O_TRUNC changes nothing for a sysfs attribute and keeps a plain file (a test's) exact.
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // Not std::to_string: its digit table would be a unique symbol, which keeps the library from
    // ever being unloaded.
    std::array<char, 16> text{};
    const int length = std::snprintf(text.data(), text.size(), "%d\n", value);
    const ssize_t written = write(fd, text.data(), static_cast<size_t>(length));
    const int error = written == length ? 0 : (errno ? errno : EIO);
    close(fd);
    return error;
}

// 0, or the errno of the request the driver refused.
int set_low_latency_flag(int fd, serial_port_record& saved) {
    serial_struct settings{};
    if (ioctl(fd, TIOCGSERIAL, &settings) != 0)
        return errno;
    if (settings.flags & ASYNC_LOW_LATENCY)
        return 0;
    saved.serial_flags = settings.flags;
    settings.flags |= ASYNC_LOW_LATENCY;
    if (ioctl(fd, TIOCSSERIAL, &settings) != 0)
        return errno;
    saved.low_latency_flag_set = true;
    return 0;
}

// 0 also when the driver has no timer file: only one it refuses to change is worth a word.
int set_timer(const char* path, serial_port_record& saved) {
    const std::string name = device_node_name(path);
    if (name.empty())
        return 0;
    const std::string timer = std::string(sysfs_root ? sysfs_root : "/sys") +
                              "/bus/usb-serial/devices/" + name + "/latency_timer";
    int before = 0;
    if (timer.size() >= saved.latency_timer_path.size() || !read_number(timer, before) ||
        before == low_latency_timer_ms)
        return 0;
    if (const int error = write_number(timer, low_latency_timer_ms); error != 0)
        return error;
    std::memcpy(saved.latency_timer_path.data(), timer.c_str(), timer.size() + 1);
    saved.latency_timer_ms = before;
    return 0;
}

} // namespace

void serial_latency_lower(int fd, const char* port_name, const char* path,
                          serial_port_record& record) {
    record = {};
    const char* off = std::getenv("KORRIN_NO_LOW_LATENCY");
    if (off && off[0] != '\0' && std::strcmp(off, "0") != 0)
        return;
    const int flag_error = set_low_latency_flag(fd, record);
    const int timer_error = set_timer(path, record);
    // One line, whatever was refused: the flag (a pseudo-terminal has none), the timer file
    // (root's to write unless a udev rule gives it away), or both.
    if (flag_error != 0 && timer_error != 0)
        log_printf("low latency flag not set on %s: %s; latency timer not set to 1 ms: %s\n",
                   port_name, error_text(flag_error).c_str(), error_text(timer_error).c_str());
    else if (flag_error != 0)
        log_printf("low latency flag not set on %s: %s\n", port_name,
                   error_text(flag_error).c_str());
    else if (timer_error != 0)
        log_printf("latency timer of %s not set to 1 ms: %s\n", port_name,
                   error_text(timer_error).c_str());
}

void serial_latency_restore(int fd, serial_port_record& record) {
    const serial_port_record saved = record;
    record = {};
    if (saved.low_latency_flag_set) {
        serial_struct settings{};
        if (ioctl(fd, TIOCGSERIAL, &settings) == 0) {
            settings.flags =
                (settings.flags & ~ASYNC_LOW_LATENCY) | (saved.serial_flags & ASYNC_LOW_LATENCY);
            ioctl(fd, TIOCSSERIAL, &settings);
        }
    }
    if (saved.latency_timer_ms >= 0)
        write_number(saved.latency_timer_path.data(), saved.latency_timer_ms);
}

const char* set_serial_sysfs_root(const char* root) {
    const char* previous = sysfs_root;
    sysfs_root = root;
    return previous;
}

} // namespace korrin
