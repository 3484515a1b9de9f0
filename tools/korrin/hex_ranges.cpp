#include "hex_ranges.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>

#include "failure.h"
#include "numbers.h"

namespace korrin_cli {

namespace {

constexpr size_t longest_line = 521; // ":" and the digits of a record with 255 data bytes

[[noreturn]] void refuse(const std::string& path, const std::string& problem) {
    usage_error("\"" + path + "\" " + problem);
}

[[noreturn]] void refuse_line(const std::string& path, unsigned line, const std::string& fault) {
    refuse(path, "is not valid Intel HEX: line " + std::to_string(line) + ": " + fault);
}

std::string two_digits(unsigned value) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

std::string data_bytes(size_t count) {
    return std::to_string(count) + (count == 1 ? " data byte" : " data bytes");
}

// A file that is plainly something else, told by how it starts.
void refuse_other_formats(const std::string& path, std::string_view start) {
    if (start.empty())
        refuse(path, "is empty");
    if (start.starts_with("\177ELF"))
        refuse(path, "looks like an ELF file, not Intel HEX");
    const size_t first = start.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || start[first] == ':')
        return;
    if (start[first] == 'S' && first + 1 < start.size() && start[first + 1] >= '0' &&
        start[first + 1] <= '9')
        refuse(path, "looks like a Motorola S-record file, not Intel HEX");
    for (const char c : start) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && c != '\r' && c != '\n' && c != '\t') || b >= 0x7F)
            refuse(path, "looks like a binary file, not Intel HEX");
    }
}

// The bytes of a record line (colon, then only hex digits); the line's fault when it is none.
std::vector<uint8_t> record_bytes(const std::string& path, unsigned number,
                                  const std::string& line) {
    if ((line.size() - 1) % 2 != 0)
        refuse_line(path, number, "an odd number of hex digits");
    if (line.size() < 11)
        refuse_line(path, number, "too short for a record");
    std::vector<uint8_t> bytes;
    uint8_t sum = 0;
    for (size_t i = 1; i < line.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(hex_digit(line[i]) << 4 | hex_digit(line[i + 1])));
        sum = static_cast<uint8_t>(sum + bytes.back());
    }
    if (bytes[0] + 5u != bytes.size())
        refuse_line(path, number,
                    "byte count " + two_digits(bytes[0]) + ", but " + data_bytes(bytes.size() - 5));
    if (sum != 0)
        refuse_line(path, number,
                    "checksum " + two_digits(bytes.back()) + ", the record's bytes need " +
                        two_digits(static_cast<unsigned>(bytes.back() - sum)));
    const unsigned type = bytes[3];
    const unsigned takes = type == 0x01 ? 0 : type == 0x02 || type == 0x04 ? 2 : 4;
    if (type > 0x05)
        refuse_line(path, number, "unknown record type " + two_digits(type));
    if (type != 0x00 && bytes[0] != takes)
        refuse_line(path, number,
                    data_bytes(bytes[0]) + " where its record type takes " + std::to_string(takes));
    return bytes;
}

// Reads a HEX file line by line, holding no more than one record's line whatever the file
// holds: a line that outgrows the longest record is refused as it grows.
class record_reader {
public:
    record_reader(const std::string& path, std::FILE* file) : path_(path), file_(file) {
        read_block();
    }

    // The file's first bytes, for telling other formats; valid until next() is first called.
    std::string_view start() const { return {buffer_, held_}; }

    // The next record line (colon and digits, blanks after it dropped) and its number, or false
    // at the end of the file.
    bool next(std::string& line, unsigned& number) {
        line.clear();
        size_t blanks = 0;
        char first_blank = 0;
        for (;;) {
            if (at_ == held_ && !read_block()) {
                number = line_;
                return !line.empty();
            }
            const char c = buffer_[at_++];
            const bool second_of_crlf = c == '\n' && after_cr_;
            after_cr_ = c == '\r';
            if (second_of_crlf)
                continue;
            if (c == '\n' || c == '\r') {
                number = line_++;
                if (!line.empty())
                    return true;
                blanks = 0;
            } else if (c == ' ' || c == '\t') {
                if (blanks++ == 0)
                    first_blank = c;
            } else {
                take(line, c, blanks > 0 ? first_blank : 0);
            }
        }
    }

private:
    // c and the blank before it, if any (0 for none).
    void take(std::string& line, char c, char blank) const {
        if (line.empty() && (c != ':' || blank != 0))
            refuse_line(path_, line_, "does not start with ':'");
        if (blank != 0 || (!line.empty() && hex_digit(c) < 0)) {
            // Blanks are allowed after a record only.
            const char shown = blank != 0 ? blank : c;
            const auto b = static_cast<unsigned char>(shown);
            const std::string what = b > 0x20 && b < 0x7F ? "'" + std::string(1, shown) + "'"
                                                          : "character 0x" + two_digits(b);
            refuse_line(path_, line_,
                        what + " at column " + std::to_string(line.size() + 1) +
                            " is not a hex digit");
        }
        if (line.size() == longest_line)
            refuse_line(path_, line_,
                        "longer than the longest record (" + std::to_string(longest_line) +
                            " characters)");
        line += c;
    }

    bool read_block() {
        held_ = std::fread(buffer_, 1, sizeof buffer_, file_);
        at_ = 0;
        if (held_ == 0 && std::ferror(file_))
            refuse(path_, std::string("cannot be read: ") + std::strerror(errno));
        return held_ > 0;
    }

