#include "target_readings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string_view>
#include <vector>

#include "interrupt.h"

namespace korrin_cli {

namespace {

// Two that agree decide; after two that differ, a third decides; one more for a reading the line
// garbled on the way.
constexpr int max_readings = 4;
constexpr int status_communication = KR_ERROR_COMMUNICATION;

std::string message_of(const kr_status_record& record) {
    return std::string(record.message, strnlen(record.message, sizeof record.message));
}

bool decimal_number(std::string_view text, uint64_t limit) {
    if (text.empty() || text.size() > 10)
        return false;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value <= limit;
}

std::vector<std::string_view> words_of(std::string_view text, char separator) {
    std::vector<std::string_view> words;
    size_t at = 0;
    for (;;) {
        const size_t end = text.find(separator, at);
        words.push_back(text.substr(at, end == std::string_view::npos ? end : end - at));
        if (end == std::string_view::npos)
            return words;
        at = end + 1;
    }
}

bool boot_code_form(const std::string& text) {
    const std::vector<std::string_view> numbers = words_of(text, '.');
    return numbers.size() == 2 && decimal_number(numbers[0], 255) &&
           decimal_number(numbers[1], 255);
}

bool hex_word(std::string_view text) {
    return text.size() == 8 && std::all_of(text.begin(), text.end(), [](char c) {
               return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F');
           });
}

bool serial_form(const std::string& text) {
    const std::vector<std::string_view> words = words_of(text, ' ');
    if (words.size() != 4)
        return false;
    return std::all_of(words.begin(), words.end(),
                       [](std::string_view w) { return decimal_number(w, UINT32_MAX); }) ||
           std::all_of(words.begin(), words.end(), hex_word);
}

[[noreturn]] void unreadable(const char* what, const std::vector<std::string>& readings) {
    std::string list;
    for (const std::string& r : readings)
        list += (list.empty() ? "\"" : ", \"") + printable(r) + "\"";
    throw failure(exit_failed,
                  std::string("the ") + what + " could not be read cleanly (" +
                      std::to_string(readings.size()) + " readings: " + list +
                      "): the line lost or garbled the answers (noise on the line?)",
                  status_communication);
}

target_reading agreed_reading(const shared_options& options, const session& target,
                              const char* what, kr_status_record* (*read)(),
                              bool (*well_formed)(const std::string&)) {
    std::vector<std::string> readings; // as they came, for the failure
    std::vector<std::string> sound;    // of the field's form
    // The refusals by what the library reports of them, with the text of the first.
    std::vector<std::pair<std::array<int32_t, 3>, std::string>> refusals;
    bool connect_again = false;
    for (int attempt = 0; attempt < max_readings; ++attempt) {
        stop_if_interrupted();
        if (connect_again)
            reconnect_settled(options, target);
        const kr_status_record record = *read();
        const std::string text = message_of(record);
        readings.push_back(text);
        // What noise left of a reading that cannot be the field's would garble the next on
        // this connection; one of the field's form leaves the line clean.
        connect_again = true;
        if (record.status == 1 && well_formed(text)) {
            if (std::find(sound.begin(), sound.end(), text) != sound.end())
                return {text, {}};
            connect_again = false;
            sound.push_back(text);
        } else if (record.status != 1 && record.status != status_communication) {
            const kr_failure_report& why = *kr_report_failure();
            const std::array<int32_t, 3> refusal = {why.status, why.kind, why.return_code};
            for (const auto& [earlier, earlier_text] : refusals) {
                if (earlier == refusal)
                    return {{}, earlier_text};
            }
            refusals.emplace_back(refusal, text);
        }
    }
    unreadable(what, readings);
}

} // namespace

target_reading read_boot_code(const shared_options& options, const session& target) {
    return agreed_reading(options, target, "boot code version", kr_bootloader_version,
                          boot_code_form);
}

target_reading read_serial_number(const shared_options& options, const session& target) {
    return agreed_reading(options, target, "serial number", kr_serial_number, serial_form);
}

protection_reading read_protection(const shared_options& options, const session& target) {
    std::vector<std::string> readings;
    int previous = -1;
    for (int attempt = 0; attempt < max_readings; ++attempt) {
        stop_if_interrupted();
        if (attempt > 0)
            reconnect_settled(options, target);
        const kr_status_record record = *kr_read_security_bits();
        if (record.status != 1) {
            const std::string text = message_of(record);
            readings.push_back(text);
            // The part identification before the CRP word went wrong on the line; any other
            // failure is the part's answer (an LPC1751 without CRP).
            if (kr_report_failure()->kind != KR_FAILURE_LINE)
                return {0, text};
            continue;
        }
        const int level = record.result_data[0];
        readings.push_back("level " + std::to_string(level));
        if (level == 0 || level == previous)
            return {level, {}};
        previous = level;
    }
    unreadable("code read protection level", readings);
}

} // namespace korrin_cli
