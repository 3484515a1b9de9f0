// How soon a USB serial adapter hands over what it received. An adapter holds incoming bytes
// until its latency timer runs out (16 ms by default on FTDI parts); the bootloader's every
// answer waits for the host's next line, so each turnaround pays that wait. A port opened here
// asks its driver for low latency (ASYNC_LOW_LATENCY, which drivers such as ftdi_sio turn into
// a 1 ms timer) and, where the driver exposes its timer in sysfs, sets that to 1 ms as well.
// Closing the port puts back what was there. Neither step can fail an open: a port that refuses
// (a pseudo-terminal has no serial settings) gets one line in the diagnostic log and runs as it
// is. KORRIN_NO_LOW_LATENCY=1 in the environment leaves every port as the system set it.
#pragma once

#include "platform/serial_port.h"

namespace korrin {

// Lowers fd's latency; port_name is the name the caller opened, shown in the log, and path the
// device it stands for.
void serial_latency_lower(int fd, const char* port_name, const char* path,
                          serial_port_record& record);

// Puts back the flag and the timer serial_latency_lower changed on fd, before fd is closed.
void serial_latency_restore(int fd, serial_port_record& record);

// Test hook: the folder that stands for /sys (nullptr: /sys itself). Returns the one before.
const char* set_serial_sysfs_root(const char* root);

} // namespace korrin
