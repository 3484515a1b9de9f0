// A small JSON reader for the tests, so that --json output is parsed, not searched: a value is
// null, a boolean, a number, a string, an array or an object; parse() throws on anything that
// is not exactly one JSON value.
#pragma once

#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace korrin_cli_test {

struct json_value {
    enum class kind { null, boolean, number, string, array, object } type = kind::null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<json_value> items;
    std::map<std::string, json_value> fields;

    const json_value& operator[](const std::string& key) const {
        auto it = fields.find(key);
        if (type != kind::object || it == fields.end())
            throw std::out_of_range("no field " + key);
        return it->second;
    }
    bool has(const std::string& key) const { return fields.count(key) > 0; }
    long long integer() const { return static_cast<long long>(number); }
};

class json_parser {
public:
    explicit json_parser(const std::string& text) : s_(text) {}

    json_value parse_document() {
        json_value v = value();
        space();
        if (at_ != s_.size())
            fail("text after the value");
        return v;
    }

private:
    [[noreturn]] void fail(const char* what) {
        throw std::runtime_error(std::string("JSON: ") + what + " at " + std::to_string(at_));
    }
    void space() {
        while (at_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[at_])))
            ++at_;
    }
    bool take(char c) {
        space();
        if (at_ < s_.size() && s_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    void expect(char c) {
        if (!take(c))
            fail("unexpected character");
    }
    bool word(const char* w) {
        const std::string t(w);
        if (s_.compare(at_, t.size(), t) == 0) {
            at_ += t.size();
            return true;
        }
        return false;
    }
    std::string string_body() {
        std::string out;
        while (at_ < s_.size() && s_[at_] != '"') {
            char c = s_[at_++];
            if (static_cast<unsigned char>(c) < 0x20)
                fail("control character in a string");
            if (c == '\\') {
                if (at_ >= s_.size())
                    fail("unfinished escape");
                const char e = s_[at_++];
                switch (e) {
                case 'n':
                    c = '\n';
                    break;
                case 'r':
                    c = '\r';
                    break;
                case 't':
                    c = '\t';
                    break;
                case 'u':
                    if (at_ + 4 > s_.size())
                        fail("short \\u escape");
                    c = static_cast<char>(std::strtol(s_.substr(at_, 4).c_str(), nullptr, 16));
                    at_ += 4;
                    break;
                default:
                    c = e;
                }
            }
            out += c;
        }
        if (at_ >= s_.size())
            fail("unterminated string");
        ++at_;
        return out;
    }
    json_value value() {
        space();
        json_value v;
        if (at_ >= s_.size())
            fail("missing value");
        const char c = s_[at_];
        if (c == '{') {
            ++at_;
            v.type = json_value::kind::object;
            if (take('}'))
                return v;
            do {
                expect('"');
                const std::string key = string_body();
                expect(':');
                v.fields[key] = value();
            } while (take(','));
            expect('}');
        } else if (c == '[') {
            ++at_;
            v.type = json_value::kind::array;
            if (take(']'))
                return v;
            do {
                v.items.push_back(value());
            } while (take(','));
            expect(']');
        } else if (c == '"') {
            ++at_;
            v.type = json_value::kind::string;
            v.text = string_body();
        } else if (word("true") || word("false")) {
            v.type = json_value::kind::boolean;
            v.boolean = s_[at_ - 1] == 'e' && s_[at_ - 2] == 'u';
        } else if (word("null")) {
            v.type = json_value::kind::null;
        } else {
            char* end = nullptr;
            v.number = std::strtod(s_.c_str() + at_, &end);
            if (end == s_.c_str() + at_)
                fail("not a value");
            v.type = json_value::kind::number;
            at_ = static_cast<size_t>(end - s_.c_str());
        }
        return v;
    }

    const std::string& s_;
    size_t at_ = 0;
};

inline json_value parse_json(const std::string& text) {
    return json_parser(text).parse_document();
}

} // namespace korrin_cli_test
