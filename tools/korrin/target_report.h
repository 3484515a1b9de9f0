// What a command that changes or checks a board reports of that board in its JSON object.
#pragma once

#include "session.h"

namespace korrin_cli {

// port, baud, device, device_id, detected, and part_id and part_id_hex when the part
// identification was read: what the session already knows, at no cost to the link.
void report_board(const session& target);

// report_board's fields and serial, the serial number the bootloader gives (read until two
// readings agree). The serial number costs commands, so it is read only for --json or for one
// board of several (whose table shows it); a part that refuses it has serial_unavailable
// instead, with the library's message.
void report_target(const shared_options& options, const session& target);

} // namespace korrin_cli
