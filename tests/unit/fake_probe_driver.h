// A stand-in for the USB probe's driver library, for the cases no real probe shows on demand: a
// library that is missing, of another version or short of entry points, reports of the wrong
// size, a driver that fails. It is put in place of the system's loader, so the transport finds
// its entry points by name exactly as it finds a real driver's.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "transport/probe_driver.h"

namespace korrin_test {

// What one USBDriver_Recv call answers: count is its result, report the bytes it leaves.
struct fake_reply {
    int count = 64;
    std::vector<uint8_t> report; // up to 64 bytes, the rest 0
};

struct fake_probe_state {
    // How the library presents itself.
    bool present = true;
    uint8_t major = 1;
    uint8_t minor = 0;
    std::set<std::string> missing; // entry points the library lacks

    // What the driver answers.
    int path_result = 0;
    int open_result = 0;
    int handle = 42;
    std::deque<int> send_results;   // consumed first; 64 once empty
    std::deque<fake_reply> replies; // consumed in order; nothing within the timeout once empty
    std::string error = "fake driver failure";

    // What the transport did.
    int loads = 0;
    int unloads = 0;
    std::wstring firmware_path, tool_path;
    int product_id = 0;
    std::wstring serial;
    std::string opened_path;
    std::vector<int> closed_handles;
    std::vector<std::vector<uint8_t>> sent;
    std::vector<int> send_timeouts;
    int recv_calls = 0;
};

inline fake_probe_state fake_probe;

namespace fake_driver {

constexpr const char* fake_path = "fake-probe-path";

inline void version(uint8_t* major, uint8_t* minor) {
    *major = fake_probe.major;
    *minor = fake_probe.minor;
}
inline int init(const wchar_t* firmware, const wchar_t* tool) {
    fake_probe.firmware_path = firmware;
    fake_probe.tool_path = tool;
    return 0;
}
inline void deinit() {}
inline int path_for_product_id(int product_id, char* path, int size) {
    fake_probe.product_id = product_id;
    std::snprintf(path, static_cast<size_t>(size), "%s", fake_path);
    return fake_probe.path_result;
}
inline int path_for_serial_number(const wchar_t* serial, char* path, int size) {
    fake_probe.serial = serial;
    std::snprintf(path, static_cast<size_t>(size), "%s", fake_path);
    return fake_probe.path_result;
}
inline void to_wide(const char* text, wchar_t* wide, int size) {
    int i = 0;
    for (; text[i] != '\0' && i < size - 1; ++i)
        wide[i] = static_cast<wchar_t>(text[i]);
    wide[i] = L'\0';
}
inline int open(const char* path, int* handle) {
    fake_probe.opened_path = path;
    if (fake_probe.open_result == -1)
        return -1;
    *handle = fake_probe.handle;
    return fake_probe.open_result;
}
inline void close(int handle) {
    fake_probe.closed_handles.push_back(handle);
}
inline int send(int, const uint8_t* report, int size, int timeout_ms) {
    fake_probe.sent.emplace_back(report, report + size);
    fake_probe.send_timeouts.push_back(timeout_ms);
    if (fake_probe.send_results.empty())
        return size;
    const int result = fake_probe.send_results.front();
    fake_probe.send_results.pop_front();
    return result;
}
inline int recv(int, uint8_t* report, int size, int) {
    ++fake_probe.recv_calls;
    if (fake_probe.replies.empty())
        return 0;
    fake_reply reply = fake_probe.replies.front();
    fake_probe.replies.pop_front();
    std::memset(report, 0, static_cast<size_t>(size));
    std::copy_n(reply.report.begin(), std::min<size_t>(reply.report.size(), size), report);
    return reply.count;
}
inline const char* last_error() {
    return fake_probe.error.c_str();
}

struct entry {
    const char* name;
    void* address;
};

inline void* address_of(const char* name) {
    const entry entries[] = {
        {"USBDriver_Version", reinterpret_cast<void*>(version)},
        {"USBDriver_Init", reinterpret_cast<void*>(init)},
        {"USBDriver_DeInit", reinterpret_cast<void*>(deinit)},
        {"USBDriver_GetDevicePathforPID", reinterpret_cast<void*>(path_for_product_id)},
        {"USBDriver_GetDevicePathforSerialNumber", reinterpret_cast<void*>(path_for_serial_number)},
        {"USBDriver_Utility_ToWide", reinterpret_cast<void*>(to_wide)},
        {"USBDriver_Open", reinterpret_cast<void*>(open)},
        {"USBDriver_Close", reinterpret_cast<void*>(close)},
        {"USBDriver_Send", reinterpret_cast<void*>(send)},
        {"USBDriver_Recv", reinterpret_cast<void*>(recv)},
        {"USBDriver_GetLastErrorA", reinterpret_cast<void*>(last_error)},
    };
    if (fake_probe.missing.count(name))
        return nullptr;
    for (const entry& e : entries) {
        if (std::strcmp(e.name, name) == 0)
            return e.address;
    }
    return nullptr;
}

inline void* load(const char* file_name) {
    if (!fake_probe.present || std::strcmp(file_name, "libUSBDriver.so") != 0)
        return nullptr;
    ++fake_probe.loads;
    return &fake_probe;
}
inline void* symbol(void*, const char* name) {
    return address_of(name);
}
inline void unload(void*) {
    ++fake_probe.unloads;
}

} // namespace fake_driver

inline constexpr korrin::library_loader fake_loader = {fake_driver::load, fake_driver::symbol,
                                                       fake_driver::unload};

// A report from the probe: type, length byte, payload.
inline fake_reply probe_says(uint8_t type, const std::string& payload) {
    fake_reply reply;
    reply.report.assign(2 + payload.size(), 0);
    reply.report[0] = type;
    reply.report[1] = static_cast<uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), reply.report.begin() + 2);
    return reply;
}

} // namespace korrin_test
