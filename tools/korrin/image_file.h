// The image files a toolchain makes (Intel HEX, ELF, Motorola S-record, raw binary), read into
// one list of segments. The library reads Intel HEX only: the other formats reach it as an Intel
// HEX file written from the segments, so that its own rules (the valid-code checksum word, the
// fill, production data) apply to every format alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hex_ranges.h"

namespace korrin_cli {

enum class image_format { automatic, hex, elf, srec, bin };

// "hex", "elf", "srec" or "bin" as --format takes them; a usage failure for anything else.
image_format parse_image_format(const std::string& text);
const char* format_name(image_format format); // "Intel HEX", "ELF", ...

struct image_segment {
    uint32_t address;
    std::vector<uint8_t> bytes;
    uint32_t last() const { return address + static_cast<uint32_t>(bytes.size()) - 1; }
};

// The bytes of an image: segments in address order, none empty, none touching another.
class image_data {
public:
    // Adds bytes at address, joining them to the segments they touch. Bytes may be given twice
    // with the same values; false (conflict set to the first address) when they differ.
    bool add(uint32_t address, const uint8_t* data, size_t size, uint32_t& conflict);

    const std::vector<image_segment>& segments() const { return segments_; }
    bool empty() const { return segments_.empty(); }
    uint64_t total_bytes() const;
    // The byte at address, or nothing where the image has none.
    std::optional<uint8_t> byte_at(uint32_t address) const;
    std::vector<address_range> ranges() const;

private:
    std::vector<image_segment> segments_;
};

// Adds bytes read from the file at path, refusing overlapping data that differs (a usage
// failure naming the file and the address) and data past the 32-bit address space.
void add_image_bytes(image_data& image, const std::string& path, uint64_t address,
                     const uint8_t* data, size_t size);

// The format of the file: forced when format is not automatic, else told by its first bytes
// (ELF magic, ':', "S0" to "S9"); the extension only decides for a file whose start says
// nothing (a raw binary is one named .bin). A usage failure for a directory, a file that cannot
// be read, an empty file and one that no rule recognises.
image_format image_file_format(const std::string& path, image_format format);

struct image_file {
    std::string path;
    image_format format;
    image_data data;
};

// The format `read` writes into path: forced (hex, bin or srec) unless empty, else told by the
// name's extension (.hex/.ihex, .bin, .srec/.s19/.s28/.s37/.mot); standard output ("-") takes
// Intel HEX. A usage failure for a name that tells none of them: the format is never guessed.
image_format output_format(const std::string& path, const std::string& forced);

// Reads the whole file. base places a raw binary and is needed for one; the other formats
// carry their own addresses. A usage failure naming the file and the fault when it is not
// sound.
image_file read_image_file(const std::string& path, image_format format,
                           std::optional<uint32_t> base);

// The size of the file at path as the file system tells it, without reading it; a usage
// failure naming it when it cannot be told.
uint64_t image_file_size(const std::string& path);

// Refuses (a usage failure naming the file) size bytes at address that run past the 32-bit
// address space.
void check_address_space(const std::string& path, uint64_t address, uint64_t size);

// Every byte of the file at path; a usage failure naming it when it cannot be read.
std::vector<uint8_t> image_file_bytes(const std::string& path);

// The readers of each format, adding to image; usage failures as read_image_file's.
void read_hex_image(const std::string& path, image_data& image);
void read_srec_image(const std::string& path, image_data& image);
void read_elf_image(const std::string& path, image_data& image);

// S-record text from memory: an S0 header, S3 records, an S5 or S6 count and an S7 end, the
// records srec_cat and objcopy write.
std::string srec_text(uint32_t address, const uint8_t* data, size_t size);

// Intel HEX text of the segments, in records of at most 32 bytes that the library's reader
// takes, none crossing a 64 KB boundary.
std::string image_hex_text(const std::vector<image_segment>& segments);

// The S-record reader's work on text held in memory (the fuzz target's way in); returns how much
// of the text it read, up to the end of the end record's line.
size_t read_srec_text(const std::string& path, const std::string& text, image_data& image);

// The ELF reader's work on a file's bytes held in memory (the fuzz target's way in).
void read_elf_bytes(const std::string& path, const std::vector<uint8_t>& bytes, image_data& image);

} // namespace korrin_cli
