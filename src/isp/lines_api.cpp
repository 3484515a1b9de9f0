// The line-ending extension's exported function (include/KorrinLines.h).
#include "KorrinLines.h"

#include "frame/export.h"
#include "frame/session.h"
#include "frame/status.h"

extern "C" kr_status_record* kr_lines_trust_cr(int trust_cr) {
    korrin::library_session().lines.trust_cr = trust_cr != 0 ? 1 : 0;
    return korrin::report_success();
}
KR_EXPORT_ALIAS(kr_lines_trust_cr)
