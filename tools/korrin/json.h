// A small JSON writer: objects keep their fields in the order they were added.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korrin_cli {

std::string json_string(std::string_view text);

class json_object {
public:
    json_object& add(std::string_view key, std::string_view value);
    json_object& add(std::string_view key, const char* value) {
        return add(key, std::string_view(value));
    }
    json_object& add(std::string_view key, const std::string& value) {
        return add(key, std::string_view(value));
    }
    json_object& add(std::string_view key, bool value);
    json_object& add(std::string_view key, int64_t value);
    json_object& add(std::string_view key, int value) { return add(key, int64_t{value}); }
    json_object& add(std::string_view key, uint32_t value) { return add(key, int64_t{value}); }
    json_object& add(std::string_view key, double value);
    json_object& add(std::string_view key, const json_object& value);
    // An array of already encoded values.
    json_object& add_array(std::string_view key, const std::vector<std::string>& encoded);
    // An array of numbers, such as sector numbers.
    json_object& add_array(std::string_view key, const std::vector<uint32_t>& numbers);
    json_object& add_raw(std::string_view key, std::string encoded);

    // Every field of other, in its order; a key this object has already takes other's value.
    json_object& merge(const json_object& other);

    bool has(std::string_view key) const;
    // A string field's text as a table shows it: \" and \\ undone, other escapes left as
    // written, so that a control character stays visible; empty when the field is absent or no
    // string.
    std::string text_of(std::string_view key) const;
    std::string text() const;

    // The fields as text that can travel between processes (a line of key, tab and encoded value
    // for each: encoded values hold no control characters), and back.
    std::string record() const;
    static json_object from_record(std::string_view record);

private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

} // namespace korrin_cli
