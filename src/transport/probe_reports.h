// The 64-byte reports of the USB probe link. Byte 0 is the report's type, byte 1 the length of
// the payload that starts at byte 2; the host leaves the bytes after the payload 0. Multi-byte
// fields are little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "devices/device_record.h"

namespace korrin {

constexpr int report_size = 64;
constexpr int report_payload_max = 62;

using probe_report = std::array<uint8_t, report_size>;

enum report_type : uint8_t {
    data_report = 0,         // both ways: bytes of the bootloader conversation
    text_report = 1,         // from the probe: a message of its firmware
    abort_report = 2,        // to the probe: abandon the command being received
    debug_config_report = 3, // to the probe: the diagnostic mode
    swd_config_report = 4,   // to the probe: how to reach the selected part over SWD
};

// 1 to 62 bytes of the conversation.
probe_report make_data_report(std::span<const uint8_t> payload);
probe_report make_abort_report();
probe_report make_debug_config_report(int32_t mode);

// Fourteen words from the device record and the oscillator, in the order the probe takes them:
// the frequency (kHz, cut off towards zero) and the IAP entry's pointer follow swd_flash_ref.
probe_report make_swd_config_report(const device_record& device, double osc_mhz);

// The oscillator frequency in whole kHz, cut off towards zero; 0 for what no clock can be.
uint32_t osc_khz(double osc_mhz);

// A received report's payload. Empty span with valid false when the length byte announces more
// than a report can carry, so that nothing beyond the 64 bytes is ever read.
struct report_payload {
    bool valid;
    std::span<const uint8_t> bytes;
};
report_payload payload_of(const probe_report& report);

} // namespace korrin
