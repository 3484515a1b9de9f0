// Code read protection: which level is in force, found from what the bootloader still allows.
#pragma once

namespace korrin {

// 0 no protection, 1 level 1, 2 level 2 or 3. The CRP word itself is not read for its value: a
// read of it that succeeds means no protection; otherwise a write of four bytes to the RAM work
// buffer that succeeds means level 1.
int detect_crp_level();

} // namespace korrin
