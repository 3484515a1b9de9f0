// The kernel's termios2 requests carry any rate as a number. Their header clashes with the C
// library's <termios.h>, so they have this file to themselves.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "shell/pty.h"

namespace sim {

line_speeds read_line_speeds(int master) {
    termios2 tio{};
    // On Linux the termios requests on a master reach the slave's settings, which the host set.
    if (ioctl(master, TCGETS2, &tio) != 0)
        return {0, 0};
    // An input speed of 0 means "the same as the output speed".
    return {tio.c_ospeed, tio.c_ispeed != 0 ? tio.c_ispeed : tio.c_ospeed};
}

} // namespace sim
