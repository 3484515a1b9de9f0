// Run-time libraries in the fuzz build: none is ever loaded. Asked for the USB probe's driver,
// the loader hands out a stand-in driver whose reports carry the fuzz peer's bytes, so the
// probe transport runs on fuzzed reports and no real probe can be reached.
#include <cstdio>
#include <cstring>

#include "fuzz_peer.h"
#include "platform/clock.h"
#include "platform/dynamic_library.h"

namespace korrin {

const char* const probe_driver_file_name = "libUSBDriver.so";
const wchar_t path_separator = L'/';
const wchar_t* const program_file_suffix = L"";

namespace {

using korrin_fuzz::peer;

constexpr int report_bytes = 64;
constexpr int payload_max = 62;
constexpr int failure = -1;
constexpr int fake_handle = 7;
int driver_token = 0; // its address is the one library handle there is

void version(uint8_t* major, uint8_t* minor) {
    *major = 1;
    *minor = 0;
}
int init(const wchar_t*, const wchar_t*) {
    return 1;
}
void deinit() {}

int name_path(char* path, int size) {
    if (path == nullptr || size <= 0)
        return failure;
    std::snprintf(path, static_cast<size_t>(size), "fuzz-probe");
    return 0;
}
int path_for_product_id(int, char* path, int size) {
    return name_path(path, size);
}
int path_for_serial_number(const wchar_t*, char* path, int size) {
    return name_path(path, size);
}
void to_wide(const char* text, wchar_t* wide, int size) {
    int i = 0;
    for (; text != nullptr && i + 1 < size && text[i] != '\0'; ++i)
        wide[i] = static_cast<unsigned char>(text[i]);
    if (size > 0)
        wide[i] = L'\0';
}
int open(const char*, int* handle) {
    *handle = fake_handle;
    return 0;
}
void close(int) {}

// A data report's payload is what the host wrote; every other report counts as a write of none.
int send(int, const uint8_t* report, int size, int) {
    if (size != report_bytes)
        return failure;
    const bool data = report[0] == 0 && report[1] <= payload_max;
    if (!peer().host_wrote(report + 2, data ? report[1] : 0))
        return failure;
    return size;
}

// Raw: the next 64 bytes as they stand (fewer make a report of the wrong size). Else the next
// bytes, up to 62, as a data report. Nothing there: the driver waited its time-out in vain.
int recv(int, uint8_t* report, int size, int timeout_ms) {
    if (size != report_bytes)
        return failure;
    std::memset(report, 0, report_bytes);
    int got = 0;
    if (peer().raw_probe_reports) {
        got = static_cast<int>(peer().take(report, report_bytes));
    } else {
        got = static_cast<int>(peer().take(report + 2, payload_max));
        report[1] = static_cast<uint8_t>(got);
        got = got > 0 ? report_bytes : 0;
    }
    if (got == 0)
        sleep_ms(timeout_ms > 0 ? static_cast<uint32_t>(timeout_ms) : 0);
    return got;
}
const char* last_error() {
    return "fuzz driver failure";
}

struct entry {
    const char* name;
    void* address;
};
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

} // namespace

library_handle library_load(const char* file_name) {
    if (file_name == nullptr || std::strcmp(file_name, probe_driver_file_name) != 0)
        return nullptr;
    return &driver_token;
}

void* library_symbol(library_handle library, const char* name) {
    if (library != &driver_token || name == nullptr)
        return nullptr;
    for (const entry& e : entries)
        if (std::strcmp(e.name, name) == 0)
            return e.address;
    return nullptr;
}

void library_unload(library_handle) {}

bool executable_file_name(std::wstring& name) {
    name = L"/korrin-fuzz/host";
    return true;
}

} // namespace korrin
