// Line settings through the kernel's termios2 requests, which take any baud rate as a number.
// Their header cannot share a file with the C library's <termios.h> (both define struct termios
// and the flag names, differently), so everything that needs them is in termios2.cpp and this
// header speaks in plain types.
#pragma once

#include <cstdint>

namespace korrin {

// Reads the terminal's settings, makes them raw 8N1 with no flow control, CLOCAL and CREAD
// (unless only_speed), sets both speeds to baud_rate and writes them back.
// 0 on success, else the errno; failed_reading tells whether the read or the write failed.
int termios2_apply(int fd, uint32_t baud_rate, bool only_speed, bool& failed_reading);

struct termios2_speeds {
    uint32_t input;
    uint32_t output;
};

// The terminal's speeds as the kernel holds them; 0 on success, else the errno (ENOTTY for a
// file that is not a terminal).
int termios2_read_speeds(int fd, termios2_speeds& speeds);

} // namespace korrin
