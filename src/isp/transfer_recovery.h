// How far binary-mode transfers go to get through a noisy line. A binary data phase carries no
// checksum and gets no answer, so a lost byte shows only in the answer to the next command (the
// bootloader took its first bytes for the missing data) and a garbled one nowhere. Off unless
// the host asks (KorrinRecovery.h): then a failed block is sent again once the bootloader is
// back in its command mode, and what was written or read is checked with "S" where the part has
// that command. UUencoded transfers carry a checksum per block and answer it: with recovery on, a
// block the line failed some other way (an answer or an echo that did not come whole) is sent or
// asked for again once the bootloader is back in its command mode, and blocks go with fewer lines
// under one checksum while the line keeps failing them.
#pragma once

#include <cstdint>

namespace korrin {

// How many UUencoded lines go under one checksum: halved after a block the line failed, doubled
// again after clean ones, between one line and the caller's whole block.
struct uu_pacing {
    uint32_t lines = 0; // 0: the whole block
    uint32_t clean = 0; // blocks through without a failure since the last change
};

struct transfer_recovery {
    int retries = 0;         // per transfer: failures sent or read again; 0: none, fail as before
    uint32_t recovered = 0;  // failures got past since the host last asked, for its report
    uu_pacing writes;        // UUencoded "W" blocks, kept from one transfer to the next
    uu_pacing reads;         // UUencoded "R" chunks
};

} // namespace korrin
