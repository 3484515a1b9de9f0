// The fast path's exported functions (include/KorrinFast.h).
#include "KorrinFast.h"

#include <cstring>
#include <span>

#include "fast/fast_operations.h"
#include "fast/fast_session.h"
#include "frame/export.h"
#include "frame/report.h"
#include "frame/session.h"
#include "frame/status.h"

extern "C" kr_status_record* kr_fast_configure(int enable, int max_baud) {
    using namespace korrin;
    session& s = library_session();
    fast::end_held_loader(s);
    fast::fast_state& fast = s.fast;
    fast.enabled = enable != 0;
    fast.max_baud = max_baud > 0 ? static_cast<uint32_t>(max_baud) : fast::default_max_baud;
    fast.failed_rate = 0;
    fast.loader_lost = false;
    fast::note_path(fast, fast::path_taken::not_asked, "");
    return report_success();
}
KR_EXPORT_ALIAS(kr_fast_configure)

extern "C" kr_status_record* kr_fast_hold(int hold) {
    using namespace korrin;
    session& s = library_session();
    s.fast.hold = hold != 0;
    if (!s.fast.hold && !fast::end_held_loader(s)) {
        name_failure(KR_FAILURE_UNRESPONSIVE);
        return report_error(error_failed, "(fast path: the loader ended, but the bootloader "
                                          "answers neither commands nor \"?\" after it: reset "
                                          "the part into its bootloader)");
    }
    return report_success();
}
KR_EXPORT_ALIAS(kr_fast_hold)

extern "C" kr_status_record* kr_fast_report(void) {
    using namespace korrin;
    const fast::fast_state& fast = library_session().fast;
    const fast::path_taken path = fast.taken;
    status.status = path == fast::path_taken::loader ? 1 : path == fast::path_taken::rom ? 2 : 0;
    put_result_u32(0, path == fast::path_taken::loader ? fast.taken_rate : 0);
    set_message(fast.taken_text.data());
    return &status;
}
KR_EXPORT_ALIAS(kr_fast_report)

namespace {

// A loader operation over count ranges into out: status 2, with the reason, when the loader did
// not run and nothing was done.
template <class Operation>
kr_status_record* over_ranges(const uint32_t* ranges, int count, const void* out,
                              const Operation& operation) {
    using namespace korrin;
    session& s = library_session();
    if (!s.link.is_open())
        return report_error(error_no_connection, nullptr);
    if (count <= 0 || ranges == nullptr || out == nullptr)
        return report_error(error_invalid_value, nullptr);
    kr_status_record* failed = nullptr;
    if (!operation(s, std::span<const uint32_t>(ranges, 2 * static_cast<size_t>(count)), &failed)) {
        status.status = 2;
        set_message(s.fast.enabled ? s.fast.taken_text.data() : "the fast path is off");
        return &status;
    }
    return failed != nullptr ? failed : report_success();
}

} // namespace

extern "C" kr_status_record* kr_fast_crc(const uint32_t* ranges, int count, uint32_t* crcs,
                                         kr_progress_callback progress, intptr_t user) {
    return over_ranges(ranges, count, crcs, [&](auto& s, auto spans, auto failed) {
        return korrin::fast::crc_of_ranges(s, spans, crcs, progress, user, failed);
    });
}
KR_EXPORT_ALIAS(kr_fast_crc)

extern "C" kr_status_record* kr_fast_read_ranges(const uint32_t* ranges, int count, uint8_t* out,
                                                 kr_progress_callback progress, intptr_t user) {
    return over_ranges(ranges, count, out, [&](auto& s, auto spans, auto failed) {
        return korrin::fast::read_of_ranges(s, spans, out, progress, user, failed);
    });
}
KR_EXPORT_ALIAS(kr_fast_read_ranges)
