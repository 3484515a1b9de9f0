// A simulated USB probe driver for Windows, USBDriver.dll: the eleven entry points of the probe's
// driver library, callee-cleans-stack, carrying the 64-byte reports to korrin-sim. Under Wine a
// Windows program cannot reach the simulator's Unix-domain socket, so the test script puts a
// relay in between, on the loopback address at the TCP port that KORRIN_SIM_PROBE_TCP names.
// Every message, both ways, is framed by its length (two bytes, little-endian); the relay turns
// each frame into one message on the simulator's socket and back (tools/korrin-sim/usb_driver/
// probe_socket.h has the conversation). Built for the tests only, beside them.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#define DRIVER_API extern "C" __declspec(dllexport)
#define DRIVER_CALL __stdcall

namespace {

constexpr int failure = -1;
constexpr int product_id = 0xF059;
constexpr int answer_wait_ms = 2000;
constexpr const char* address_variable = "KORRIN_SIM_PROBE_TCP";

std::string last_error;
std::string firmware_path;
std::string tool_path;
std::map<int, SOCKET> links; // handle -> connection
int next_handle = 1;

int fail(const std::string& text) {
    last_error = text;
    return failure;
}

std::string utf8_of(const wchar_t* wide) {
    std::string text;
    for (; wide && *wide; ++wide) {
        uint32_t code = static_cast<uint16_t>(*wide);
        if (code >= 0xD800 && code < 0xDC00 && wide[1] >= 0xDC00 && wide[1] < 0xE000) {
            code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<uint16_t>(wide[1]) - 0xDC00);
            ++wide;
        }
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

// The device path is the relay's address as the environment gives it.
std::string device_path() {
    const char* port = std::getenv(address_variable);
    return port && *port ? std::string("tcp:127.0.0.1:") + port : std::string();
}

SOCKET connect_to_relay() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    const char* port = std::getenv(address_variable);
    if (!started || !port || !*port) {
        fail(std::string("No probe found (") + address_variable + " is not set)");
        return INVALID_SOCKET;
    }
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(std::atoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s == INVALID_SOCKET ||
        connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        fail("No probe found at " + device_path());
        if (s != INVALID_SOCKET)
            closesocket(s);
        return INVALID_SOCKET;
    }
    const BOOL no_delay = TRUE; // one report is one round trip: no waiting for more
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay),
               sizeof no_delay);
    return s;
}

// 1 when s has something to read (or has closed) within wait_ms, 0 when not, -1 on failure.
int readable(SOCKET s, int wait_ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval wait{wait_ms / 1000, wait_ms % 1000 * 1000};
    return select(0, &set, nullptr, nullptr, &wait);
}

bool receive_exactly(SOCKET s, char* data, int count) {
    while (count > 0) {
        const int got = recv(s, data, count, 0);
        if (got <= 0)
            return false;
        data += got;
        count -= got;
    }
    return true;
}

bool send_frame(SOCKET s, const void* data, size_t size) {
    std::string frame(2, '\0');
    frame[0] = static_cast<char>(size & 0xFF);
    frame[1] = static_cast<char>(size >> 8);
    frame.append(static_cast<const char*>(data), size);
    return send(s, frame.data(), static_cast<int>(frame.size()), 0) ==
           static_cast<int>(frame.size());
}

// One whole message; false when the connection has ended.
bool receive_frame(SOCKET s, std::string& message) {
    char length[2];
    if (!receive_exactly(s, length, 2))
        return false;
    message.resize(static_cast<uint8_t>(length[0]) | static_cast<uint8_t>(length[1]) << 8);
    return message.empty() || receive_exactly(s, message.data(), static_cast<int>(message.size()));
}

bool ask(SOCKET s, const std::string& request, std::string& answer) {
    if (!send_frame(s, request.data(), request.size())) {
        last_error = "Probe does not answer";
        return false;
    }
    if (readable(s, answer_wait_ms) != 1 || !receive_frame(s, answer)) {
        last_error = "Probe does not answer";
        return false;
    }
    return true;
}

bool probe_serial(std::string& serial) {
    const SOCKET s = connect_to_relay();
    if (s == INVALID_SOCKET)
        return false;
    const bool answered = ask(s, "serial", serial);
    closesocket(s);
    return answered;
}

