// The speed extension's exported functions (include/KorrinSpeed.h).
#include "KorrinSpeed.h"

#include <algorithm>

#include "devices/catalogue.h"
#include "files/memory_image.h"
#include "frame/export.h"
#include "frame/report.h"
#include "frame/session.h"
#include "frame/status.h"
#include "isp/autobaud.h"
#include "isp/command.h"
#include "operations/program.h"
#include "platform/clock.h"
#include "transport/transport.h"

namespace {

// The bootloader has sent the whole answer to "B" before it changes its divisors; the wait
// covers that change and an adapter that applies the host's new rate late.
constexpr uint32_t rate_change_settle_ms = 20;

} // namespace

extern "C" kr_status_record* kr_speed_set_baud(int baud_rate) {
    using namespace korrin;
    session& s = library_session();
    if (!s.link.is_open()) {
        return report_error(error_no_connection, nullptr);
    }
    if (s.link.has_baud_rate() == 0) {
        return report_error(error_unsupported, nullptr);
    }
    const int port_limit = s.link.max_baud_rate();
    const bool listed = std::find(baud_list.begin(), baud_list.end(), baud_rate) != baud_list.end();
    if (!listed || (port_limit > 0 && baud_rate > port_limit)) {
        return report_error(error_invalid_value, "(baud rate)");
    }
    s.link.flush(0);
    const int result = run_command(s, result_failed, "B %d 1", baud_rate);
    if (result != result_done) {
        return report_error(result,
                            result == result_comm_failed ? transmit_receive_detail : nullptr);
    }
    // The rate alone: setting the port up again would move DTR and RTS, which reset the part on
    // the wirings that use them.
    if (!s.link.set_baud_rate(baud_rate)) {
        name_failure(KR_FAILURE_PORT);
        return report_error(error_communication, "(configuration)");
    }
    sleep_ms(rate_change_settle_ms);
    report_success();
    put_result_u32(0, static_cast<uint32_t>(baud_rate));
    return &status;
}
KR_EXPORT_ALIAS(kr_speed_set_baud)

extern "C" kr_status_record* kr_speed_configure(int large_copies) {
    korrin::library_session().large_copies = large_copies != 0;
    return korrin::report_success();
}
KR_EXPORT_ALIAS(kr_speed_configure)

extern "C" kr_status_record* kr_speed_copy_size(void) {
    using namespace korrin;
    session& s = library_session();
    const flash_window window = flash_window_of(device_of(s.target), bank_of(s.target));
    report_success();
    put_result_u32(0, window.length == 0 ? 0 : flash_block_size(s, window.length));
    return &status;
}
KR_EXPORT_ALIAS(kr_speed_copy_size)
