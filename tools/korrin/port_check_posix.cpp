#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "port_check.h"

namespace korrin_cli {

namespace {

// The library takes a bare name as one under /dev.
std::string device_path(const std::string& port) {
    return port.empty() || port.front() == '/' ? port : "/dev/" + port;
}

// What lets this user open the device: joining the group that may read and write it, or else
// a change of its permissions.
std::string access_advice(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return "ask for read and write access to it";
    const group* owner = getgrgid(info.st_gid);
    const std::string name = owner ? owner->gr_name : std::to_string(info.st_gid);
    if ((info.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP))
        return "it belongs to group " + name + "; join it (sudo usermod -aG " + name +
               " $USER) and log in again";
    return "only its owner may read and write it (group " + name +
           " may not); give a group access (a udev rule with GROUP=\"dialout\", "
           "MODE=\"0660\") and join that group";
}

std::string busy_advice(const std::string& path, const std::string& holders) {
    return path + " is busy: another program has it open" +
           (holders.empty() ? std::string() : " (" + holders + ")") +
           "; close that program (a terminal, a second korrin, a modem manager) and try again";
}

// Whether one of the process's open files is the device. Only the processes this user may look
// into show up; that is where a forgotten terminal program usually is.
bool holds(const std::filesystem::path& process, const std::filesystem::path& device) {
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator(process / "fd", error)) {
        std::error_code link_error;
        if (std::filesystem::read_symlink(fd.path(), link_error) == device)
            return true;
    }
    return false;
}

port_problem not_a_port(const std::string& shown, const std::string& kind) {
    return {"not_a_port", shown + " is not a serial port (" + kind +
                              "): give the adapter's port, e.g. /dev/ttyUSB0; `korrin ports` "
                              "lists the serial ports"};
}

} // namespace

port_problem check_port_name(const std::string& port) {
    if (port.empty())
        return not_a_port("\"\"", "an empty port name");
    const std::string path = device_path(port);
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return {}; // the open says why
    switch (info.st_mode & S_IFMT) {
    case S_IFREG:
        return not_a_port(path, "a regular file");
    case S_IFDIR:
        return not_a_port(path, "a directory");
    case S_IFIFO:
        return not_a_port(path, "a named pipe");
    case S_IFSOCK:
        return not_a_port(path, "a socket");
    case S_IFBLK:
        return not_a_port(path, "a block device");
    default:
        return {};
    }
}

port_problem check_port_opening(const std::string& port) {
    if (port_problem named = check_port_name(port); !named.cause.empty())
        return named;
    const std::string path = device_path(port);
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return {"port_missing", path + " does not exist: is the adapter plugged in and the name "
                                       "right? `korrin ports` lists the serial ports"};
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == EACCES || error == EPERM)
            return {"port_permission",
                    path + " may not be opened by this user: " + access_advice(path)};
        if (error == EBUSY)
            return {"port_busy", busy_advice(path, other_port_holders(port))};
        if (error == ENXIO || error == ENODEV || error == ENOENT)
            return {"port_missing", path + " has no device behind it (" + std::strerror(error) +
                                        "): is the adapter plugged in? `korrin ports` lists "
                                        "the serial ports"};
        return {};
    }
    // /dev/null, /dev/zero and their like open as the ports do but take no line settings.
    if (!isatty(fd)) {
        close(fd);
        return not_a_port(path, "a character device that is no terminal");
    }
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    const int error = errno;
    close(fd);
    if (!locked && error == EWOULDBLOCK)
        return {"port_busy", busy_advice(path, other_port_holders(port))};
    return {};
}

std::string other_port_holders(const std::string& port) {
    std::error_code error;
    const std::filesystem::path device = std::filesystem::canonical(device_path(port), error);
    if (error)
        return {};
    const std::string self = std::to_string(getpid());
    std::string holders;
    // Only the processes this user may look into show up; that is where a forgotten terminal
    // program usually is.
    try {
        for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
            const std::string pid = process.path().filename().string();
            if (pid.find_first_not_of("0123456789") == std::string::npos && pid != self &&
                holds(process.path(), device)) {
                std::string name;
                std::getline(std::ifstream(process.path() / "comm"), name);
                holders += (holders.empty() ? "" : ", ") + name + " (process " + pid + ")";
            }
        }
    } catch (const std::filesystem::filesystem_error&) {
        // a process ended while it was looked at; what was found so far stands
    }
    return holders;
}

} // namespace korrin_cli
