// Choosing the device and bank that every later operation works on.
#pragma once

#include "KorrinARMCortex.h"

namespace korrin {

struct session;

// Selects the device with device_id and its bank (a bank beyond the device's last selects the
// last one): status 1, or -5 "(device not found)".
// Points the target's layout at its bank's and releases the RAM image, which was built for the
// device selected before.
void select_layout(session& s);

kr_status_record* select_device(session& s, int device_id, unsigned int bank);

} // namespace korrin
