// kr_parts_with_id, kr_parts_ids_of, kr_parts_count, kr_parts_describe and kr_parts_sectors:
// the catalogue and the part identification table as data for hosts, with no connection. Every
// list goes into the caller's array up to its capacity; the count in the record is the whole.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "KorrinParts.h"
#include "devices/catalogue.h"
#include "devices/part_ids.h"
#include "frame/export.h"
#include "frame/status.h"

namespace korrin {

namespace {

constexpr const char* device_not_found = "(device not found)";

int capacity_of(const void* array, int capacity) {
    return array == nullptr ? 0 : std::max(capacity, 0);
}

} // namespace

kr_status_record* answer_part_id(uint32_t part_id, int* device_ids, int capacity) {
    capacity = capacity_of(device_ids, capacity);
    const part_id_row* row = part_id_row_of(part_id);
    const int count = row == nullptr ? 0 : device_ids_named(*row, device_ids, capacity);
    status.status = count == 0 ? KR_PARTS_UNKNOWN : count == 1 ? KR_PARTS_ONE : KR_PARTS_SEVERAL;
    put_result_u32(0, static_cast<uint32_t>(count));
    put_result_u32(4, part_id);
    set_message(count == 0 ? "" : row->manual);
    return &status;
}

} // namespace korrin

extern "C" kr_status_record* kr_parts_with_id(uint32_t part_id, int* device_ids, int capacity) {
    return korrin::answer_part_id(part_id, device_ids, capacity);
}
KR_EXPORT_ALIAS(kr_parts_with_id)

extern "C" kr_status_record* kr_parts_ids_of(int device_id, uint32_t* ids, int capacity) {
    using namespace korrin;
    const device_record* record = find_device(static_cast<uint32_t>(device_id));
    if (record == nullptr)
        return report_error(error_invalid_value, device_not_found);
    const char* manual = nullptr;
    const int count = part_ids_of(*record, ids, capacity_of(ids, capacity), &manual);
    put_result_u32(0, static_cast<uint32_t>(count));
    set_message(manual != nullptr ? manual : "");
    return report_success();
}
KR_EXPORT_ALIAS(kr_parts_ids_of)

extern "C" kr_status_record* kr_parts_count(void) {
    korrin::put_result_u32(0, static_cast<uint32_t>(korrin::device_table_size()));
    return korrin::report_success();
}
KR_EXPORT_ALIAS(kr_parts_count)

extern "C" kr_status_record* kr_parts_describe(int index, kr_part_facts* facts, int size) {
    using namespace korrin;
    if (index < 0 || index >= device_table_size())
        return report_error(error_invalid_value, device_not_found);
    const device_record& d = device_table()[index];
    kr_part_facts out{};
    std::snprintf(out.name, sizeof out.name, "%s", d.name);
    out.device_id = d.device_id;
    out.banks = static_cast<uint32_t>(count_banks_of(d));
    for (uint32_t b = 0; b < out.banks; ++b) {
        out.flash_bytes += d.banks[b].end - d.banks[b].start + 1;
        out.pages += d.banks[b].page_count;
    }
    out.ram_start = d.ram_start;
    out.ram_bytes = d.ram_end >= d.ram_start ? d.ram_end - d.ram_start + 1 : 0;
    out.ram_isp_offset = d.ram_isp_offset;
    out.page_size = out.banks > 0 ? d.banks[0].page_size : 0;
    out.part_id_words = d.part_id_words;
    out.bootrom_address = d.bootrom_address;
    out.crp_offset = d.banks[0].crp_offset;
    out.eeprom_bytes = d.eeprom_bytes;
    out.max_isp_baud = d.max_isp_baud;
    out.copy_block_size = d.copy_block_size;
    out.ram_chunk_size = d.ram_chunk_size;
    out.flags = (d.has_eeprom ? KR_PART_HAS_EEPROM : 0) | (d.has_faim ? KR_PART_HAS_FAIM : 0) |
                (d.has_crc ? KR_PART_HAS_CRC : 0) |
                (d.checksum_if_blank ? KR_PART_CHECKSUM_IF_BLANK : 0);
    if (facts != nullptr && size > 0)
        std::memcpy(facts, &out, std::min(static_cast<size_t>(size), sizeof out));
    return report_success();
}
KR_EXPORT_ALIAS(kr_parts_describe)

extern "C" kr_status_record* kr_parts_sectors(int device_id, int bank, uint32_t* sectors,
                                              int capacity) {
    using namespace korrin;
    const device_record* record = find_device(static_cast<uint32_t>(device_id));
    if (record == nullptr || bank < 0 || bank >= count_banks_of(*record))
        return report_error(error_invalid_value, device_not_found);
    capacity = capacity_of(sectors, capacity);
    const bank_descriptor& b = record->banks[bank];
    int count = 0;
    for (const sector_row* row = sector_layout(b.layout); row != nullptr && row->end != 0; ++row) {
        if (row->start < b.start || row->start > b.end)
            continue;
        if (count < capacity) {
            sectors[2 * count] = row->start;
            sectors[2 * count + 1] = row->end;
        }
        ++count;
    }
    put_result_u32(0, static_cast<uint32_t>(count));
    put_result_u32(4, b.start);
    put_result_u32(8, b.end);
    put_result_u32(12, b.checksum_offset);
    put_result_u32(16, b.read_skip_words);
    return report_success();
}
KR_EXPORT_ALIAS(kr_parts_sectors)
