// The ways to the fuzz peer: the fuzz build's in-memory backend (which talks to the peer, under
// the real transport core), the real serial-port backend over the fuzz build's stand-in serial
// port, or the real USB probe backend over its stand-in driver.
#pragma once

#include <cstdint>
#include <span>

#include "transport/transport.h"

namespace korrin_fuzz {

// Puts the in-memory backend in place on the library's link. The link counts as open; the peer's
// binary_link is what binary_link answers.
void use_fuzz_transport();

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
