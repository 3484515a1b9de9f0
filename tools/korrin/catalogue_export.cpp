// Writes the library's catalogue as rows of the tool's device table (device_list.h): one file of
// parts and one of sector layouts.
#include <cstdio>

#include "devices/catalogue.h"

namespace {

void write_devices(std::FILE* out) {
    std::fprintf(out, "// Generated from the library's catalogue; do not edit.\n");
    const korrin::device_record* table = korrin::device_table();
    for (int i = 0; i < korrin::device_table_size(); ++i) {
        const korrin::device_record& d = table[i];
        const int banks = korrin::count_banks_of(d);
        uint32_t flash = 0;
        uint32_t pages = 0;
        for (int b = 0; b < banks; ++b) {
            flash += d.banks[b].end - d.banks[b].start + 1;
            pages += d.banks[b].page_count;
        }
        const uint32_t ram = d.ram_end >= d.ram_start ? d.ram_end - d.ram_start + 1 : 0;
        std::fprintf(out,
                     "{\"%s\", %u, %u, %u, 0x%08X, %d, %u, %u, %d, %d, %u, %u, %u, %d, 0x%08X, %u, "
                     "{{0x%08X, 0x%08X, %d, 0x%X, %u}, {0x%08X, 0x%08X, %d, 0x%X, %u}}, "
                     "%u, 0x%X, %d, 0x%X},\n",
                     d.name, d.device_id, flash, ram, d.ram_start, banks, pages,
                     banks > 0 ? d.banks[0].page_size : 0, d.has_eeprom ? 1 : 0, d.has_faim ? 1 : 0,
                     d.part_id_words, d.copy_block_size, d.ram_chunk_size, d.has_crc ? 1 : 0,
                     d.bootrom_address, d.eeprom_bytes, d.banks[0].start, d.banks[0].end,
                     d.banks[0].layout, d.banks[0].checksum_offset, d.banks[0].read_skip_words,
                     d.banks[1].start, d.banks[1].end, d.banks[1].layout,
                     d.banks[1].checksum_offset, d.banks[1].read_skip_words, d.max_isp_baud,
                     d.banks[0].crp_offset, d.checksum_if_blank ? 1 : 0, d.ram_isp_offset);
    }
}

void write_layouts(std::FILE* out) {
    std::fprintf(out, "// Generated from the library's sector layouts; do not edit.\n");
    for (int layout = 0; layout < korrin::layout_count; ++layout) {
        for (const korrin::sector_row* row = korrin::sector_layout(layout); row->end != 0; ++row)
            std::fprintf(out, "{%d, 0x%08X, 0x%08X},\n", layout, row->start, row->end);
    }
}

bool write_file(const char* path, void (*write)(std::FILE*)) {
    std::FILE* out = std::fopen(path, "w");
    if (out == nullptr) {
        std::perror(path);
        return false;
    }
    write(out);
    return std::fclose(out) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DEVICES_OUTPUT LAYOUTS_OUTPUT\n", argv[0]);
        return 2;
    }
    return write_file(argv[1], write_devices) && write_file(argv[2], write_layouts) ? 0 : 1;
}
