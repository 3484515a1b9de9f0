#include "connect_diagnosis.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

namespace korrin_cli {

namespace {

// Long enough to show what kind of noise came, short enough for one line.
constexpr size_t shown_bytes = 24;

} // namespace

std::string handshake_bytes(const kr_connect_report& report) {
    std::string bytes;
    const size_t kept = std::min<size_t>(report.bytes_seen, sizeof report.bytes);
    for (size_t i = 0; i < kept; ++i) {
        const uint8_t byte = report.bytes[i];
        if (byte >= 0x20 && byte <= 0x7E) {
            bytes += static_cast<char>(byte);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "\\%2.2x", byte);
            bytes += escaped;
        }
    }
    return bytes;
}

const char* handshake_name(const kr_connect_report& report) {
    switch (report.handshake) {
    case KR_HANDSHAKE_IN_COMMAND_MODE:
        return "already_synchronized";
    case KR_HANDSHAKE_AT_OTHER_RATE:
        return "left_at_higher_rate";
    case KR_HANDSHAKE_EXTERNAL_LOADER:
        return "external_loader";
    default:
        return "synchronized";
    }
}

bool garbled_handshake(const kr_connect_report& report) {
    constexpr std::string_view word = "Synchronized";
    constexpr size_t enough = word.size() - 3;
    if (!autobaud_failed(report))
        return false;
    const std::string bytes = handshake_bytes(report).substr(0, 4 * word.size());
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

bool autobaud_failed(const kr_connect_report& report) {
    return report.result == KR_CONNECT_NO_ANSWER || report.result == KR_CONNECT_NOT_SYNCHRONISED;
}

bool open_failed(const kr_connect_report& report) {
    return report.result == KR_CONNECT_OPEN_FAILED;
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
