// The catalogue is expanded at compile time from the family table and the parts list, so the
// records are constant data and a part's values live in exactly one place.
#include "devices/catalogue.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "devices/device_families.h"
#include "devices/device_parts.h"

namespace korrin {
namespace {

using namespace device_data;

constexpr uint32_t kb = 1024;

constexpr bank_descriptor make_bank(const family_values& family, const part_entry& part,
                                    const bank_plan& plan) {
    bank_descriptor bank{};
    bank.start = plan.start;
    bank.end = plan.start + part.flash_kb * kb - 1;
    bank.layout = plan.layout;
    bank.checksum_offset = 0x1C;
    bank.crp_offset = 0x2FC;
    if (family.page_size != 0) {
        bank.page_count = part.page_count;
        bank.page_size = family.page_size;
        bank.read_skip_words = family.read_skip_words;
    }
    return bank;
}

constexpr void fill_swd(device_record& record, const family_values& family,
                        const part_entry& part) {
    const swd_values& swd = family.swd;
    if (swd.setting_c == 0) {
        return; // the probe does not serve this family
    }
    uint32_t ram_base = swd.ram_base != 0 ? swd.ram_base : record.ram_start;
    record.swd_setting_a = swd.setting_a;
    record.swd_setting_b = swd.setting_b;
    record.swd_setting_c = swd.setting_c;
    record.swd_ram_addr_a = ram_base + 0x08;
    record.swd_ram_addr_b = ram_base + 0x30;
    record.swd_ram_addr_c = ram_base + 0x20;
    record.swd_iap_entry = swd.iap_entry;
    record.swd_iap_entry_ptr = swd.iap_entry_ptr;
    if (part.swd_stack_top != 0) {
        record.swd_stack_top = part.swd_stack_top;
    } else if (swd.stack_top == stack_at_ram_end) {
        record.swd_stack_top = record.ram_end - 3;
    } else {
        record.swd_stack_top = swd.stack_top;
    }
    record.swd_flash_ref = swd.flash_ref;
    record.swd_flag_a = swd.flag_a;
    record.swd_flag_b = swd.flag_b;
    record.swd_buffer_addr = ram_base + 0x80;
}

constexpr device_record make_record(const part_entry& part) {
    const family_values& family = families[part.family - 1];
    device_record record{};
    record.device_id = part.device_id;
    record.name = part.name;
    record.bank_arg = family.bank_arg;

    if (family.bank_count == 0) {
        // No flash: the slot is empty, but it still names the family's layout and offsets.
        record.banks[0].layout = family.bank_a.layout;
        record.banks[0].checksum_offset = 0x1C;
        record.banks[0].crp_offset = 0x2FC;
    } else {
        record.banks[0] = make_bank(family, part, family.bank_a);
        if (family.bank_count == 2) {
            record.banks[1] = make_bank(family, part, family.bank_b);
        }
    }

    record.part_id_words = family.part_id_words;
    record.checksum_if_blank = family.checksum_if_blank;
    record.crlf_lines = family.crlf_lines;
    record.binary_transfer = family.binary_transfer;
    record.resync_with_part_id = family.resync_with_part_id;
    record.has_crc = family.has_crc;
    record.serial_via_ram = family.serial_via_ram;
    record.copy_block_size = family.copy_block_size;
    record.largest_copy_size = std::max(family.largest_copy_size, family.copy_block_size);
    record.ram_chunk_size = family.ram_chunk_size;
    record.ram_start = family.ram_start;
    record.ram_end = family.ram_start + part.ram_kb * kb - 1;
    record.ram_isp_offset = family.ram_isp_offset;
    record.fast = family.fast;
    record.max_isp_baud = family_max_isp_baud[part.family - 1];
    record.bootrom_address =
        part.bootrom_address != 0 ? part.bootrom_address : family.bootrom_address;
    record.vector_map = family.vector_map;
    record.map_register = vector_map_register_of(family.vector_map);
    record.no_vector_map_on_probe = family.no_vector_map_on_probe;
    record.has_eeprom = family.has_eeprom;
    record.eeprom_bytes = part.eeprom_kb * kb;
    record.has_faim = family.has_faim;
    record.go_zero_sends_t = family.go_zero_sends_t;
    record.sector_erase_ms = family.erase.sector_ms;
    record.page_erase_ms = family.erase.page_ms;
    fill_swd(record, family, part);
    return record;
}

constexpr std::array<device_record, part_count + 1> make_catalogue() {
    std::array<device_record, part_count + 1> records{}; // the last one stays the closing record
    for (std::size_t i = 0; i < parts.size(); ++i) {
        records[i] = make_record(parts[i]);
    }
    return records;
}

constexpr bool families_in_order() {
    for (std::size_t i = 0; i < families.size(); ++i) {
        if (static_cast<std::size_t>(families[i].number) != i + 1) {
            return false;
        }
    }
    return true;
}

// A page count is given exactly where the family erases pages, flash only where it has banks and
// an EEPROM size exactly where it has EEPROM.
constexpr bool parts_fit_families() {
    for (const part_entry& part : parts) {
        const family_values& family = families[part.family - 1];
        if ((family.page_size != 0) != (part.page_count != 0) ||
            (family.bank_count != 0) != (part.flash_kb != 0) || part.ram_kb == 0 ||
            (family.has_eeprom != 0) != (part.eeprom_kb != 0)) {
            return false;
        }
    }
    return true;
}

static_assert(families_in_order());
static_assert(parts_fit_families());

constexpr std::array<device_record, part_count + 1> catalogue = make_catalogue();

} // namespace

const device_record* device_table() {
    return catalogue.data();
}

int device_table_size() {
    return part_count;
}

uint32_t work_buffer_address(const device_record& device) {
    return device.ram_start + device.ram_isp_offset;
}

const device_record* find_device(uint32_t device_id) {
    if (device_id == 0) {
        return nullptr; // 0 marks the closing record, not a part
    }
    for (const device_record* record = catalogue.data(); record->device_id != 0; ++record) {
        if (record->device_id == device_id) {
            return record;
        }
    }
    return nullptr;
}

const device_record& device_of(const target_choice& target) {
    int index = target.device_index;
    if (index < 0 || index >= part_count) {
        index = 0;
    }
    return catalogue[static_cast<std::size_t>(index)];
}

const bank_descriptor& bank_of(const target_choice& target) {
    int bank = target.bank_index;
    if (bank < 0 || bank >= max_banks) {
        bank = 0;
    }
    return device_of(target).banks[bank];
}

const sector_row* layout_of_bank(const target_choice& target) {
    return sector_layout(bank_of(target).layout);
}

int count_banks_of(const device_record& device) {
    for (int slot = 0; slot < max_banks; ++slot) {
        if (device.banks[slot].start == 0 && device.banks[slot].end == 0) {
            return slot;
        }
    }
    return max_banks;
}

int count_banks(const target_choice& target) {
    return count_banks_of(device_of(target));
}

uint32_t count_sectors(const target_choice& target) {
    const sector_row* layout = target.layout;
    const bank_descriptor& bank = bank_of(target);
    // A slot not in use has no flash, even where its layout has a row starting at address 0.
    if (layout == nullptr || (bank.start == 0 && bank.end == 0)) {
        return 0;
    }
    uint32_t count = 0;
    for (const sector_row* row = layout; row->end != 0; ++row) {
        if (row->start >= bank.start && row->start <= bank.end) {
            ++count;
        }
    }
    return count;
}

int bank_arg_needed(const target_choice& target) {
    return device_of(target).bank_arg != 0 ? 1 : 0;
}

} // namespace korrin
