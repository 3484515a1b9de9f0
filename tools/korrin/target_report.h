// What a command that changes or checks a board reports of that board in its JSON object.
#pragma once

#include "session.h"

namespace korrin_cli {

// port, baud, device, device_id, detected, and part_id and part_id_hex when the part
// identification was read: what the session already knows, at no cost to the link.
void report_board(const session& target);

// report_board's fields and serial, the serial number the bootloader gives. The serial number
// costs a command, so it is read only for --json or for one board of several (whose table shows
// it), and left out when the part refuses it.
void report_target(const session& target);

} // namespace korrin_cli
