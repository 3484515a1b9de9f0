// The two ways to the fuzz peer: the in-memory transport table, or the real serial-port
// transport over the fuzz build's stand-in serial port.
#pragma once

#include <cstdint>
#include <span>

namespace korrin_fuzz {

struct link_choice {
    bool serial = false;      // the serial-port transport (else the in-memory table)
    bool echo = false;        // the peer echoes what the host writes
    bool binary_link = false; // in-memory table only: the link says it carries binary data
    int write_limit = -1;     // writes that succeed before every later one fails; -1: all
};

// Loads the peer with answers and opens the chosen link to it.
void open_fuzz_link(const link_choice& choice, std::span<const uint8_t> answers);

} // namespace korrin_fuzz
