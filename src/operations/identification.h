// Asking the connected bootloader who it is: part identification, boot code version and serial
// number. Each reader fills text (text_size bytes, always NUL-terminated, cut to fit).
#pragma once

#include <cstddef>

namespace korrin {

struct session;

// "K": "<major>.<minor>". 1, -2 or -18.
int read_boot_version(session& s, char* text, size_t text_size);

// "N", or the RAM routine on the parts without it: four words separated by spaces. 1 or a
// negative code.
int read_serial_number(session& s, char* text, size_t text_size);

} // namespace korrin
