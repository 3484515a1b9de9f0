// The in-memory transport of the fuzz build: korrin::transport filled with operations that talk
// to the fuzz peer. Used in place of a real link by every target that needs no select_transport.
#pragma once

#include "transport/transport.h"

namespace korrin_fuzz {

// Puts the table into korrin::transport. The link counts as open; the peer's binary_link is what
// binary_link answers.
void use_fuzz_transport();

} // namespace korrin_fuzz
