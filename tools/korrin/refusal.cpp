#include "refusal.h"

#include <cctype>
#include <string>

#include "output.h"

namespace korrin_cli {

namespace {

constexpr int status_operation_failed = KR_ERROR_FAILED;
constexpr int level_unknown = -1;

// The protection level one reading gives: 0 none, 1 CRP1, 2 CRP2 or CRP3.
int protection_reading() {
    const kr_status_record* record = kr_read_security_bits();
    return record->status == 1 ? record->result_data[0] : level_unknown;
}

// The library takes a read of the CRP word that failed for protection, so a reading the line
// garbled is checked by a second; when they differ, a third decides.
int protection_level() {
    const int first = protection_reading();
    if (first <= 0)
        return first;
    const int second = protection_reading();
    return second == first ? first : protection_reading();
}

std::string protection_text(const device_entry& device, int level) {
    const std::string name = device.name;
    const std::string remedy = "; to lift the protection, erase the whole device (`korrin erase "
                               "--all`, which removes the application too) and reset it into "
                               "its bootloader";
    if (level == 1)
        return name +
               " is code-read protected (CRP1): its bootloader refuses every read of the flash "
               "(read, verify, blank-check, crc) and allows only erasing and writing outside "
               "sector 0" +
               remedy;
    return name +
           " is code-read protected (CRP2 or CRP3): its bootloader allows nothing but an erase "
           "of the whole device" +
           remedy;
}

} // namespace

bool refused_for_protection(const failure& error) {
    return error.exit_code == exit_failed && error.library_status == status_operation_failed &&
           protection_level() > 0;
}

void rethrow_with_cause(const failure& error, const device_entry& device) {
    if (error.exit_code != exit_failed || error.library_status != status_operation_failed)
        throw error;
    const int level = protection_level();
    std::string cause;
    std::string why;
    if (level > 0) {
        cause = "code_read_protection";
        why = protection_text(device, level);
    } else {
        cause = "line";
        why = std::string("the line garbled or lost the bootloader's answers (") +
              (level == 0 ? device.name + std::string(" is not code-read protected")
                          : "a reading of its protection failed too") +
              "); check the cable and its ground, lower the baud rate (-b) or try again";
    }
    std::string text = error.what();
    // After the library's sentence, a sentence of its own; after its detail, one clause more.
    if (!text.empty() && text.back() == '.') {
        why[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(why[0])));
        text += " " + why;
    } else {
        text += "; " + why;
    }
    json_result().add("cause", cause);
    throw failure(error.exit_code, text, error);
}

} // namespace korrin_cli
