// Code read protection: which level is in force, found from what the bootloader still allows.
#pragma once

namespace korrin {

struct session;

// 0 no protection, 1 level 1, 2 level 2 or 3. The CRP word itself is not read for its value: a
// read of it that succeeds means no protection; otherwise a write of four bytes to the RAM work
// buffer that succeeds means level 1.
int detect_crp_level(session& s);

// The level as detect_crp_level finds it after the part's identification, or error_failed when
// the identification fails or the part knows no code read protection (failure_detail, when not
// null, then names which). Touches no part of the status record.
int read_crp_level(session& s, const char** failure_detail);

} // namespace korrin
