// The tool's ELF reader (through libelf) on the input as the bytes of a file. Besides the
// sanitizers: for a 32-bit little-endian file it accepts, an independent reading of the program
// headers, written here from the ELF layout, finds the same bytes at the same addresses: every
// PT_LOAD segment's p_filesz bytes from p_offset, placed at p_paddr.
#include <cstdlib>
#include <cstring>

#include "failure.h"
#include "image_file.h"

using korrin_cli::image_data;

namespace {

uint32_t little(const uint8_t* at, size_t bytes) {
    uint32_t value = 0;
    for (size_t i = bytes; i-- > 0;)
        value = value << 8 | at[i];
    return value;
}

// The image the program headers describe, or false where they do not fit in the input.
bool read_independently(const uint8_t* data, size_t size, image_data& image) {
    if (size < 52 || data[4] != 1 || data[5] != 1)
        return false;
    const uint32_t table = little(data + 28, 4);
    const uint32_t entry_size = little(data + 42, 2);
    const uint32_t count = little(data + 44, 2);
    if (entry_size != 32 || uint64_t{table} + uint64_t{entry_size} * count > size)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* header = data + table + i * entry_size;
        const uint32_t type = little(header, 4);
        const uint32_t offset = little(header + 4, 4);
        const uint32_t address = little(header + 12, 4);
        const uint32_t file_size = little(header + 16, 4);
        if (type != 1 || file_size == 0)
            continue;
        if (uint64_t{offset} + file_size > size)
            return false;
        uint32_t conflict = 0;
        if (uint64_t{address} + file_size - 1 > UINT32_MAX ||
            !image.add(address, data + offset, file_size, conflict))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    image_data image;
    try {
        korrin_cli::read_elf_bytes("input", bytes, image);
    } catch (const korrin_cli::failure&) {
        return 0;
    }
    if (size < 52 || data[4] != 1 || data[5] != 1)
        return 0; // 64-bit or big-endian: only the sanitizers judge
    image_data expected;
    if (!read_independently(data, size, expected))
        std::abort(); // the reader took headers that do not fit the file
    if (expected.segments().size() != image.segments().size())
        std::abort();
    for (size_t i = 0; i < image.segments().size(); ++i) {
        if (expected.segments()[i].address != image.segments()[i].address ||
            expected.segments()[i].bytes != image.segments()[i].bytes)
            std::abort();
    }
    return 0;
}
