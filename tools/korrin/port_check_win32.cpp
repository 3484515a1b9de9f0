#include <windows.h>

#include "port_check.h"

namespace korrin_cli {

port_problem check_port_opening(const std::string& port) {
    const std::string path = port.rfind("\\\\.\\", 0) == 0 ? port : "\\\\.\\" + port;
    // Opened as the library opens it: without sharing, so that a port another program holds
    // is refused with "access denied".
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return {};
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
