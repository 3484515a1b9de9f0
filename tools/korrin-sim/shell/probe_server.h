// Serving one simulated chip as a USB probe reaches it: the probe's side of the 64-byte reports
// on a Unix-domain socket for the simulated probe driver (usb_driver/probe_socket.h), until
// SIGINT or SIGTERM; SIGUSR1 writes the dump.
//
// The probe takes data reports into the chip's bootloader and sends what the chip answers back
// in data reports of up to 62 bytes, packed as they come; it hands the SWD configuration report
// to the chip to check and says in a text report whether it fitted; it turns the abort report
// into the chip's abort and records the diagnostic mode. Now and then (--probe-text-every) a
// text report of its own goes before a data report, as a probe's firmware sends messages.
//
// Events besides the chip's:
//   start        part, probe_socket, serial
//   probe_open   firmware, tool: the file names the driver was given
//   probe_close  the host closed the probe
//   probe_debug  mode: a diagnostic-mode report
//   probe_report kind ("size", "length", "type"), size, report_type: a report the probe
//                could not use and dropped
#pragma once

#include "shell/options.h"

namespace sim {

// Returns the process's exit code.
int serve_probe(const shell_options& options);

} // namespace sim
