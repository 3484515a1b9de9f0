#include "hex_ranges.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>

#include "KorrinImage.h"
#include "failure.h"
#include "numbers.h"

namespace korrin_cli {

namespace {

[[noreturn]] void refuse(const std::string& path, const std::string& problem) {
    usage_error("\"" + path + "\" " + problem);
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

// result_data's 32-bit values, most significant first (the tool's result_word, which this file
// does without so that the readers' fuzz targets need none of the commands).
uint32_t result_at(const kr_status_record* record, int offset) {
    const uint8_t* b = record->result_data + offset;
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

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
    // What plainly is another format is told by how it starts, before the library reads it.
    std::vector<char> start(4096);
    start.resize(std::fread(start.data(), 1, start.size(), file.get()));
    if (start.empty() && std::ferror(file.get()))
        refuse(path, std::string("cannot be read: ") + std::strerror(errno));
    refuse_other_formats(path, std::string_view(start.data(), start.size()));
    file.reset();
    // The tool reads the file, then the library reads it again: a pipe would be empty by then.
    if (!std::filesystem::is_regular_file(status))
        refuse(path, "is not a regular file");

    // The library reads it twice: once for the sizes, once into buffers of those sizes.
    const kr_status_record* sizes = kr_image_read_hex(path.c_str(), nullptr, 0, nullptr, 0);
    std::vector<kr_image_segment> segments;
    std::vector<uint8_t> data;
    if (sizes->status == 2) {
        segments.resize(result_at(sizes, 0));
        data.resize(result_at(sizes, 4));
        sizes = kr_image_read_hex(path.c_str(), segments.data(), static_cast<int>(segments.size()),
                                  data.data(), static_cast<uint32_t>(data.size()));
    }
    if (sizes->status != 1) {
        const std::string_view message(sizes->message,
                                       strnlen(sizes->message, sizeof sizes->message));
        const uint32_t at = result_at(sizes, 4);
        const uint32_t length = result_at(sizes, 8);
        if (sizes->status == -15 && length != 0 && uint64_t{at} + length <= message.size())
            refuse(path, "is not valid Intel HEX: " + std::string(message.substr(at, length)));
        refuse(path, "cannot be read");
    }
    for (const kr_image_segment& s : segments)
        visit(s.address, std::span<const uint8_t>(s.bytes, s.length));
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

std::string hex_text_of(const std::vector<kr_image_segment>& segments) {
    const int count = static_cast<int>(segments.size());
    std::string text(result_at(kr_image_write_hex(segments.data(), count, nullptr, 0), 0) + 1,
                     '\0');
    const kr_status_record* written =
        kr_image_write_hex(segments.data(), count, text.data(), static_cast<uint32_t>(text.size()));
    if (written->status != 1)
        throw failure(exit_failed, written->message, written->status);
    text.pop_back();
    return text;
}

std::string ranges_as_hex(const std::vector<address_range>& ranges) {
    static const uint8_t blank[] = {0xFF};
    std::vector<kr_image_segment> touches;
    for (const address_range& r : ranges) {
        for (uint64_t a = r.first; a <= r.last; a += 256)
            touches.push_back({static_cast<uint32_t>(a), 1, blank});
        touches.push_back({r.last, 1, blank});
    }
    return hex_text_of(touches);
}

} // namespace korrin_cli
