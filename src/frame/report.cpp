#include "frame/report.h"

#include <algorithm>
#include <cstring>

#include "frame/codes.h"
#include "frame/export.h"
#include "log/log.h"

namespace korrin {

namespace {

constinit call_facts gathered;
constinit kr_connect_report last_connect{};
constinit int watches = 0;
constinit kr_failure_report last_failure{0, KR_FAILURE_NONE, -1, 0, 0, {}, {}};
void note_received(const uint8_t* data, int count) {
    if (data == nullptr)
        return;
    for (int i = 0; i < count; ++i) {
        if (last_connect.bytes_seen < sizeof last_connect.bytes)
            last_connect.bytes[last_connect.bytes_seen] = data[i];
        ++last_connect.bytes_seen;
    }
}

// The kind a status code stands for when the failing code names none.
int kind_of(int code, int return_code) {
    switch (code) {
    case error_communication:
    case error_baud_rate:
        return KR_FAILURE_LINE;
    case error_failed:
        // The command layer's convention: -18 is a refusal when a return code came back, and a
        // reply that never came otherwise.
        if (return_code == CODE_READ_PROTECTION_ENABLED)
            return KR_FAILURE_SECURITY;
        return return_code > 0 ? KR_FAILURE_REFUSED : KR_FAILURE_LINE;
    case error_cancelled:
        return KR_FAILURE_CANCELLED;
    case error_verifying:
        return KR_FAILURE_DIFFERENCE;
    case error_unsupported:
    case error_unrecognized_device:
        return KR_FAILURE_UNSUPPORTED;
    case error_no_connection:
        return KR_FAILURE_NO_CONNECTION;
    case error_invalid_value:
    case error_programming_hex:
    case error_hex_checksum:
    case error_checksum_adjuster:
    case error_filling_memory:
    case error_opening_hex:
        return KR_FAILURE_BAD_INPUT;
    default:
        return KR_FAILURE_OTHER;
    }
}

void forget_sectors() {
    std::memset(gathered.erased, 0, sizeof gathered.erased);
    std::memset(gathered.written, 0, sizeof gathered.written);
}

void set_bit(uint8_t (&bits)[16], int n) {
    if (n >= 0 && n < 8 * static_cast<int>(sizeof bits))
        bits[n / 8] = static_cast<uint8_t>(bits[n / 8] | 1u << (n % 8));
}

} // namespace

call_facts& facts() {
    return gathered;
}

kr_connect_report& connect_report() {
    return last_connect;
}

kr_failure_report& failure_report() {
    return last_failure;
}

void file_failure(int code) {
    kr_failure_report& r = last_failure;
    r.status = code;
    r.kind = gathered.kind != KR_FAILURE_NONE ? gathered.kind : kind_of(code, gathered.return_code);
    r.return_code = r.kind == KR_FAILURE_REFUSED || r.kind == KR_FAILURE_SECURITY
                        ? (gathered.return_code > 0        ? gathered.return_code
                           : r.kind == KR_FAILURE_SECURITY ? CODE_READ_PROTECTION_ENABLED
                                                           : -1)
                        : -1;
    r.has_address = code == error_verifying && gathered.has_address ? 1 : 0;
    r.address = r.has_address ? gathered.address : 0;
    std::memcpy(r.sectors_erased, gathered.erased, sizeof r.sectors_erased);
    std::memcpy(r.sectors_written, gathered.written, sizeof r.sectors_written);
    gathered.kind = KR_FAILURE_NONE;
    gathered.return_code = -1;
    gathered.has_address = false;
}

void name_failure(kr_failure_kind kind) {
    gathered.kind = kind;
}

void forget_failure_facts() {
    gathered.return_code = -1;
    gathered.kind = KR_FAILURE_NONE;
    gathered.has_address = false;
}

void note_return_code(int code) {
    gathered.return_code = code > 0 ? code : -1;
}

void note_sectors_erased(int first, int last) {
    if (watches == 0)
        return;
    for (int n = std::max(first, 0); n <= last && n < 128; ++n)
        set_bit(gathered.erased, n);
}

void note_sector_written(int sector) {
    if (watches > 0)
        set_bit(gathered.written, sector);
}

sector_watch::sector_watch() {
    if (watches++ == 0)
        forget_sectors();
}

sector_watch::~sector_watch() {
    if (--watches == 0)
        forget_sectors();
}

void watch_received(bool on) {
    if (on) {
        last_connect.bytes_seen = 0;
        std::memset(last_connect.bytes, 0, sizeof last_connect.bytes);
    }
    watch_received_bytes(on ? note_received : nullptr);
}

} // namespace korrin

extern "C" const kr_connect_report* kr_report_connect(void) {
    return &korrin::connect_report();
}
KR_EXPORT_ALIAS(kr_report_connect)

extern "C" const kr_failure_report* kr_report_failure(void) {
    return &korrin::failure_report();
}
KR_EXPORT_ALIAS(kr_report_failure)
