// W, R, M, S, G, T and O: moving, comparing and checking memory, and starting code.
#include "codec.h"
#include "commands.h"

namespace sim {
namespace {

bool in_flash_view(const chip& c, uint32_t address) {
    uint32_t offset;
    if (flash_bank_of(c.mem, address, 1, offset) >= 0)
        return true;
    // The boot bank shows at 0 on parts with a shadow; address 0 is flash's own elsewhere.
    return c.p->banks > 0 && address < bank_size(*c.p) &&
           (c.p->fam->flash_shadow_at_0 || c.p->bank_base[0] == 0);
}

bool covers_first_flash_word(const chip& c, uint32_t address, uint32_t count) {
    if (!c.p->fam->read_guard_first_word || c.p->banks == 0 || count == 0)
        return false;
    uint32_t first = c.p->bank_base[0];
    return address < first + 4 && address + count > first;
}

uint32_t bootloader_stack(const chip& c) {
    return c.p->ram_base + c.p->ram_size - 32;
}

} // namespace

void cmd_write(chip& c, words args) {
    uint32_t v[2];
    if (!parse_numbers(args, 2, v))
        return reply_code(c, param_error);
    uint32_t address = v[0], count = v[1];
    if (address % 4 != 0)
        return reply_code(c, addr_error);
    if (count % 4 != 0)
        return reply_code(c, count_error);
    if (!span_in(c.mem, region_kind::ram, address, count))
        return reply_code(c, addr_not_mapped);
    if (c.crp == crp_level::crp2 ||
        (c.crp == crp_level::crp1 && address < c.p->ram_base + c.p->fam->crp1_write_floor))
        return reply_code(c, crp_enabled);
    reply_code(c, cmd_success);
    begin_write(c, address, count);
}

void cmd_read(chip& c, words args) {
    uint32_t v[2];
    if (!parse_numbers(args, 2, v))
        return reply_code(c, param_error);
    if (crp_active(c))
        return reply_code(c, crp_enabled);
    uint32_t address = v[0], count = v[1];
    if (address % 4 != 0 || covers_first_flash_word(c, address, count))
        return reply_code(c, addr_error);
    if (count % 4 != 0)
        return reply_code(c, count_error);
    if (!bus_mapped(c.mem, address, count))
        return reply_code(c, addr_not_mapped);
    reply_code(c, cmd_success);
    begin_read(c, address, count);
}

int memory_compare(chip& c, uint32_t a, uint32_t b, uint32_t count, bool from_isp,
                   uint32_t& offset) {
    // The ISP command names which address is wrong; the IAP call has one code for both.
    if (from_isp && crp_active(c))
        return crp_enabled;
    if (a % 4 != 0)
        return from_isp ? src_addr_error : addr_error;
    if (b % 4 != 0)
        return from_isp ? dst_addr_error : addr_error;
    if (count % 4 != 0)
        return count_error;
    if (!bus_mapped(c.mem, a, count))
        return from_isp ? src_addr_not_mapped : addr_not_mapped;
    if (!bus_mapped(c.mem, b, count))
        return from_isp ? dst_addr_not_mapped : addr_not_mapped;
    for (uint32_t off = 0; off < count; off += 4)
        if (bus_word(c.mem, a + off) != bus_word(c.mem, b + off)) {
            offset = off;
            return compare_error;
        }
    return cmd_success;
}

void cmd_compare(chip& c, words args) {
    uint32_t v[3];
    if (!parse_numbers(args, 3, v))
        return reply_code(c, param_error);
    uint32_t offset = 0;
    int code = memory_compare(c, v[0], v[1], v[2], true, offset);
    reply_code(c, code);
    if (code == compare_error)
        reply(c, std::to_string(offset));
}

void cmd_crc_or_bank(chip& c, words args) {
    const family& f = *c.p->fam;
    if (f.set_boot_bank) {
        uint32_t bank;
        if (!parse_numbers(args, 1, &bank) || bank >= static_cast<uint32_t>(c.p->banks))
            return reply_code(c, param_error);
        c.next_boot_bank = static_cast<int>(bank);
        return reply_code(c, cmd_success);
    }
    if (!f.crc_command)
        return reply_code(c, invalid_command);
    uint32_t v[2];
    if (!parse_numbers(args, 2, v))
        return reply_code(c, param_error);
    if (crp_active(c))
        return reply_code(c, crp_enabled);
    uint32_t address = v[0], count = v[1];
    if (address % 4 != 0)
        return reply_code(c, addr_error);
    if (count % 4 != 0)
        return reply_code(c, count_error);
    if (!bus_mapped(c.mem, address, count))
        return reply_code(c, addr_not_mapped);
    std::vector<uint8_t> bytes(count);
    bus_read(c.mem, address, bytes);
    reply_code(c, cmd_success);
    reply(c, std::to_string(crc32(bytes)));
}

void cmd_go(chip& c, words args) {
    uint32_t address;
    if (args.size() < 2 || !parse_number(args[0], address))
        return reply_code(c, param_error);
    if (args.size() > 2 && c.p->fam->bank_arg) {
        uint32_t bank;
        if (!parse_number(args[2], bank) || bank >= static_cast<uint32_t>(c.p->banks))
            return reply_code(c, param_error);
    }
    if (!c.unlocked)
        return reply_code(c, cmd_locked);
    if (crp_active(c))
        return reply_code(c, crp_enabled);
    // Cortex-M cores have no ARM mode.
    if (args[1] != "T")
        return reply_code(c, param_error);
    if (address % 4 != 0)
        return reply_code(c, addr_error);
    bool ram = span_in(c.mem, region_kind::ram, address, 2) != nullptr;
    if (!ram && !in_flash_view(c, address))
        return reply_code(c, addr_not_mapped);
    reply_code(c, cmd_success);
    if (ram)
        run_routine(c, address);
    else
        start_application(c, address, bootloader_stack(c));
}

void cmd_start_t(chip& c, words) {
    if (!c.p->fam->t_starts_app)
        return reply_code(c, invalid_command);
    if (!c.unlocked)
        return reply_code(c, cmd_locked);
    reply_code(c, cmd_success);
    // The image lives in external flash, which is not simulated: no vector is known.
    start_application(c, 0, 0);
}

void cmd_faim(chip& c, words args) {
    if (c.p->faim_words == 0)
        return reply_code(c, invalid_command);
    uint32_t v[2];
    if (!parse_numbers(args, 2, v) || v[0] > 1 || v[1] >= c.p->faim_words)
        return reply_code(c, param_error);
    reply_code(c, cmd_success);
    if (v[0] == 0) {
        auto first = c.mem.faim.begin() + 4 * v[1];
        return send(c, std::string(first, first + 4));
    }
    c.faim_word = v[1];
    c.faim_bytes.clear();
    c.state = mode::faim_write;
}

} // namespace sim
