#include "platform/linux/termios2.h"

#include <asm/termbits.h>
#include <cerrno>
#include <sys/ioctl.h>

namespace korrin {

namespace {

void make_raw_8n1(termios2& tio) {
    tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXON |
                     IXOFF | IXANY | INPCK | IMAXBEL);
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    // The port is non-blocking; with VMIN 1 an empty port answers EAGAIN and a read of 0 bytes
    // means the line has hung up. VMIN 0 would make both look the same.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
}

} // namespace

int termios2_apply(int fd, uint32_t baud_rate, bool only_speed, bool& failed_reading) {
    termios2 tio{};
    failed_reading = false;
    if (ioctl(fd, TCGETS2, &tio) != 0) {
        failed_reading = true;
        return errno;
    }
    if (!only_speed)
        make_raw_8n1(tio);
    tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = baud_rate;
    tio.c_ospeed = baud_rate;
    if (ioctl(fd, TCSETS2, &tio) != 0)
        return errno;
    return 0;
}

int termios2_read_speeds(int fd, termios2_speeds& speeds) {
    termios2 tio{};
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return errno;
    speeds.input = tio.c_ispeed;
    speeds.output = tio.c_ospeed;
    return 0;
}

} // namespace korrin
