// kr_reset and kr_reset2: start the user's application, by a plain go to an address or through a
// RAM routine that loads the stack pointer and entry address from a vector table as reset does.
#include <cstdio>

#include "KorrinARMCortex.h"
#include "devices/catalogue.h"
#include "frame/export.h"
#include "frame/session.h"
#include "frame/status.h"
#include "isp/execution.h"
#include "platform/clock.h"
#include "transport/transport.h"

namespace {

constexpr uint32_t flag_thumb = 1u << 0;
constexpr uint32_t flag_vector_table = 1u << 1;
constexpr int wait_shift = 16;

} // namespace

extern "C" kr_status_record* kr_reset2(int leave_running, uint32_t address, uint32_t flags,
                                       uint32_t ram_address) {
    using namespace korrin;
    session& s = library_session();
    const device_record& device = device_of(s.target);
    if (!s.link.is_open())
        return report_error(error_no_connection, nullptr);
    // The part that starts its application with "T" has no use for the start routine.
    int result = (flags & flag_vector_table) != 0 && device.go_zero_sends_t == 0
                     ? start_via_vector_table(s, address, ram_address)
                     : go_command(s, address, (flags & flag_thumb) != 0 ? 1 : 0);
    if (result == result_comm_failed)
        return report_error(error_communication, transmit_receive_detail);
    if (result < 0 && last_go_refusal(s) != 0) {
        char detail[64];
        std::snprintf(detail, sizeof detail, "(go refused by the bootloader: %d %s)",
                      last_go_refusal(s), go_return_code_name(last_go_refusal(s)));
        return report_error(result, detail);
    }
    if (result < 0)
        return report_error(result, nullptr);
    uint32_t wait_ms = flags >> wait_shift;
    if (wait_ms != 0)
        sleep_ms(wait_ms);
    if (leave_running == 1)
        s.link.skip_close_reset();
    return report_success();
}
KR_EXPORT_ALIAS(kr_reset2)

extern "C" kr_status_record* kr_reset(int leave_running, uint32_t address, uint32_t flags) {
    korrin::session& s = korrin::library_session();
    const korrin::device_record& device = korrin::device_of(s.target);
    return kr_reset2(leave_running, address, flags, korrin::work_buffer_address(device));
}
KR_EXPORT_ALIAS(kr_reset)
