// A progress callback that goes on until its chosen call, which cancels.
#pragma once

#include <cstdint>

namespace korrin_fuzz {

// cancel_at 0: never cancels; n: the n-th call returns 0.
void arm_progress(unsigned cancel_at);
int fuzz_progress(int event, intptr_t value, int extra, intptr_t user);

} // namespace korrin_fuzz
