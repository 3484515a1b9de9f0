// The frame's own exports: version texts, a no-op kept for hosts that call it, and the autobaud
// configuration for the next connect.
#include <cstdio>

#include "frame/export.h"
#include "frame/session.h"
#include "frame/status.h"
#include "frame/version.h"

using namespace korrin;

extern "C" kr_status_record* kr_version() {
    set_message(library_version);
    status.status = 1;
    return &status;
}
KR_EXPORT_ALIAS(kr_version)

extern "C" kr_status_record* kr_longversion() {
    std::snprintf(status.message, sizeof status.message, "%s v%s (%s) %s", library_name,
                  library_version, library_build_date, library_notice);
    status.status = 1;
    return &status;
}
KR_EXPORT_ALIAS(kr_longversion)

extern "C" kr_status_record* kr_enable_softice() {
    return report_success();
}
KR_EXPORT_ALIAS(kr_enable_softice)

// Taken as given: the values only shape the next autobaud handshake.
extern "C" void kr_set_autobaud_configuration(int read_timeout_ms, int write_timeout_ms,
                                              int attempts) {
    session& s = library_session();
    s.autobaud.read_timeout_ms = read_timeout_ms;
    s.autobaud.write_timeout_ms = write_timeout_ms;
    s.autobaud.attempts = attempts;
}
KR_EXPORT_ALIAS(kr_set_autobaud_configuration)
