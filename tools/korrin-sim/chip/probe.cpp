// The chip as the USB probe reaches it: the SWD configuration the probe must have before it
// serves any command, and "Q", a word written over the debug port.
#include "commands.h"

#include <cstdio>

namespace sim {
namespace {

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

bool word_in_ram(const chip& c, uint32_t address) {
    return address % 4 == 0 && span_in(c.mem, region_kind::ram, address, 4) != nullptr;
}

// The IAP entry is a Thumb address; the probe may give it with or without bit 0. Parts whose
// boot ROM publishes the entry through a pointer may give the pointer instead.
bool iap_fits(const family& f, const swd_configuration& config) {
    if (config.iap_entry != 0 && (config.iap_entry | 1u) == (f.iap_entry | 1u))
        return true;
    return f.iap_pointer != 0 && config.iap_entry == 0 && config.iap_entry_ptr == f.iap_pointer;
}

std::string check(const chip& c, const swd_configuration& config) {
    if (!iap_fits(*c.p->fam, config))
        return "IAP entry " + hex(config.iap_entry) + " (pointer " + hex(config.iap_entry_ptr) +
               ") is not the part's " + hex(c.p->fam->iap_entry);
    // The stack top is the address of the first word pushed, so that word must be RAM.
    if (!word_in_ram(c, config.stack_top))
        return "stack top " + hex(config.stack_top) + " is not a RAM word";
    const struct {
        const char* name;
        uint32_t address;
    } addresses[] = {{"RAM address a", config.ram_addr_a},
                     {"RAM address b", config.ram_addr_b},
                     {"RAM address c", config.ram_addr_c},
                     {"buffer address", config.buffer_addr}};
    for (const auto& a : addresses) {
        if (!word_in_ram(c, a.address))
            return std::string(a.name) + " " + hex(a.address) + " is not a RAM word";
    }
    return {};
}

std::string_view shown_at_0(view0 v) {
    switch (v) {
    case view0::boot_rom:
        return "boot_rom";
    case view0::ram:
        return "ram";
    case view0::flash:
        break;
    }
    return "flash";
}

} // namespace

bool probe_refuses(const chip& c) {
    return c.options.probe_link && !c.probe_configured;
}

bool chip_probe_configure(chip& c, const swd_configuration& config, std::string& reason) {
    reason = check(c, config);
    const bool accepted = reason.empty();
    if (accepted)
        c.probe_configured = true;
    emit(
        c, "swd_config",
        {flag_field("accepted", accepted), text_field("reason", reason),
         number_field("setting_a", config.setting_a), number_field("setting_b", config.setting_b),
         number_field("setting_c", config.setting_c), number_field("ram_addr_a", config.ram_addr_a),
         number_field("ram_addr_b", config.ram_addr_b),
         number_field("ram_addr_c", config.ram_addr_c), number_field("iap_entry", config.iap_entry),
         number_field("stack_top", config.stack_top), number_field("flash_ref", config.flash_ref),
         number_field("osc_khz", config.osc_khz),
         number_field("iap_entry_ptr", config.iap_entry_ptr), number_field("flag_a", config.flag_a),
         number_field("flag_b", config.flag_b), number_field("buffer_addr", config.buffer_addr)});
    return accepted;
}

// The debug port writes any word: the mapping register switches what address 0 shows, RAM
// takes the word, and other registers accept it without an effect the model shows.
void cmd_debug_write(chip& c, words args) {
    if (!c.options.probe_link)
        return reply_code(c, invalid_command);
    uint32_t v[2];
    if (!parse_numbers(args, 2, v))
        return reply_code(c, param_error);
    const uint32_t address = v[0], value = v[1];
    if (address % 4 != 0)
        return reply_code(c, addr_error);
    emit(c, "debug_write", {number_field("address", address), number_field("value", value)});
    const family& f = *c.p->fam;
    if (f.remap != remap_kind::none && address == f.remap_register) {
        c.mem.remap_value = value & 3;
        emit(c, "mapping",
             {number_field("value", c.mem.remap_value),
              text_field("shows", shown_at_0(address0_view(c.mem)))});
    } else if (uint8_t* word = span_in(c.mem, region_kind::ram, address, 4)) {
        for (int i = 0; i < 4; ++i)
            word[i] = static_cast<uint8_t>(value >> (8 * i));
    }
    reply_code(c, cmd_success);
}

} // namespace sim
