// Reset, the pins, code read protection and which program starts.
#include "chip_state.h"

namespace sim {
namespace {

std::string_view state_name(mode m) {
    switch (m) {
    case mode::reset:
        return "reset";
    case mode::application:
        return "application";
    case mode::hung:
        return "hung";
    case mode::silent:
        return "silent";
    case mode::ram_code:
        return "ram_code";
    default:
        return "bootloader";
    }
}

// What a reset or a new start of the bootloader forgets.
void clear_session(chip& c) {
    c.unlocked = false;
    for (auto& bank : c.prepared)
        bank.assign(bank.size(), false);
    set_echo(c, true);
    c.line.clear();
    c.line_pending = false;
    c.xfer = {};
    c.faim_bytes.clear();
    c.app_tail.clear();
    forget_stall(c);
    const uint32_t isp_map =
        c.options.isp_map >= 0 ? static_cast<uint32_t>(c.options.isp_map) & 3 : c.p->fam->isp_map;
    if (c.p->fam->remap != remap_kind::none && c.mem.remap_value != isp_map) {
        c.mem.remap_value = isp_map;
        emit(c, "mapping",
             {number_field("value", isp_map),
              text_field("shows", address0_view(c.mem) == view0::boot_rom ? "boot_rom"
                                  : address0_view(c.mem) == view0::ram    ? "ram"
                                                                          : "flash")});
    }
    set_baud(c, 0);
}

// RST went high: the boot code reads the CRP word, samples the ISP pin unless told not to,
// and starts the user's code when it is valid.
void boot(chip& c, std::string_view reason, bool first_start) {
    clear_session(c);
    c.mem.boot_bank = c.next_boot_bank;
    c.crp = read_crp(c.mem);
    bool code = valid_user_code(c.mem);
    bool pin_sampled = c.crp != crp_level::crp3 && c.crp != crp_level::no_isp;
    if ((pin_sampled && c.isp_low) || (!code && c.crp != crp_level::crp3)) {
        enter_bootloader(c, reason);
        if (first_start && c.options.synced)
            c.state = mode::command;
        return;
    }
    if (code) {
        int b = c.mem.boot_bank;
        start_application(c, flash_word(c.mem, b, 4), flash_word(c.mem, b, 0));
        return;
    }
    set_mode(c, mode::silent, "crp3");
}

} // namespace

bool is_bootloader(mode m) {
    return state_name(m) == "bootloader";
}

void set_mode(chip& c, mode m, std::string_view reason) {
    std::string_view before = state_name(c.state);
    c.state = m;
    if (state_name(m) != before || m == mode::autobaud) {
        if (reason.empty())
            emit(c, "state", {text_field("state", state_name(m))});
        else
            emit(c, "state", {text_field("state", state_name(m)), text_field("reason", reason)});
    }
}

crp_level read_crp(const memory& m) {
    if (m.p->banks == 0)
        return crp_level::none;
    switch (flash_word(m, m.boot_bank, crp_offset)) {
    case 0x12345678:
        return crp_level::crp1;
    case 0x87654321:
        return crp_level::crp2;
    case 0x43218765:
        return crp_level::crp3;
    case 0x4E697370:
        return crp_level::no_isp;
    default:
        return crp_level::none;
    }
}

void enter_bootloader(chip& c, std::string_view reason) {
    clear_session(c);
    clocks_reset(c);
    set_mode(c, mode::autobaud, reason);
}

void power_on(chip& c, std::string_view reason) {
    c.state = mode::reset;
    if (c.rst_low)
        return;
    boot(c, reason, true);
}

void hold_reset(chip& c) {
    clear_session(c);
    set_mode(c, mode::reset, "rst_low");
}

void system_reset(chip& c) {
    boot(c, "sysresetreq", false);
}

void release_reset(chip& c) {
    boot(c, c.isp_low ? "rst_released_isp_low" : "rst_released", false);
}

} // namespace sim
