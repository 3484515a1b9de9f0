// The status record every exported function returns, and the error table behind it.
#pragma once

#include <cstdint>

#include "KorrinARMCortex.h"

namespace korrin {

extern kr_status_record status;

// Fills the status record from the error table and appends " " and detail (when not null).
kr_status_record* report_error(int code, const char* detail);

// Sets status 1 and returns the record; message and result_data stay as they were.
kr_status_record* report_success();

// Stores value most significant byte first at result_data[offset].
void put_result_u32(int offset, uint32_t value);

// Copies text into message, cut to fit and always NUL-terminated.
void set_message(const char* text);

} // namespace korrin
