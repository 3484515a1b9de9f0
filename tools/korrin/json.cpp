#include "json.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace korrin_cli {

namespace {

// The length of the well-formed UTF-8 sequence text starts with, 0 when it starts with none.
size_t utf8_sequence(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    const size_t length = lead >= 0xF0 && lead <= 0xF4  ? 4
                          : lead >= 0xE0                ? 3
                          : lead >= 0xC2 && lead < 0xE0 ? 2
                                                        : 0;
    if (length == 0 || text.size() < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            return 0;
    }
    const auto second = static_cast<unsigned char>(text[1]);
    // Overlong forms, surrogates and code points above U+10FFFF.
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90))
        return 0;
    return length;
}

} // namespace

// Bytes that are no UTF-8 (a garbled answer from the line, a file name in another encoding)
// are written as the code point of the same number, so the output stays valid JSON.
std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) {
            const size_t length = utf8_sequence(text.substr(at));
            if (length != 0) {
                out.append(text.substr(at, length));
                at += length - 1;
            } else {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
                out += escaped;
            }
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

json_object& json_object::add_raw(std::string_view key, std::string encoded) {
    for (auto& field : fields_) {
        if (field.first == key) {
            field.second = std::move(encoded);
            return *this;
        }
    }
    fields_.emplace_back(std::string(key), std::move(encoded));
    return *this;
}

json_object& json_object::add(std::string_view key, std::string_view value) {
    return add_raw(key, json_string(value));
}

json_object& json_object::add(std::string_view key, bool value) {
    return add_raw(key, value ? "true" : "false");
}

json_object& json_object::add(std::string_view key, int64_t value) {
    return add_raw(key, std::to_string(value));
}

json_object& json_object::add(std::string_view key, double value) {
    if (!std::isfinite(value))
        return add_raw(key, "null");
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return add_raw(key, text);
}

json_object& json_object::add(std::string_view key, const json_object& value) {
    return add_raw(key, value.text());
}

json_object& json_object::add_array(std::string_view key, const std::vector<std::string>& encoded) {
    std::string text = "[";
    for (size_t i = 0; i < encoded.size(); ++i)
        text += (i ? "," : "") + encoded[i];
    return add_raw(key, text + "]");
}

json_object& json_object::add_array(std::string_view key, const std::vector<uint32_t>& numbers) {
    std::vector<std::string> encoded;
    for (uint32_t n : numbers)
        encoded.push_back(std::to_string(n));
    return add_array(key, encoded);
}

json_object& json_object::merge(const json_object& other) {
    for (const auto& field : other.fields_)
        add_raw(field.first, field.second);
    return *this;
}

bool json_object::has(std::string_view key) const {
    for (const auto& field : fields_) {
        if (field.first == key)
            return true;
    }
    return false;
}

std::string json_object::text_of(std::string_view key) const {
    for (const auto& [name, encoded] : fields_) {
        if (name != key || encoded.size() < 2 || encoded.front() != '"')
            continue;
        std::string text;
        for (size_t at = 1; at + 1 < encoded.size(); ++at) {
            const bool quoted = encoded[at] == '\\' && at + 2 < encoded.size() &&
                                (encoded[at + 1] == '"' || encoded[at + 1] == '\\');
            text += encoded[quoted ? ++at : at];
        }
        return text;
    }
    return {};
}

std::string json_object::text() const {
    std::string text = "{";
    for (size_t i = 0; i < fields_.size(); ++i)
        text += (i ? "," : "") + json_string(fields_[i].first) + ":" + fields_[i].second;
    return text + "}";
}

std::string json_object::record() const {
    std::string text;
    for (const auto& field : fields_)
        text += field.first + "\t" + field.second + "\n";
    return text;
}

json_object json_object::from_record(std::string_view record) {
    json_object object;
    while (!record.empty()) {
        const size_t end = std::min(record.find('\n'), record.size());
        const std::string_view line = record.substr(0, end);
        const size_t tab = line.find('\t');
        if (tab != std::string_view::npos)
            object.add_raw(line.substr(0, tab), std::string(line.substr(tab + 1)));
        record.remove_prefix(std::min(end + 1, record.size()));
    }
    return object;
}

} // namespace korrin_cli
