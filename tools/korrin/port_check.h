// Why a serial port cannot serve: the tool opens it the way the library does and reads what
// the system says, since the library's own text ("Failed to open ...") does not say why. One
// implementation per system: port_check_posix.cpp and port_check_win32.cpp.
#pragma once

#include <string>

namespace korrin_cli {

struct port_problem {
    // "port_missing", "port_busy", "port_permission", "not_a_port"; empty: none seen
    std::string cause;
    std::string advice; // what was seen and what to try, for the user
};

// A name that cannot be a serial port, told without opening it: an empty name, or one that
// names a file, a directory or another thing no serial port is. Opening a terminal raises DTR
// and RTS, which reset a board wired to them, so this is all that is looked at before the
// library opens the port. Cause "not_a_port"; empty when the name may be a port.
port_problem check_port_name(const std::string& port);

// What keeps the port from being opened (including a device that opens but is no serial port);
// an empty cause when it opens and locks now.
port_problem check_port_opening(const std::string& port);

// The other programs that hold the port open, as "NAME (process N)" separated by commas; empty
// when none can be seen. A program that took no lock still reads the bootloader's answers.
std::string other_port_holders(const std::string& port);

} // namespace korrin_cli
