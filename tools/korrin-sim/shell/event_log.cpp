#include "shell/event_log.h"

#include <cerrno>
#include <cstring>

namespace sim {

event_log::~event_log() {
    if (file)
        std::fclose(file);
}

bool open_event_log(event_log& log, const std::string& path, std::string& error) {
    if (path.empty())
        return true;
    log.file = std::fopen(path.c_str(), "w");
    if (!log.file) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void write_event(event_log& log, std::string_view json_object) {
    if (!log.file)
        return;
    std::fwrite(json_object.data(), 1, json_object.size(), log.file);
    std::fputc('\n', log.file);
    std::fflush(log.file);
}

std::string json_string(std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    std::string quoted = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (u < 0x20 || u >= 0x7F) {
            // Bytes on the line are not text: each one stays one \u00XX so none is lost.
            quoted += "\\u00";
            quoted += hex[u >> 4];
            quoted += hex[u & 15];
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

} // namespace sim
