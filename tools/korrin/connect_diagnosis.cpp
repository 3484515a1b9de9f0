#include "connect_diagnosis.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <vector>

#include "log_text.h"
#include "system.h"

namespace korrin_cli {

namespace {

bool has_text(const kr_status_record& record, const char* text) {
    return std::strstr(
               std::string(record.message, strnlen(record.message, sizeof record.message)).c_str(),
               text) != nullptr;
}

// Long enough to show what kind of noise came, short enough for one line.
constexpr size_t shown_bytes = 24;

} // namespace

connect_log::connect_log(const std::string& user_log) {
    if (!user_log.empty()) {
        path_ = user_log;
        std::error_code error;
        offset_ = std::filesystem::file_size(path_, error);
        if (error)
            offset_ = 0;
        return;
    }
    std::string error;
    if (!write_temp_file("korrin-connect-", "", path_, error)) {
        path_.clear();
        return;
    }
    own_ = true;
    kr_select_debug_mode(1, path_.c_str());
}

connect_log::~connect_log() {
    if (!own_)
        return;
    kr_select_debug_mode(0, nullptr);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

std::string connect_log::take() {
    if (path_.empty())
        return {};
    std::ifstream file(path_, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(offset_));
    const std::string stored((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
    offset_ += stored.size();
    return decode_log(stored);
}

std::string handshake_bytes(const std::string& log) {
    std::istringstream lines(log);
    std::string line;
    std::string bytes;
    while (std::getline(lines, line)) {
        if (line == "debug> kr_connect successful")
            break;
        if (line.rfind("rx> ", 0) == 0)
            bytes += line.substr(4);
    }
    return bytes;
}

handshake_kind handshake_of(const kr_status_record& connected, const std::string& log) {
    if (connected.result_data[8] == 1)
        return handshake_kind::external_loader;
    // A bootloader in command mode echoes the "?" and sends nothing else.
    const std::string bytes = handshake_bytes(log);
    if (bytes.rfind('?', 0) == 0 && bytes.find("Synchronized") == std::string::npos)
        return handshake_kind::already_synchronized;
    return handshake_kind::synchronized;
}

const char* handshake_name(handshake_kind kind) {
    switch (kind) {
    case handshake_kind::already_synchronized:
        return "already_synchronized";
    case handshake_kind::external_loader:
        return "external_loader";
    default:
        return "synchronized";
    }
}

bool garbled_handshake(const kr_status_record& record, const std::string& log) {
    constexpr std::string_view word = "Synchronized";
    constexpr size_t enough = word.size() - 3;
    if (!autobaud_failed(record))
        return false;
    const std::string bytes = handshake_bytes(log).substr(0, 4 * word.size());
    // The longest common subsequence of the bytes and the word.
    std::vector<size_t> row(word.size() + 1, 0);
    for (const char c : bytes) {
        size_t diagonal = 0;
        for (size_t j = 1; j <= word.size(); ++j) {
            const size_t above = row[j];
            row[j] = c == word[j - 1] ? diagonal + 1 : std::max(row[j], row[j - 1]);
            diagonal = above;
        }
    }
    return row[word.size()] >= enough;
}

bool autobaud_failed(const kr_status_record& record) {
    return (record.status == -18 && has_text(record, "Failed to autobaud - step 1")) ||
           (record.status == -3 && has_text(record, "failed to autobaud - step 2"));
}

bool open_failed(const kr_status_record& record) {
    return record.status == -2 && has_text(record, "Failed to open");
}

connect_cause autobaud_cause(const std::string& bytes, int baud, int hwconfig) {
    const std::string rate = std::to_string(baud) + " baud";
    if (bytes.empty())
        return {"no_answer",
                "nothing came back from the target at " + rate +
                    ": check the wiring (the adapter's TXD to the chip's RXD, RXD to TXD, a "
                    "common ground) and the power, and that the chip entered its bootloader "
                    "(ISP pin low while it leaves reset; --hwconfig " +
                    std::to_string(hwconfig) + " says how DTR and RTS drive RST and ISP)"};
    std::string shown = bytes.substr(0, shown_bytes);
    if (bytes.size() > shown.size())
        shown += "...";
    return {"not_synchronized",
            "bytes came back at " + rate + " but no \"Synchronized\" (\"" + shown +
                "\"): the rate or the crystal does not fit (try a lower --baud, check --osc), "
                "or a level shifter or noise garbles the line"};
}

} // namespace korrin_cli
