// kr_read_signature, kr_bootloader_version and kr_serial_number: the part identification ("J"),
// boot code version ("K") and serial number ("N", or a RAM routine where the bootloader has no
// "N"), each returned as text in the status record's message; kr_parts_identify, the parts the
// identification names.
#include "operations/identification.h"
#include "frame/session.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "KorrinARMCortex.h"
#include "KorrinParts.h"
#include "devices/catalogue.h"
#include "devices/part_ids.h"
#include "frame/export.h"
#include "frame/status.h"
#include "isp/command.h"
#include "isp/execution.h"
#include "isp/part_id.h"
#include "log/log.h"
#include "transport/transport.h"

namespace korrin {

namespace {

constexpr int part_id_attempts = 6;
constexpr int version_line_chars = 11;
constexpr size_t part_id_text_size = 40;

} // namespace

int read_boot_version(session& s, char* text, size_t text_size) {
    int result = run_command(s, result_comm_failed, "K");
    if (result != 1)
        return result;
    // The bootloader sends the minor number first.
    char minor[isp_line_size];
    char major[isp_line_size];
    if (!read_reply_line(s, minor) || !read_reply_line(s, major)) {
        reset_parser(s);
        return result_comm_failed;
    }
    std::snprintf(text, text_size, "%.*s.%.*s", version_line_chars, major, version_line_chars,
                  minor);
    return 1;
}

int read_serial_number(session& s, char* text, size_t text_size) {
    if (device_of(s.target).serial_via_ram != 0)
        return read_serial_via_ram(s, text, text_size);
    int result = run_command(s, result_comm_failed, "N");
    if (result != 1)
        return result;
    char words[4][isp_line_size];
    for (auto& word : words) {
        if (!read_reply_line(s, word)) {
            reset_parser(s);
            return result_comm_failed;
        }
    }
    std::snprintf(text, text_size, "%s %s %s %s", words[0], words[1], words[2], words[3]);
    return 1;
}

} // namespace korrin

namespace korrin {

namespace {

kr_status_record* read_signature(session& s) {
    if (!s.link.is_open())
        return report_error(error_no_connection, nullptr);
    char text[part_id_text_size] = {};
    int result = 0;
    for (int attempt = 0; attempt < part_id_attempts; ++attempt) {
        result = read_part_id(s, text, sizeof text);
        if (result == 1)
            break;
    }
    if (result < 0)
        return report_transfer_failure(result, "(reading signature)");
    set_message(text);
    return report_success();
}

// The bootloader prints the number in decimal; a few print it signed.
bool part_id_number(std::string_view text, uint32_t& part_id) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    // strtoll on a copy: std::from_chars would put the standard library's own templates among
    // the library's exported symbols.
    const std::string digits(text);
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(digits.c_str(), &end, 10);
    if (digits.empty() || errno != 0 || end != digits.c_str() + digits.size() ||
        value < INT32_MIN || value > UINT32_MAX)
        return false;
    part_id = static_cast<uint32_t>(value);
    return true;
}

} // namespace

} // namespace korrin

extern "C" kr_status_record* kr_read_signature(void) {
    return korrin::read_signature(korrin::library_session());
}
KR_EXPORT_ALIAS(kr_read_signature)

extern "C" kr_status_record* kr_parts_identify(int* device_ids, int capacity) {
    using namespace korrin;
    kr_status_record* record = read_signature(library_session());
    if (record->status != 1)
        return record;
    uint32_t part_id = 0;
    if (!part_id_number(record->message, part_id)) {
        record->status = KR_PARTS_NOT_NUMBER;
        put_result_u32(0, 0);
        put_result_u32(4, 0);
        return record;
    }
    return answer_part_id(part_id, device_ids, capacity);
}
KR_EXPORT_ALIAS(kr_parts_identify)

extern "C" kr_status_record* kr_bootloader_version(void) {
    korrin::session& s = korrin::library_session();
    using namespace korrin;
    set_message("<unknown>");
    if (!s.link.is_open())
        return report_error(error_no_connection, nullptr);
    char text[2 * version_line_chars + 2];
    int result = read_boot_version(s, text, sizeof text);
    if (result < 0)
        return report_transfer_failure(result, "(bootloader version)");
    set_message(text);
    return report_success();
}
KR_EXPORT_ALIAS(kr_bootloader_version)

extern "C" kr_status_record* kr_serial_number(void) {
    korrin::session& s = korrin::library_session();
    using namespace korrin;
    set_message("<unknown>");
    if (!s.link.is_open())
        return report_error(error_no_connection, nullptr);
    char text[sizeof status.message];
    int result = read_serial_number(s, text, sizeof text);
    if (result < 0)
        return report_transfer_failure(result, "(serial number)",
                                       "(serial number - security violation in device)");
    set_message(text);
    return report_success();
}
KR_EXPORT_ALIAS(kr_serial_number)
