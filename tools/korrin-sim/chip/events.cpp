#include "chip_state.h"

#include <cstdio>

namespace sim {

std::string json_text(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        auto u = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (u < 0x20 || u >= 0x7F) {
            // Lines can hold garbled bytes: each byte is one code point, so the text stays
            // valid JSON whatever arrived.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else {
            out += ch;
        }
    }
    out += '"';
    return out;
}

std::string text_field(std::string_view name, std::string_view text) {
    return json_text(name) + ":" + json_text(text);
}

std::string number_field(std::string_view name, uint64_t number) {
    return json_text(name) + ":" + std::to_string(number);
}

std::string flag_field(std::string_view name, bool value) {
    return json_text(name) + ":" + (value ? "true" : "false");
}

void emit(chip& c, std::string_view type, std::initializer_list<std::string> fields) {
    std::string object = "{" + text_field("type", type);
    for (const std::string& f : fields)
        object += "," + f;
    object += "}";
    c.io->event(object);
}

} // namespace sim
