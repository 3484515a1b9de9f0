// What the Win32 platform files share: a platform handle is a Win32 HANDLE.
#pragma once

#include <windows.h>

#include <cstdint>

namespace korrin {

inline HANDLE as_handle(intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

inline intptr_t from_handle(HANDLE handle) {
    return reinterpret_cast<intptr_t>(handle);
}

// -1 is both the interface's invalid handle and Windows' pseudo-handle of the current process,
// which every wait would accept: the invalid value must never reach a Win32 call.
inline bool is_valid(intptr_t handle) {
    return handle != -1 && handle != 0;
}

} // namespace korrin
