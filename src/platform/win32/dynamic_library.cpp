// LoadLibraryA and GetProcAddress for the probe's driver, and the program's file name from
// GetModuleFileNameW.
#include "platform/dynamic_library.h"

#include <windows.h>

namespace korrin {

const char* const probe_driver_file_name = "USBDriver.dll";
const wchar_t path_separator = L'\\';
const wchar_t* const program_file_suffix = L".exe";

library_handle library_load(const char* file_name) {
    return file_name ? reinterpret_cast<library_handle>(LoadLibraryA(file_name)) : nullptr;
}

void* library_symbol(library_handle library, const char* name) {
    if (!library || !name)
        return nullptr;
    // FARPROC is a generic function pointer; the caller casts it to the entry point's type.
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void library_unload(library_handle library) {
    if (library)
        FreeLibrary(static_cast<HMODULE>(library));
}

// The module of the running process (null), not this library's. A name that fills the buffer
// may have been cut off, so it counts as not told.
bool executable_file_name(std::wstring& name) {
    wchar_t buffer[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return false;
    name.assign(buffer, length);
    return true;
}

} // namespace korrin
