// The USB probe's driver library: loaded at run time, its eleven entry points found by name.
// All USB work is the driver's; the transport hands it 64-byte reports.
#pragma once

#include <cstdint>

#include "platform/dynamic_library.h"
#include "transport/transport_common.h"

namespace korrin {

constexpr int probe_product_id = 0xF059;
constexpr int probe_path_size = 260;   // device path buffer handed to the driver
constexpr int probe_serial_size = 100; // wide characters of a probe serial number
constexpr int driver_failure = -1;     // what every entry point returns on failure

// How the driver library is reached; the system's loader unless a test puts a fake in place.
struct library_loader {
    void* (*load)(const char* file_name);
    void* (*symbol)(void* library, const char* name);
    void (*unload)(void* library);
};

// The entry points use the callee-cleans-stack convention (KORRIN_LIBRARY_CALL).
struct probe_driver {
    const library_loader* loader = nullptr; // null: the system's
    void* library = nullptr;
    // major must be 1; any minor is accepted
    void(KORRIN_LIBRARY_CALL* version)(uint8_t* major, uint8_t* minor) = nullptr;
    // the probe firmware image and the download tool; the result is of no consequence
    int(KORRIN_LIBRARY_CALL* init)(const wchar_t* firmware_path,
                                   const wchar_t* tool_path) = nullptr;
    void(KORRIN_LIBRARY_CALL* deinit)() = nullptr; // required, never called
    int(KORRIN_LIBRARY_CALL* path_for_product_id)(int product_id, char* path, int size) = nullptr;
    int(KORRIN_LIBRARY_CALL* path_for_serial_number)(const wchar_t* serial, char* path,
                                                     int size) = nullptr;
    void(KORRIN_LIBRARY_CALL* to_wide)(const char* text, wchar_t* wide, int size) = nullptr;
    int(KORRIN_LIBRARY_CALL* open)(const char* path, int* handle) = nullptr;
    void(KORRIN_LIBRARY_CALL* close)(int handle) = nullptr;
    // number of bytes sent; a report is sent whole or the call failed
    int(KORRIN_LIBRARY_CALL* send)(int handle, const uint8_t* report, int size,
                                   int timeout_ms) = nullptr;
    // 64 = a report, 0 = none within the timeout, anything else failed
    int(KORRIN_LIBRARY_CALL* recv)(int handle, uint8_t* report, int size, int timeout_ms) = nullptr;
    const char*(KORRIN_LIBRARY_CALL* last_error)() = nullptr;
};

// The loader the driver's library is reached through from now on; null restores the system's.
void set_probe_library_loader(probe_driver& driver, const library_loader* loader);

// Loads the library and finds every entry point: 1 = all found. On 0 the reason is in error and
// the library, when it was loaded, stays loaded (unload_probe_driver gives it back).
int load_probe_driver(probe_driver& driver, error_text& error);

// 1 when a library was loaded and is now unloaded, 0 when none was loaded. The entry points
// are forgotten either way.
int unload_probe_driver(probe_driver& driver);

// Every entry point present: the driver may be called.
bool probe_driver_ready(const probe_driver& driver);

// The driver's text for its last failure; never null.
const char* probe_driver_error(const probe_driver& driver);

} // namespace korrin
