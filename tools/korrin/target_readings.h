// What the bootloader tells of the chip that a noisy line can change without the library
// noticing: the boot code version, the serial number and the code read protection level. A
// letter or a lost digit in an answer still makes a reading the library reports as read, and a
// read of the CRP word the line garbled looks to it like a protected part. Each is read until two
// readings agree; a reading that cannot be the field's is read again on a new connection, since
// what noise left of it on the line would garble the next.
#pragma once

#include <string>

#include "session.h"

namespace korrin_cli {

// A field the part gave, or the library's message when the part refuses it (the same refusal
// on two readings). A field the line does not let be read is a failure (exit 1), never absent.
struct target_reading {
    std::string text;
    std::string refusal;
    bool refused() const { return !refusal.empty(); }
};

// "major.minor", two decimal numbers.
target_reading read_boot_code(const shared_options& options, const session& target);
// Four 32-bit words: decimal from the bootloader's "N", eight hex digits each where a routine in
// RAM reads them.
target_reading read_serial_number(const shared_options& options, const session& target);

// The code read protection level: 0 none, 1, or 2 for level 2 or 3. 0 is taken at once (only a
// read of the flash that went through gives it); a level above 0 (a refused read, which a garbled
// one resembles) only when a reading on a new connection gives it again. refusal: the part
// cannot tell (level 0 then).
struct protection_reading {
    int level = 0;
    std::string refusal;
};
protection_reading read_protection(const shared_options& options, const session& target);

} // namespace korrin_cli
