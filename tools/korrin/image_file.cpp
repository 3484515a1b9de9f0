#include "image_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "failure.h"
#include "numbers.h"

namespace korrin_cli {

namespace {

[[noreturn]] void refuse(const std::string& path, const std::string& problem) {
    usage_error("\"" + path + "\" " + problem);
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The format a file's name suggests, for a file whose content does not tell.
image_format format_of_name(const std::string& path) {
    const std::string extension = lower(std::filesystem::path(path).extension().string());
    for (const char* e : {".hex", ".ihex", ".ihx"})
        if (extension == e)
            return image_format::hex;
    for (const char* e : {".elf", ".axf", ".out"})
        if (extension == e)
            return image_format::elf;
    for (const char* e : {".srec", ".s19", ".s28", ".s37", ".mot"})
        if (extension == e)
            return image_format::srec;
    return extension == ".bin" ? image_format::bin : image_format::automatic;
}

// Opens the file for reading, refusing a directory and what cannot be opened.
std::ifstream open_image(const std::string& path) {
    std::error_code error;
    if (std::filesystem::is_directory(std::filesystem::status(path, error)))
        refuse(path, "is a directory, not an image file");
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        usage_error("cannot read the image file \"" + path +
                    "\": " + std::strerror(errno ? errno : EACCES));
    return file;
}

} // namespace

image_format parse_image_format(const std::string& text) {
    const std::string name = lower(text);
    if (name == "hex" || name == "ihex")
        return image_format::hex;
    if (name == "elf")
        return image_format::elf;
    if (name == "srec")
        return image_format::srec;
    if (name == "bin")
        return image_format::bin;
    usage_error("malformed --format \"" + text + "\": expected hex, elf, srec or bin");
}

const char* format_name(image_format format) {
    switch (format) {
    case image_format::hex:
        return "Intel HEX";
    case image_format::elf:
        return "ELF";
    case image_format::srec:
        return "S-record";
    case image_format::bin:
        return "binary";
    case image_format::automatic:
        break;
    }
    return "unknown";
}

uint64_t image_data::total_bytes() const {
    uint64_t total = 0;
    for (const image_segment& s : segments_)
        total += s.bytes.size();
    return total;
}

std::optional<uint8_t> image_data::byte_at(uint32_t address) const {
    const auto after =
        std::upper_bound(segments_.begin(), segments_.end(), address,
                         [](uint32_t a, const image_segment& s) { return a < s.address; });
    if (after == segments_.begin())
        return std::nullopt;
    const image_segment& s = *(after - 1);
    if (address - s.address >= s.bytes.size())
        return std::nullopt;
    return s.bytes[address - s.address];
}

std::vector<address_range> image_data::ranges() const {
    std::vector<address_range> list;
    for (const image_segment& s : segments_)
        list.push_back({s.address, s.last()});
    return list;
}

bool image_data::add(uint32_t address, const uint8_t* data, size_t size, uint32_t& conflict) {
    if (size == 0)
        return true;
    const uint64_t first = address;
    const uint64_t last = first + size - 1;
    // Records mostly follow one another: the common case appends to the last segment.
    if (!segments_.empty() && uint64_t{segments_.back().last()} + 1 == first) {
        segments_.back().bytes.insert(segments_.back().bytes.end(), data, data + size);
        return true;
    }
    // The segments this one overlaps or touches: from the first that ends at first - 1 or
    // later, to the last that starts at last + 1 or earlier.
    auto from = std::lower_bound(
        segments_.begin(), segments_.end(), first,
        [](const image_segment& s, uint64_t at) { return uint64_t{s.last()} + 1 < at; });
    auto to = from;
    while (to != segments_.end() && to->address <= last + 1)
        ++to;
    if (from == to) {
        segments_.insert(from, image_segment{address, std::vector<uint8_t>(data, data + size)});
        return true;
    }
    for (auto s = from; s != to; ++s) {
        const uint64_t a = std::max<uint64_t>(s->address, first);
        const uint64_t b = std::min<uint64_t>(s->last(), last);
        for (uint64_t at = a; at <= b && b >= a; ++at) {
            if (s->bytes[at - s->address] != data[at - first]) {
                conflict = static_cast<uint32_t>(at);
                return false;
            }
        }
    }
    const uint64_t start = std::min<uint64_t>(from->address, first);
    const uint64_t end = std::max<uint64_t>((to - 1)->last(), last);
    image_segment joined{static_cast<uint32_t>(start), std::vector<uint8_t>(end - start + 1)};
    for (auto s = from; s != to; ++s)
        std::copy(s->bytes.begin(), s->bytes.end(), joined.bytes.begin() + (s->address - start));
    std::copy(data, data + size, joined.bytes.begin() + (first - start));
    const auto at = segments_.erase(from, to);
    segments_.insert(at, std::move(joined));
    return true;
}

void check_address_space(const std::string& path, uint64_t address, uint64_t size) {
    if (size != 0 && address + size - 1 > UINT32_MAX)
        refuse(path, "has data from " + hex32(static_cast<uint32_t>(address)) +
                         " that runs past the 32-bit address space");
}

void add_image_bytes(image_data& image, const std::string& path, uint64_t address,
                     const uint8_t* data, size_t size) {
    if (size == 0)
        return;
    check_address_space(path, address, size);
    uint32_t conflict = 0;
    if (!image.add(static_cast<uint32_t>(address), data, size, conflict))
        refuse(path, "has overlapping data that differs at " + hex32(conflict));
}

uint64_t image_file_size(const std::string& path) {
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(path, error);
    if (error)
        usage_error("cannot read the image file \"" + path + "\": " + error.message());
    return size;
}

std::vector<uint8_t> image_file_bytes(const std::string& path) {
    std::ifstream in = open_image(path);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
    if (in.bad())
        usage_error("cannot read the image file \"" + path + "\"");
    return bytes;
}

image_format image_file_format(const std::string& path, image_format format) {
    std::ifstream file = open_image(path);
    if (format != image_format::automatic)
        return format;
    std::array<char, 512> start{};
    file.read(start.data(), start.size());
    const std::string_view text(start.data(), static_cast<size_t>(file.gcount()));
    if (text.empty() && file.bad())
        usage_error("cannot read the image file \"" + path + "\"");
    if (text.empty())
        refuse(path, "is empty");
    // The file is read more than once (and the library reads it again): a pipe would be empty.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        refuse(path, "is not a regular file");
    if (text.starts_with("\177ELF"))
        return image_format::elf;
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && text[first] == ':')
        return image_format::hex;
    if (first != std::string_view::npos && text[first] == 'S' && first + 1 < text.size() &&
        text[first + 1] >= '0' && text[first + 1] <= '9')
        return image_format::srec;
    const image_format named = format_of_name(path);
    if (named != image_format::automatic)
        return named;
    refuse(path, "is not Intel HEX, ELF or S-record, by its first bytes; a raw binary is read "
                 "when its name ends in .bin or with --format bin");
}

image_format output_format(const std::string& path, const std::string& forced) {
    const image_format format = !forced.empty() ? parse_image_format(forced)
                                : path == "-"   ? image_format::hex
                                                : format_of_name(path);
    if (format == image_format::elf)
        usage_error("korrin writes Intel HEX, binary or S-record files, not ELF (\"" + path +
                    "\")");
    if (format == image_format::automatic)
        usage_error("cannot tell the format to write by the name \"" + path +
                    "\": end it in .hex, .bin or .srec, or give --format hex, bin or srec");
    return format;
}

image_file read_image_file(const std::string& path, image_format format,
                           std::optional<uint32_t> base) {
    image_file file{path, image_file_format(path, format), {}};
    switch (file.format) {
    case image_format::hex:
        read_hex_image(path, file.data);
        break;
    case image_format::srec:
        read_srec_image(path, file.data);
        break;
    case image_format::elf:
        read_elf_image(path, file.data);
        break;
    case image_format::bin:
    case image_format::automatic: {
        // A raw binary is read whole, so its size is checked first: a sparse file of gigabytes
        // would fill the memory before its end were seen.
        check_address_space(path, base.value_or(0), image_file_size(path));
        const std::vector<uint8_t> bytes = image_file_bytes(path);
        if (bytes.empty())
            refuse(path, "is empty");
        add_image_bytes(file.data, path, base.value_or(0), bytes.data(), bytes.size());
        break;
    }
    }
    if (file.data.empty())
        refuse(path, std::string("holds no data (") + format_name(file.format) + ")");
    return file;
}

void read_hex_image(const std::string& path, image_data& image) {
    for_each_hex_data(path, [&](uint32_t address, std::span<const uint8_t> data) {
        add_image_bytes(image, path, address, data.data(), data.size());
    });
}

std::string image_hex_text(const std::vector<image_segment>& segments) {
    std::vector<kr_image_segment> runs;
    for (const image_segment& s : segments)
        runs.push_back({s.address, static_cast<uint32_t>(s.bytes.size()), s.bytes.data()});
    return hex_text_of(runs);
}

} // namespace korrin_cli
