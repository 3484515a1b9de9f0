// Motorola S-record files: S0 header, S1/S2/S3 data with 16-, 24- and 32-bit addresses, S5/S6
// record counts and an S7/S8/S9 end record, each with its checksum checked.
#include <algorithm>
#include <cstdio>
#include <string_view>

#include "failure.h"
#include "image_file.h"
#include "numbers.h"

namespace korrin_cli {

namespace {

// "S", the type digit and the digits of 255 bytes.
constexpr size_t longest_line = 2 + 2 * 256;

// The address bytes of each record type; 0 for S4, which no tool writes.
constexpr unsigned address_bytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

class srec_reader {
public:
    srec_reader(const std::string& path, image_data& image) : path_(path), image_(image) {}

    // One line, without its line end and the blanks after it; true after an end record.
    bool line(std::string_view text) {
        ++number_;
        if (text.empty())
            return false;
        if (text.size() > longest_line)
            fault("longer than the longest record (" + std::to_string(longest_line) +
                  " characters)");
        if (text[0] != 'S' || text.size() < 2 || text[1] < '0' || text[1] > '9')
            fault("does not start with 'S' and a record type digit");
        const unsigned type = static_cast<unsigned>(text[1] - '0');
        if (type == 4)
            fault("unknown record type S4");
        records_ = true;
        bytes_.clear();
        for (size_t i = 2; i < text.size(); i += 2) {
            const int high = hex_digit(text[i]);
            const int low = i + 1 < text.size() ? hex_digit(text[i + 1]) : 0;
            if (high < 0 || low < 0) {
                const size_t at = high < 0 ? i : i + 1;
                const auto c = static_cast<unsigned char>(text[at]);
                char shown[16];
                if (c > 0x20 && c < 0x7F)
                    std::snprintf(shown, sizeof shown, "'%c'", c);
                else
                    std::snprintf(shown, sizeof shown, "character 0x%02X", c);
                fault(std::string(shown) + " at column " + std::to_string(at + 1) +
                      " is not a hex digit");
            }
            if (i + 1 >= text.size())
                fault("an odd number of hex digits");
            bytes_.push_back(static_cast<uint8_t>(high << 4 | low));
        }
        const unsigned takes = address_bytes[type];
        if (bytes_.size() < 2 + takes)
            fault("too short for an S" + std::to_string(type) + " record");
        if (bytes_[0] + 1u != bytes_.size())
            fault("byte count " + two_digits(bytes_[0]) + ", but " +
                  std::to_string(bytes_.size() - 1) + " bytes follow it");
        unsigned sum = 0;
        for (size_t i = 0; i + 1 < bytes_.size(); ++i)
            sum += bytes_[i];
        const auto needed = static_cast<uint8_t>(~sum);
        if (bytes_.back() != needed)
            fault("checksum " + two_digits(bytes_.back()) + ", the record's bytes need " +
                  two_digits(needed));
        uint32_t address = 0;
        for (unsigned i = 0; i < takes; ++i)
            address = address << 8 | bytes_[1 + i];
        const size_t data_size = bytes_.size() - 2 - takes;
        if (type >= 1 && type <= 3) {
            add_image_bytes(image_, path_, address, bytes_.data() + 1 + takes, data_size);
            ++data_records_;
        } else if (type == 5 || type == 6) {
            if (address != (data_records_ & (type == 5 ? 0xFFFF : 0xFFFFFF)))
                fault("record count " + std::to_string(address) + ", but " +
                      std::to_string(data_records_) + " data records before it");
        } else if (type >= 7) {
            return true;
        }
        return false;
    }

    // The end of the text without an end record.
    [[noreturn]] void ended() const {
        if (!records_)
            refuse("is not a valid S-record file: no records");
        refuse("is not a valid S-record file: no end record (S7, S8 or S9) after line " +
               std::to_string(number_));
    }

private:
    static std::string two_digits(unsigned value) {
        char text[4];
        std::snprintf(text, sizeof text, "%02X", value & 0xFF);
        return text;
    }
    [[noreturn]] void refuse(const std::string& problem) const {
        usage_error("\"" + path_ + "\" " + problem);
    }
    [[noreturn]] void fault(const std::string& problem) const {
        refuse("is not a valid S-record file: line " + std::to_string(number_) + ": " + problem);
    }

    const std::string& path_;
    image_data& image_;
    unsigned number_ = 0;
    bool records_ = false;
    uint32_t data_records_ = 0;
    std::vector<uint8_t> bytes_;
};

void append_srec(std::string& text, unsigned type, uint32_t address, const uint8_t* data,
                 size_t size) {
    const unsigned takes = address_bytes[type];
    char part[16];
    unsigned sum = static_cast<unsigned>(takes + size + 1);
    std::snprintf(part, sizeof part, "S%u%02zX", type, takes + size + 1);
    text += part;
    for (unsigned i = takes; i-- > 0;) {
        const auto b = static_cast<uint8_t>(address >> (8 * i));
        std::snprintf(part, sizeof part, "%02X", b);
        text += part;
        sum += b;
    }
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(part, sizeof part, "%02X", data[i]);
        text += part;
        sum += data[i];
    }
    std::snprintf(part, sizeof part, "%02X\n", static_cast<uint8_t>(~sum));
    text += part;
}

} // namespace

size_t read_srec_text(const std::string& path, const std::string& text, image_data& image) {
    srec_reader reader(path, image);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos)
            end = text.size();
        size_t kept = end;
        while (kept > at && (text[kept - 1] == ' ' || text[kept - 1] == '\t'))
            --kept;
        const bool ended = reader.line(std::string_view(text).substr(at, kept - at));
        at =
            end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n'
                ? end + 2
                : end + 1;
        if (ended)
            return std::min(at, text.size());
    }
    reader.ended();
}

void read_srec_image(const std::string& path, image_data& image) {
    const std::vector<uint8_t> bytes = image_file_bytes(path);
    read_srec_text(path, std::string(bytes.begin(), bytes.end()), image);
}

std::string srec_text(uint32_t address, const uint8_t* data, size_t size) {
    constexpr size_t record_bytes = 32;
    static const uint8_t header[] = {'k', 'o', 'r', 'r', 'i', 'n'};
    std::string text;
    append_srec(text, 0, 0, header, sizeof header);
    size_t records = 0;
    for (size_t at = 0; at < size; at += record_bytes, ++records)
        append_srec(text, 3, address + static_cast<uint32_t>(at), data + at,
                    std::min(record_bytes, size - at));
    if (records <= 0xFFFF)
        append_srec(text, 5, static_cast<uint32_t>(records), nullptr, 0);
    else if (records <= 0xFFFFFF)
        append_srec(text, 6, static_cast<uint32_t>(records), nullptr, 0);
    append_srec(text, 7, 0, nullptr, 0);
    return text;
}

} // namespace korrin_cli
