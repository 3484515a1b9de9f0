// The recovery extension's exported functions (include/KorrinRecovery.h).
#include "KorrinRecovery.h"

#include <algorithm>

#include "frame/export.h"
#include "frame/session.h"
#include "frame/status.h"

namespace {

constexpr int most_retries = 100;

} // namespace

extern "C" kr_status_record* kr_recovery_configure(int retries) {
    korrin::transfer_recovery& recovery = korrin::library_session().recovery;
    recovery.retries = std::clamp(retries, 0, most_retries);
    recovery.recovered = 0;
    recovery.writes = {};
    recovery.reads = {};
    return korrin::report_success();
}
KR_EXPORT_ALIAS(kr_recovery_configure)

extern "C" kr_status_record* kr_recovery_report(void) {
    using namespace korrin;
    report_success();
    put_result_u32(0, library_session().recovery.recovered);
    return &status;
}
KR_EXPORT_ALIAS(kr_recovery_report)
