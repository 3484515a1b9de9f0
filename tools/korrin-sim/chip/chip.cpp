// The chip's entry points: creation, bytes from the host, pins.
#include "chip_state.h"

#include <algorithm>
#include <cstdlib>

namespace sim {
namespace {

void destroy(chip* c) {
    delete c;
}

// Beyond 3 % the UART samples the wrong bits: the byte arrives, but not as sent.
bool rates_differ(uint32_t host, uint32_t target) {
    uint64_t diff = host > target ? host - target : target - host;
    return diff * 100 > static_cast<uint64_t>(target) * 3;
}

uint8_t garbled(uint8_t byte) {
    return static_cast<uint8_t>((byte ^ 0x55) | 0x80);
}

uint32_t crp_word(int level) {
    switch (level) {
    case 1:
        return 0x12345678;
    case 2:
        return 0x87654321;
    case 3:
        return 0x43218765;
    default:
        return 0xFFFFFFFF;
    }
}

} // namespace

void apply_forced_crp(chip& c) {
    if (c.options.crp_level < 1 || c.options.crp_level > 3 || c.p->banks == 0)
        return;
    uint32_t word = crp_word(c.options.crp_level);
    auto& flash = c.mem.flash[c.mem.boot_bank];
    for (int i = 0; i < 4; ++i)
        flash[crp_offset + i] = static_cast<uint8_t>(word >> (8 * i));
}

std::unique_ptr<chip, void (*)(chip*)> make_chip(const chip_options& options, chip_io& io) {
    const part* p = find_part(options.part);
    if (!p)
        return {nullptr, destroy};
    auto* c = new chip;
    c->options = options;
    c->io = &io;
    c->p = p;
    c->serial = serial_number(*p);
    if (options.serial_number.size() == c->serial.size())
        std::copy(options.serial_number.begin(), options.serial_number.end(), c->serial.begin());
    init_memory(c->mem, *p, c->serial);
    for (int b = 0; b < p->banks; ++b)
        c->prepared[b].assign(sector_count(*p), false);
    c->resend_left = options.resend;
    c->flow_random.seed(static_cast<uint32_t>(options.seed ^ (options.seed >> 32)));
    apply_forced_crp(*c);
    power_on(*c, "power_on");
    return {c, destroy};
}

std::string_view part_names() {
    static const std::string names = [] {
        std::string all;
        for (const part& p : all_parts()) {
            if (!all.empty())
                all += ' ';
            all += p.name;
        }
        return all;
    }();
    return names;
}

void chip_receive(chip& c, uint8_t byte, uint32_t host_baud) {
    if (c.options.silent)
        return;
    const auto& garbled_in = c.options.garble_received_bytes;
    if (!garbled_in.empty() &&
        std::find(garbled_in.begin(), garbled_in.end(), ++c.bytes_received) != garbled_in.end())
        byte ^= 0x5A;
    switch (c.state) {
    case mode::reset:
    case mode::hung:
    case mode::silent:
        return;
    case mode::autobaud:
        if (byte == '?')
            answer_autobaud(c, host_baud);
        return;
    default:
        break;
    }
    if (c.state == mode::ram_code)
        ram_code_catch_up(c);
    if (c.baud == 0)
        set_baud(c, host_baud); // started in command mode: the first byte sets the rate
    else if (rates_differ(host_baud, c.baud))
        byte = garbled(byte);
    if (c.state == mode::ram_code && ram_code_receive(c, byte, host_baud))
        return;
    if (stall_receive(c, byte))
        return;
    if (c.line_pending) {
        if (byte == '\n') {
            receive_line_feed_after_cr(c);
            return;
        }
        finish_pending_line(c);
        if (stall_receive(c, byte))
            return;
        if (c.state == mode::autobaud && byte == '?') {
            answer_autobaud(c, host_baud);
            return;
        }
    }
    if (c.state == mode::application)
        application_receive(c, byte);
    else if (is_bootloader(c.state) && c.state != mode::autobaud)
        bootloader_receive(c, byte);
}

uint32_t chip_baud(const chip& c) {
    return c.baud;
}

uint64_t chip_bytes_sent(const chip& c) {
    return c.bytes_sent;
}

bool chip_wants_time(const chip& c) {
    return ram_code_wants_time(c);
}

void chip_run(chip& c) {
    ram_code_run(c);
}

void chip_idle(chip& c) {
    if (c.state == mode::ram_code)
        return ram_code_run(c);
    if (c.line_pending && is_bootloader(c.state))
        finish_pending_line(c);
}

void chip_set_pins(chip& c, bool rst_low, bool isp_low) {
    bool was_low = c.rst_low;
    c.rst_low = rst_low;
    c.isp_low = isp_low;
    if (rst_low && !was_low)
        hold_reset(c);
    else if (!rst_low && was_low)
        release_reset(c);
}

} // namespace sim
