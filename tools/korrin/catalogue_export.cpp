// Writes the library's catalogue as rows of the tool's device table (device_list.h).
#include <cstdio>

#include "devices/catalogue.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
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
        std::fprintf(out, "{\"%s\", %u, %u, %u, 0x%08X, %d, %u, %u, %d, %d},\n", d.name,
                     d.device_id, flash, ram, d.ram_start, banks, pages,
                     banks > 0 ? d.banks[0].page_size : 0, d.has_eeprom ? 1 : 0,
                     d.has_faim ? 1 : 0);
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
