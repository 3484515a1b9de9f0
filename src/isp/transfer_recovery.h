// How far binary-mode transfers go to get through a noisy line. A binary data phase carries no
// checksum and gets no answer, so a lost byte shows only in the answer to the next command (the
// bootloader took its first bytes for the missing data) and a garbled one nowhere. Off unless
// the host asks (KorrinRecovery.h): then a failed block is sent again once the bootloader is
// back in its command mode, and what was written or read is checked with "S" where the part has
// that command.
#pragma once

#include <cstdint>

namespace korrin {

struct transfer_recovery {
    int retries = 0;         // per transfer: failures sent or read again; 0: none, fail as before
    uint32_t recovered = 0;  // failures got past since the host last asked, for its report
};

} // namespace korrin
