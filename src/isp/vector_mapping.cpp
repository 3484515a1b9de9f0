// What the target shows at address 0. While the bootloader runs, many parts show the boot ROM's
// vectors there; reads of the first 512 bytes and blank checks of sector 0 must see the user's
// flash, so the mapping register is switched around them and switched back afterwards.
#include "isp/vector_mapping.h"
#include "frame/session.h"

#include <cstring>

#include "devices/catalogue.h"
#include "isp/execution.h"
#include "isp/memory_transfer.h"
#include "isp/sector_commands.h"
#include "log/log.h"
#include "transport/transport.h"

namespace korrin {

namespace {

constexpr uint32_t mapped_read_limit = 512;

enum class routine_kind { word_store, byte_store, none_on_serial };

struct mapping_family {
    vector_map_kind kind;
    routine_kind routine;
    const char* unmap_line;
    const char* map_back_line;
};

constexpr mapping_family mapping_families[] = {
    {vector_map_kind::lpc17xx, routine_kind::word_store, "Unmapping bootloader vectors (LPC17xx)",
     "Mapping bootloader vectors back (LPC17xx)"},
    {vector_map_kind::lpc13xx, routine_kind::word_store, "Unmapping bootloader vectors (LPC13xx)",
     "Mapping bootloader vectors back (LPC13xx)"},
    {vector_map_kind::lpc15xx, routine_kind::word_store, "Unmapping bootloader vectors (LPC15xx)",
     "Mapping bootloader vectors back (LPC15xx)"},
    {vector_map_kind::lpc11xx, routine_kind::byte_store, "Unmapping bootloader vectors (LPC11xx)",
     "Mapping bootloader vectors back (LPC11xx)"},
    // The LPC8xx UART bootloader leaves flash at address 0; only the probe can switch it.
    {vector_map_kind::probe_only, routine_kind::none_on_serial,
     "Unmapping bootloader vectors (LPC11xx)", "Mapping bootloader vectors back (LPC11xx)"},
};

const mapping_family* family_of(vector_map_kind kind) {
    for (const mapping_family& family : mapping_families) {
        if (family.kind == kind)
            return &family;
    }
    return nullptr;
}

template <size_t n> int run_routine(session& s, const std::array<uint8_t, n>& routine) {
    const device_record& device = device_of(s.target);
    uint32_t work = work_buffer_address(device);
    int written = write_memory(s, work, routine.data(), routine.size(), 0);
    if (written != 1)
        return written;
    return run_at(s, work, 1);
}

} // namespace

int map_vectors(session& s, int user_flash) {
    const device_record& device = device_of(s.target);
    const mapping_family* family = family_of(device.vector_map);
    if (family == nullptr)
        return 1;
    log_line(log_message, user_flash == 1 ? family->unmap_line : family->map_back_line);
    const uint32_t reg = device.map_register.address;
    const uint8_t value = user_flash == 1 ? device.map_register.user_flash_value : 0;
    if (probe_selected(s.link))
        return poke_word(s, reg, value);
    switch (family->routine) {
    case routine_kind::word_store:
        return run_routine(s, word_store_routine(reg, value));
    case routine_kind::byte_store:
        return run_routine(s, byte_store_routine(reg, value));
    case routine_kind::none_on_serial:
        break;
    }
    log_line(log_message, "UART bootloader doesn't support changing mapping - ignoring");
    return 1;
}

bool mapping_condition(session& s) {
    const device_record& device = device_of(s.target);
    if (device.vector_map == vector_map_kind::none)
        return false;
    return !(probe_selected(s.link) && device.no_vector_map_on_probe != 0);
}

int read_memory_mapped(session& s, uint32_t first, uint32_t last, uint8_t* out) {
    if (first >= mapped_read_limit || !mapping_condition(s))
        return read_memory(s, first, last, out);
    int mapped = map_vectors(s, 1);
    if (mapped != 1) {
        log_line(log_message, "Failed to map bootrom vectors");
        return mapped;
    }
    int result = read_memory(s, first, last, out);
    int restored = map_vectors(s, 0);
    if (result == 1 && restored != 1)
        return restored;
    return result;
}

int blank_check_sector_mapped(session& s, unsigned start, int sector, uint8_t out[3]) {
    if (sector != 0 || !mapping_condition(s))
        return blank_check_sector(s, start, sector, out);
    std::memset(out, 0, 3);
    int mapped = map_vectors(s, 1);
    if (mapped != 1)
        return mapped;
    int result = blank_check_sector(s, start, sector, out);
    int restored = map_vectors(s, 0);
    if ((result == 2 || result == 3) && restored != 1)
        return restored;
    return result;
}

} // namespace korrin
