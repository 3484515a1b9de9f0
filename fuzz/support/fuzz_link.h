// The ways to the fuzz peer: the in-memory transport table, the real serial-port transport over
// the fuzz build's stand-in serial port, or the real USB probe transport over its stand-in
// driver.
#pragma once

#include <cstdint>
#include <span>

namespace korrin_fuzz {

struct link_choice {
    bool serial = false;      // the serial-port transport (else the in-memory table)
    bool probe = false;       // the USB probe transport (before serial)
    bool raw_reports = false; // probe only: the answers are whole 64-byte reports
    bool echo = false;        // the peer echoes what the host writes
    bool binary_link = false; // in-memory table only: the link says it carries binary data
    int write_limit = -1;     // writes that succeed before every later one fails; -1: all
};

// Loads the peer with answers and opens the chosen link to it.
void open_fuzz_link(const link_choice& choice, std::span<const uint8_t> answers);

} // namespace korrin_fuzz
