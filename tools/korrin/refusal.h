// Why the bootloader failed a command that reads the flash (read, verify, blank-check): the
// library's "Operation Failed." alone does not say whether the part's code read protection
// refused it or the line garbled the exchange.
#pragma once

#include "device_list.h"
#include "failure.h"

namespace korrin_cli {

// Rethrows error, with the cause named when the library reported a failed operation: the
// protection the part reports (and what it still allows), or else the line.
[[noreturn]] void rethrow_with_cause(const failure& error, const device_entry& device);

// Whether error is a failed operation that the part's code read protection explains, as its
// reading of the protection tells: one no retry gets past.
bool refused_for_protection(const failure& error);

} // namespace korrin_cli