int copy_path(char* path, int size) {
    const std::string text = device_path();
    if (!path || size <= 0 || text.size() >= static_cast<size_t>(size))
        return fail("Device path buffer too small");
    std::memcpy(path, text.c_str(), text.size() + 1);
    return 0;
}

SOCKET link_of(int handle) {
    const auto found = links.find(handle);
    return found == links.end() ? INVALID_SOCKET : found->second;
}

} // namespace

DRIVER_API void DRIVER_CALL USBDriver_Version(uint8_t* major, uint8_t* minor) {
    *major = 1;
    *minor = 2;
}

DRIVER_API int DRIVER_CALL USBDriver_Init(const wchar_t* firmware, const wchar_t* tool) {
    firmware_path = utf8_of(firmware);
    tool_path = utf8_of(tool);
    return 1;
}

DRIVER_API void DRIVER_CALL USBDriver_DeInit() {
    for (const auto& [handle, s] : links)
        closesocket(s);
    links.clear();
}

DRIVER_API int DRIVER_CALL USBDriver_GetDevicePathforPID(int pid, char* path, int size) {
    if (pid != product_id) {
        char text[64];
        std::snprintf(text, sizeof text, "No probe with product id 0x%04X", pid);
        return fail(text);
    }
    std::string serial;
    if (!probe_serial(serial))
        return failure;
    return copy_path(path, size);
}

DRIVER_API int DRIVER_CALL USBDriver_GetDevicePathforSerialNumber(const wchar_t* wanted, char* path,
                                                                  int size) {
    std::string serial;
    if (!probe_serial(serial))
        return failure;
    if (serial != utf8_of(wanted))
        return fail("No probe with serial number " + utf8_of(wanted));
    return copy_path(path, size);
}

DRIVER_API void DRIVER_CALL USBDriver_Utility_ToWide(const char* text, wchar_t* wide, int size) {
    if (!wide || size <= 0)
        return;
    int i = 0;
    for (; text && text[i] != '\0' && i < size - 1; ++i)
        wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
    wide[i] = L'\0';
}

DRIVER_API int DRIVER_CALL USBDriver_Open(const char* path, int* handle) {
    if (!path || device_path().empty() || device_path() != path)
        return fail(std::string("No probe at ") + (path ? path : "(null)"));
    const SOCKET s = connect_to_relay();
    if (s == INVALID_SOCKET)
        return failure;
    std::string request = "open";
    request += '\0' + firmware_path + '\0' + tool_path;
    std::string answer;
    if (!ask(s, request, answer) || answer != "ok") {
        closesocket(s);
        return fail(answer == "busy" ? "Probe is in use" : last_error);
    }
    *handle = next_handle++;
    links[*handle] = s;
    return 0;
}

DRIVER_API void DRIVER_CALL USBDriver_Close(int handle) {
    const SOCKET s = link_of(handle);
    if (s != INVALID_SOCKET)
        closesocket(s);
    links.erase(handle);
}

DRIVER_API int DRIVER_CALL USBDriver_Send(int handle, const uint8_t* report, int size, int) {
    const SOCKET s = link_of(handle);
    if (s == INVALID_SOCKET)
        return fail("Invalid probe handle");
    if (size < 0 || !send_frame(s, report, static_cast<size_t>(size)))
        return fail("Probe disconnected");
    return size;
}

// The size of the report as it came, so that a report of the wrong size shows.
DRIVER_API int DRIVER_CALL USBDriver_Recv(int handle, uint8_t* report, int size, int timeout_ms) {
    const SOCKET s = link_of(handle);
    if (s == INVALID_SOCKET)
        return fail("Invalid probe handle");
    const int ready = readable(s, timeout_ms);
    if (ready == 0)
        return 0;
    std::string message;
    if (ready < 0 || !receive_frame(s, message))
        return fail("Probe disconnected");
    std::memcpy(report, message.data(), std::min(message.size(), static_cast<size_t>(size)));
    return static_cast<int>(message.size());
}

DRIVER_API const char* DRIVER_CALL USBDriver_GetLastErrorA() {
    return last_error.c_str();
}
