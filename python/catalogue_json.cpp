// Writes the parts the library knows and the part identification numbers that name them, as
// the korrin tool has them (its device list, exported from the library's catalogue, and its
// table of NXP's numbers), to one JSON file for the Python package. Built and run at build
// time, so the package can never disagree with the tool or the library.
#include <cstdio>
#include <vector>

#include "KorrinParts.h"
#include "device_list.h"
#include "failure.h"

namespace {

using korrin_cli::device_entry;

void write_device(std::FILE* out, const device_entry& d) {
    std::fprintf(out,
                 "{\"name\": \"%s\", \"device_id\": %u, \"flash_bytes\": %u, \"ram_start\": %u, "
                 "\"ram_bytes\": %u, \"has_eeprom\": %s, \"has_faim\": %s, \"has_crc\": %s, "
                 "\"part_id_words\": %u, \"page_size\": %u, \"bootrom_address\": %u, "
                 "\"crp_offset\": %u, \"checksum_if_blank\": %s, \"banks\": [",
                 d.name, d.device_id, d.flash_bytes, d.ram_start, d.ram_bytes,
                 d.has_eeprom ? "true" : "false", d.has_faim ? "true" : "false",
                 d.has_crc ? "true" : "false", d.part_id_words, d.page_size, d.bootrom_address,
                 d.crp_offset, d.checksum_if_blank ? "true" : "false");
    for (int b = 0; b < d.banks; ++b) {
        std::fprintf(out,
                     "%s{\"start\": %u, \"end\": %u, \"checksum_offset\": %u, "
                     "\"read_skip_words\": %u, \"sectors\": [",
                     b ? ", " : "", d.bank[b].start, d.bank[b].end, d.bank[b].checksum_offset,
                     d.bank[b].read_skip_words);
        const auto sectors = korrin_cli::sectors_of(d, static_cast<unsigned>(b));
        for (size_t i = 0; i < sectors.size(); ++i)
            std::fprintf(out, "%s[%u, %u]", i ? ", " : "", sectors[i].start, sectors[i].end);
        std::fprintf(out, "]}");
    }
    std::fprintf(out, "]}");
}

// One row per number and part: a number naming several parts has several rows.
void write_part_ids(std::FILE* out) {
    bool first = true;
    for (const device_entry& d : korrin_cli::device_list()) {
        std::vector<uint32_t> ids(korrin_cli::result_word(
            *kr_parts_ids_of(static_cast<int>(d.device_id), nullptr, 0), 0));
        const kr_status_record* record = kr_parts_ids_of(static_cast<int>(d.device_id), ids.data(),
                                                         static_cast<int>(ids.size()));
        for (uint32_t id : ids) {
            std::fprintf(out, "%s\n  [%u, \"%s\", \"%s\"]", first ? "" : ",", id, d.name,
                         record->message);
            first = false;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.json\n", argv[0]);
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(out, "{\"devices\": [");
    bool first = true;
    for (const device_entry& d : korrin_cli::device_list()) {
        std::fprintf(out, "%s\n  ", first ? "" : ",");
        write_device(out, d);
        first = false;
    }
    std::fprintf(out, "\n],\n\"part_ids\": [");
    write_part_ids(out);
    std::fprintf(out, "\n]}\n");
    return std::fclose(out) == 0 ? 0 : 1;
}
