// "J", the part identification: a command of the bootloader's protocol, which the handshake
// sends on the parts that expect it and the identification calls read.
#pragma once

#include <cstddef>

namespace korrin {

struct session;

// "J": the identification number into text (text_size bytes, always NUL-terminated, cut to
// fit). 1; 0 when the number was read but the timeouts for the extra identification lines could
// not be set; -2 or -18.
int read_part_id(session& s, char* text, size_t text_size);

} // namespace korrin
