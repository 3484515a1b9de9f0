#include "failure.h"

#include <cstring>

#include "interrupt.h"

namespace korrin_cli {

const kr_status_record& check(const kr_status_record* record, int also_ok_1, int also_ok_2) {
    const int status = record->status;
    if (status == 1 || status == also_ok_1 || status == also_ok_2)
        return *record;
    std::string message(record->message, strnlen(record->message, sizeof record->message));
    if (message.empty())
        message = "the library reported status " + std::to_string(status);
    // A read interrupted by Ctrl-C fails as a communication error; the user asked to stop.
    const bool cancelled = status == KR_ERROR_CANCELLED || interrupted();
    failure error(cancelled ? exit_cancelled : exit_failed, message, status);
    error.report = *kr_report_failure();
    throw error;
}

uint32_t result_word(const kr_status_record& record, int offset) {
    const uint8_t* at = record.result_data + offset;
    return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}

} // namespace korrin_cli
