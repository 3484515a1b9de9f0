// How the simulated probe driver (libUSBDriver.so) reaches korrin-sim: a Unix-domain socket of
// type SOCK_SEQPACKET, so that every message arrives whole and alone. The driver finds it
// through the environment variable below.
//
// A connection starts with one message from the driver:
//   "serial"                           korrin-sim answers with the probe's serial number and
//                                      closes the connection;
//   "open" NUL firmware NUL tool       the two file names the driver was given (UTF-8);
//                                      korrin-sim answers "ok", and from then on the connection
//                                      is the probe link, or "busy" when another host has it.
// On the probe link every message is one 64-byte report, both ways.
#pragma once

#include <cstddef>
#include <string_view>

namespace sim_probe {

inline constexpr const char* socket_variable = "KORRIN_SIM_PROBE_SOCKET";
inline constexpr std::string_view serial_request = "serial";
inline constexpr std::string_view open_request = "open";
inline constexpr std::string_view open_granted = "ok";
inline constexpr std::string_view open_refused = "busy";
inline constexpr size_t report_bytes = 64;
inline constexpr int product_id = 0xF059;

} // namespace sim_probe
