// Libraries loaded at run time and the running program's own file name, for the USB probe's
// driver library and the files that lie next to the host program.
#pragma once

#include <string>

// The calling convention of a loaded library's entry points where a system has more than one: on
// 32-bit Windows the callee cleans the stack (stdcall), as the probe driver's entry points do.
#if defined(_WIN32) && defined(__i386__)
#define KORRIN_LIBRARY_CALL __attribute__((stdcall))
#else
#define KORRIN_LIBRARY_CALL
#endif

namespace korrin {

using library_handle = void*;

// Loads a library by its plain file name, found in the system's search order. Null on failure.
library_handle library_load(const char* file_name);

// The address of an exported entry point, or null when the library has none of that name.
void* library_symbol(library_handle library, const char* name);

// Gives back one load of the library.
void library_unload(library_handle library);

// The full file name of the running program's executable (not of this library), as wide text.
// False when the system does not tell.
bool executable_file_name(std::wstring& name);

// How this system writes what the probe transport names.
extern const char* const probe_driver_file_name; // the driver library
extern const wchar_t path_separator;             // between the folders of a file name
extern const wchar_t* const program_file_suffix; // ends the file name of a program

} // namespace korrin
