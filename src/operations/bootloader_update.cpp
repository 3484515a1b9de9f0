// kr_update_bootloader: programs an updater image through the normal programming path, gives it
// the oscillator frequency in the RAM work buffer and starts it. Parts whose catalogue record
// does not allow it are refused before anything is sent.
#include "operations/bootloader_update.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "KorrinARMCortex.h"
#include "devices/catalogue.h"
#include "devices/select_device.h"
#include "frame/export.h"
#include "frame/session.h"
#include "frame/status.h"
#include "isp/execution.h"
#include "isp/memory_transfer.h"
#include "operations/bootloader_start.h"
#include "operations/program.h"
#include "platform/clock.h"
#include "transport/transport.h"

namespace korrin {

namespace {

constexpr uint32_t updater_entry_offset = 0x204;
constexpr uint32_t updater_start_wait_ms = 2000;

} // namespace

int32_t oscillator_khz(double osc_mhz) {
    const double khz = std::trunc(osc_mhz * 1000.0);
    if (std::isnan(khz))
        return 0;
    if (khz >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (khz <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(khz);
}

} // namespace korrin

extern "C" kr_status_record* kr_update_bootloader(const char* hex_file,
                                                  kr_progress_callback progress, intptr_t user) {
    using namespace korrin;
    session& s = library_session();
    const device_record& device = device_of(s.target);
    if (!bootloader_update_allowed)
        return report_error(error_unsupported, nullptr);
    if (!s.link.is_open())
        return report_error(error_no_connection, nullptr);
    select_layout(s);
    program_request request;
    request.hex_file = hex_file;
    request.progress = progress;
    request.user = user;
    kr_status_record* programmed = program_image(s, request);
    if (programmed->status != 1)
        return programmed;

    const auto khz = static_cast<uint32_t>(oscillator_khz(s.osc_mhz));
    const uint8_t word[4] = {static_cast<uint8_t>(khz), static_cast<uint8_t>(khz >> 8),
                             static_cast<uint8_t>(khz >> 16), static_cast<uint8_t>(khz >> 24)};
    const int patched = write_memory(s, work_buffer_address(device), word, 4, 0);
    if (patched < 0)
        return report_transfer_failure(patched, "(patching bootloader with oscillator freq)");
    const int started = run_at(s, device.ram_start + updater_entry_offset, 1);
    if (started < 0)
        return report_transfer_failure(started, "(executing bootloader update)");
    sleep_ms(updater_start_wait_ms);
    return report_success();
}
KR_EXPORT_ALIAS(kr_update_bootloader)
