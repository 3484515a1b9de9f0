#include "transport/probe_reports.h"

#include <algorithm>
#include <cmath>

namespace korrin {

namespace {

constexpr uint8_t debug_config_length = 1; // the probe reads a 32-bit mode all the same
constexpr int swd_config_words = 14;

probe_report make_report(report_type type, uint8_t length) {
    probe_report report{};
    report[0] = type;
    report[1] = length;
    return report;
}

void put_le32(probe_report& report, int offset, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        report[static_cast<size_t>(offset + i)] = static_cast<uint8_t>(value >> (8 * i));
}

} // namespace

probe_report make_data_report(std::span<const uint8_t> payload) {
    const size_t length = std::min<size_t>(payload.size(), report_payload_max);
    probe_report report = make_report(data_report, static_cast<uint8_t>(length));
    std::copy_n(payload.begin(), length, report.begin() + 2);
    return report;
}

probe_report make_abort_report() {
    return make_report(abort_report, 0);
}

probe_report make_debug_config_report(int32_t mode) {
    probe_report report = make_report(debug_config_report, debug_config_length);
    put_le32(report, 2, static_cast<uint32_t>(mode));
    return report;
}

uint32_t osc_khz(double osc_mhz) {
    const double khz = std::trunc(osc_mhz * 1000.0);
    if (!(khz >= 0.0) || khz > 4294967295.0)
        return 0;
    return static_cast<uint32_t>(khz);
}

probe_report make_swd_config_report(const device_record& device, double osc_mhz) {
    const uint32_t words[swd_config_words] = {
        device.swd_setting_a,  device.swd_setting_b,     device.swd_setting_c,
        device.swd_ram_addr_a, device.swd_ram_addr_b,    device.swd_ram_addr_c,
        device.swd_iap_entry,  device.swd_stack_top,     device.swd_flash_ref,
        osc_khz(osc_mhz),      device.swd_iap_entry_ptr, device.swd_flag_a,
        device.swd_flag_b,     device.swd_buffer_addr,
    };
    probe_report report = make_report(swd_config_report, 4 * swd_config_words);
    for (int i = 0; i < swd_config_words; ++i)
        put_le32(report, 2 + 4 * i, words[i]);
    return report;
}

report_payload payload_of(const probe_report& report) {
    const int length = report[1];
    if (length > report_payload_max)
        return {false, {}};
    return {true, std::span<const uint8_t>(report).subspan(2, static_cast<size_t>(length))};
}

} // namespace korrin