    const std::string& path_;
    std::FILE* file_;
    char buffer_[65536];
    size_t held_ = 0;
    size_t at_ = 0;
    bool after_cr_ = false;
    unsigned line_ = 1;
};

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// One record line (LF-ended) of the type with its checksum.
void append_record(std::string& text, uint8_t type, uint16_t address,
                   const std::vector<uint8_t>& data) {
    char part[8];
    uint8_t sum = static_cast<uint8_t>(data.size() + (address >> 8) + (address & 0xFF) + type);
    std::snprintf(part, sizeof part, ":%02zX", data.size());
    text += part;
    std::snprintf(part, sizeof part, "%04X%02X", address, type);
    text += part;
    for (uint8_t b : data) {
        std::snprintf(part, sizeof part, "%02X", b);
        text += part;
        sum = static_cast<uint8_t>(sum + b);
    }
    std::snprintf(part, sizeof part, "%02X\n", static_cast<uint8_t>(-sum) & 0xFF);
    text += part;
}

} // namespace

void add_range(std::vector<address_range>& ranges, address_range range) {
    auto at = std::lower_bound(
        ranges.begin(), ranges.end(), range,
        [](const address_range& a, const address_range& b) { return a.first < b.first; });
    at = ranges.insert(at, range);
    // Merge with the neighbours it touches.
    if (at != ranges.begin() && (at - 1)->last != UINT32_MAX && (at - 1)->last + 1 >= at->first) {
        (at - 1)->last = std::max((at - 1)->last, at->last);
        at = ranges.erase(at) - 1;
    }
    while (at + 1 != ranges.end() && at->last != UINT32_MAX && at->last + 1 >= (at + 1)->first) {
        at->last = std::max(at->last, (at + 1)->last);
        ranges.erase(at + 1);
    }
}

void for_each_hex_data(const std::string& path, const hex_data_visitor& visit) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (std::filesystem::is_directory(status))
        refuse(path, "is a directory, not an Intel HEX file");
    std::unique_ptr<std::FILE, file_closer> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        usage_error("cannot read the Intel HEX file \"" + path + "\": " + std::strerror(errno));
    auto reader = std::make_unique<record_reader>(path, file.get());
    refuse_other_formats(path, reader->start());
    // The tool reads the file, then the library reads it again: a pipe would be empty by then.
    if (!std::filesystem::is_regular_file(status))
        refuse(path, "is not a regular file");

    uint32_t base = 0;
    // Under an extended segment address the format wraps a record at offset 0xFFFF to its
    // segment's start, where most readers carry on linearly: such a record means different bytes
    // to different tools and is refused. Linear addresses run on, as the format says.
    bool segment_base = false;
    std::string line;
    unsigned number = 0;
    unsigned last = 0;
    while (reader->next(line, number)) {
        last = number;
        const std::vector<uint8_t> bytes = record_bytes(path, number, line);
        const uint32_t count = bytes[0];
        const uint32_t offset = uint32_t{bytes[1]} << 8 | bytes[2];
        const uint8_t type = bytes[3];
        if (type == 0x01)
            return;
        if (type == 0x00 && segment_base && offset + count > 0x10000)
            refuse_line(path, number,
                        data_bytes(count) + " from offset " + two_digits(offset >> 8) +
                            two_digits(offset) +
                            " run past the end of their 64 KB segment, where readers differ "
                            "on whether they wrap");
        if (type == 0x00 && count > 0) {
            visit(base + offset, std::span<const uint8_t>(bytes).subspan(4, count));
        } else if (type == 0x02 || type == 0x04) {
            const uint32_t value = uint32_t{bytes[4]} << 8 | bytes[5];
            base = type == 0x02 ? value << 4 : value << 16;
            segment_base = type == 0x02;
        }
    }
    if (last == 0)
        refuse(path, "is not valid Intel HEX: no records");
    refuse(path,
           "is not valid Intel HEX: no end-of-file record after line " + std::to_string(last));
}

std::vector<address_range> hex_file_ranges(const std::string& path) {
    std::vector<address_range> ranges;
    for_each_hex_data(path, [&ranges](uint32_t first, std::span<const uint8_t> data) {
        add_range(ranges, {first, first + static_cast<uint32_t>(data.size()) - 1});
    });
    return ranges;
}

void check_hex_file(const std::string& path) {
    hex_file_ranges(path);
}

void hex_writer::data(uint32_t address, std::span<const uint8_t> bytes) {
    if (address >> 16 != upper_) {
        upper_ = address >> 16;
        append_record(text_, 0x04, 0,
                      {static_cast<uint8_t>(upper_ >> 8), static_cast<uint8_t>(upper_)});
    }
    append_record(text_, 0x00, static_cast<uint16_t>(address & 0xFFFF),
                  std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

std::string hex_writer::finish() {
    append_record(text_, 0x01, 0, {});
    return std::move(text_);
}

std::string ranges_as_hex(const std::vector<address_range>& ranges) {
    hex_writer writer;
    const uint8_t blank[] = {0xFF};
    for (const address_range& r : ranges) {
        for (uint64_t a = r.first; a <= r.last; a += 256)
            writer.data(static_cast<uint32_t>(a), blank);
        writer.data(r.last, blank);
    }
    return writer.finish();
}

} // namespace korrin_cli
