// Why a serial port cannot serve: the tool opens it the way the library does and reads what
// the system says, since the library's own text ("Failed to open ...") does not say why. One
// implementation per system: port_check_posix.cpp and port_check_win32.cpp.
#pragma once

#include <string>

namespace korrin_cli {

struct port_problem {
    std::string cause;  // "port_missing", "port_busy", "port_permission"; empty: none seen
    std::string advice; // what was seen and what to try, for the user
};

// What keeps the port from being opened; an empty cause when it opens and locks now.
port_problem check_port_opening(const std::string& port);

// The other programs that hold the port open, as "NAME (process N)" separated by commas; empty
// when none can be seen. A program that took no lock still reads the bootloader's answers.
std::string other_port_holders(const std::string& port);

} // namespace korrin_cli
