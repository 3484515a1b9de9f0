// A simulated USB probe driver: the eleven entry points of the probe's driver library, carrying
// the 64-byte reports to korrin-sim over the socket that KORRIN_SIM_PROBE_SOCKET names (see
// probe_socket.h). It is built as libUSBDriver.so in the simulator's build folder only, for
// tests that point the dynamic loader there; it is never installed.
//
// KORRIN_SIM_PROBE_DRIVER_VERSION ("major.minor", default 1.2) makes it report another version.
// Wide text is wchar_t; serial numbers and file names are exchanged with korrin-sim as UTF-8.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "usb_driver/probe_socket.h"

#define DRIVER_API extern "C" __attribute__((visibility("default")))

namespace {

constexpr int failure = -1;
constexpr int answer_wait_ms = 2000;

std::string last_error;
std::string firmware_path;
std::string tool_path;
std::map<int, int> links; // handle -> socket
int next_handle = 1;

int fail(const std::string& text) {
    last_error = text;
    return failure;
}

std::string utf8_of(const wchar_t* wide) {
    std::string text;
    for (; wide && *wide; ++wide) {
        const auto code = static_cast<uint32_t>(*wide);
        if (code < 0x80) {
            text += static_cast<char>(code);
        } else if (code < 0x800) {
            text += static_cast<char>(0xC0 | code >> 6);
            text += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            text += static_cast<char>(0xE0 | code >> 12);
            text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            text += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | code >> 18);
            text += static_cast<char>(0x80 | (code >> 12 & 0x3F));
            text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            text += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return text;
}

// A connection to korrin-sim; -1 with last_error set when there is none.
int connect_to_simulator() {
    const char* path = std::getenv(sim_probe::socket_variable);
    if (!path || !*path)
        return fail(std::string("No probe found (") + sim_probe::socket_variable + " is not set)");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof address.sun_path)
        return fail(std::string("No probe found (socket path too long: ") + path + ")");
    std::strcpy(address.sun_path, path);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(std::string("No probe found (") + std::strerror(errno) + ")");
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        close(fd);
        return fail(std::string("No probe found at ") + path + " (" + std::strerror(error) + ")");
    }
    return fd;
}

// One message to korrin-sim and its answer, on a connection of its own unless fd is given.
bool ask(int fd, std::string_view request, std::string& answer) {
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        last_error = std::string("Probe does not answer (") + std::strerror(errno) + ")";
        return false;
    }
    pollfd p{fd, POLLIN, 0};
    char buffer[256];
    if (poll(&p, 1, answer_wait_ms) != 1) {
        last_error = "Probe does not answer";
        return false;
    }
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
        last_error = "Probe closed the connection";
        return false;
    }
    answer.assign(buffer, static_cast<size_t>(n));
    return true;
}

bool probe_serial(std::string& serial) {
    const int fd = connect_to_simulator();
    if (fd < 0)
        return false;
    const bool answered = ask(fd, sim_probe::serial_request, serial);
    close(fd);
    return answered;
}

int copy_path(char* path, int size) {
    const char* socket_path = std::getenv(sim_probe::socket_variable);
    if (!socket_path || !path || size <= 0 || std::strlen(socket_path) >= static_cast<size_t>(size))
        return fail("Device path buffer too small");
    std::strcpy(path, socket_path);
    return 0;
}

int link_of(int handle) {
    const auto found = links.find(handle);
    return found == links.end() ? -1 : found->second;
}

} // namespace

DRIVER_API void USBDriver_Version(uint8_t* major, uint8_t* minor) {
    unsigned m = 1, n = 2;
    if (const char* version = std::getenv("KORRIN_SIM_PROBE_DRIVER_VERSION"))
        std::sscanf(version, "%u.%u", &m, &n);
    *major = static_cast<uint8_t>(m);
    *minor = static_cast<uint8_t>(n);
}

DRIVER_API int USBDriver_Init(const wchar_t* firmware, const wchar_t* tool) {
    firmware_path = utf8_of(firmware);
    tool_path = utf8_of(tool);
    return 1;
}

DRIVER_API void USBDriver_DeInit() {
    for (const auto& [handle, fd] : links)
        close(fd);
    links.clear();
}

DRIVER_API int USBDriver_GetDevicePathforPID(int product_id, char* path, int size) {
    if (product_id != sim_probe::product_id) {
        char text[64];
        std::snprintf(text, sizeof text, "No probe with product id 0x%04X", product_id);
        return fail(text);
    }
    std::string serial;
    if (!probe_serial(serial))
        return failure;
    return copy_path(path, size);
}

DRIVER_API int USBDriver_GetDevicePathforSerialNumber(const wchar_t* wanted, char* path, int size) {
    std::string serial;
    if (!probe_serial(serial))
        return failure;
    if (serial != utf8_of(wanted))
        return fail("No probe with serial number " + utf8_of(wanted));
    return copy_path(path, size);
}

DRIVER_API void USBDriver_Utility_ToWide(const char* text, wchar_t* wide, int size) {
    if (!wide || size <= 0)
        return;
    int i = 0;
    for (; text && text[i] != '\0' && i < size - 1; ++i)
        wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
    wide[i] = L'\0';
}

DRIVER_API int USBDriver_Open(const char* path, int* handle) {
    const char* socket_path = std::getenv(sim_probe::socket_variable);
    if (!path || !socket_path || std::strcmp(path, socket_path) != 0)
        return fail(std::string("No probe at ") + (path ? path : "(null)"));
    const int fd = connect_to_simulator();
    if (fd < 0)
        return failure;
    std::string request(sim_probe::open_request);
    request += '\0' + firmware_path + '\0' + tool_path;
    std::string answer;
    if (!ask(fd, request, answer) || answer != sim_probe::open_granted) {
        close(fd);
        return fail(answer == sim_probe::open_refused ? "Probe is in use" : last_error);
    }
    *handle = next_handle++;
    links[*handle] = fd;
    return 0;
}

DRIVER_API void USBDriver_Close(int handle) {
    const int fd = link_of(handle);
    if (fd >= 0)
        close(fd);
    links.erase(handle);
}

DRIVER_API int USBDriver_Send(int handle, const uint8_t* report, int size, int timeout_ms) {
    const int fd = link_of(handle);
    if (fd < 0)
        return fail("Invalid probe handle");
    pollfd p{fd, POLLOUT, 0};
    const int ready = poll(&p, 1, timeout_ms);
    if (ready == 0) {
        last_error = "Send timed out";
        return 0;
    }
    const ssize_t sent = ready > 0 ? send(fd, report, static_cast<size_t>(size), MSG_NOSIGNAL) : -1;
    if (sent < 0)
        return fail(std::string("Probe disconnected (") + std::strerror(errno) + ")");
    return static_cast<int>(sent);
}

DRIVER_API int USBDriver_Recv(int handle, uint8_t* report, int size, int timeout_ms) {
    const int fd = link_of(handle);
    if (fd < 0)
        return fail("Invalid probe handle");
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, timeout_ms);
    if (ready == 0)
        return 0;
    // MSG_TRUNC: the size of the message as it came, so a report of the wrong size shows.
    const ssize_t got = ready > 0 ? recv(fd, report, static_cast<size_t>(size), MSG_TRUNC) : -1;
    if (got < 0)
        return fail(std::string("Probe disconnected (") + std::strerror(errno) + ")");
    if (got == 0)
        return fail("Probe disconnected");
    return static_cast<int>(got);
}

DRIVER_API const char* USBDriver_GetLastErrorA() {
    return last_error.c_str();
}
