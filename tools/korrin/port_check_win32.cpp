#include <windows.h>

#include "port_check.h"

namespace korrin_cli {

namespace {

port_problem not_a_port(const std::string& shown, const std::string& kind) {
    return {"not_a_port", shown + " is not a serial port (" + kind +
                              "): give the adapter's port, e.g. COM3; `korrin ports` or the "
                              "Device Manager lists the COM ports"};
}

// What an opened handle is, when it is no serial port; empty for one.
std::string non_port_kind(HANDLE handle) {
    switch (GetFileType(handle)) {
    case FILE_TYPE_DISK:
        return "a file";
    case FILE_TYPE_PIPE:
        return "a pipe";
    case FILE_TYPE_CHAR: {
        DCB settings{};
        settings.DCBlength = sizeof settings;
        return GetCommState(handle, &settings) ? "" : "a character device that is no COM port";
    }
    default:
        return "a device that is no COM port";
    }
}

} // namespace

// A COM port's name says nothing without opening it, and an empty one is known at once.
port_problem check_port_name(const std::string& port) {
    return port.empty() ? not_a_port("\"\"", "an empty port name") : port_problem{};
}

port_problem check_port_opening(const std::string& port) {
    if (port_problem named = check_port_name(port); !named.cause.empty())
        return named;
    const std::string path = port.rfind("\\\\.\\", 0) == 0 ? port : "\\\\.\\" + port;
    // Opened as the library opens it: without sharing, so that a port another program holds
    // is refused with "access denied".
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        const std::string kind = non_port_kind(handle);
        CloseHandle(handle);
        return kind.empty() ? port_problem{} : not_a_port(port, kind);
    }
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return {"port_missing", port + " does not exist: is the adapter plugged in and the name "
                                       "right? `korrin ports` or the Device Manager lists the "
                                       "COM ports"};
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return {"port_busy", port + " is busy: another program has it open; close that program "
                                    "(a terminal, a second korrin) and try again"};
    default:
        return {};
    }
}

// Windows gives a COM port to one program at a time, so a holder shows as a refused open.
std::string other_port_holders(const std::string&) {
    return {};
}

} // namespace korrin_cli
