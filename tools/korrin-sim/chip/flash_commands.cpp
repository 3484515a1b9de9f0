// P, C, E, X and I: preparing, programming, erasing and blank-checking flash, for the ISP
// commands and the IAP calls alike.
#include "commands.h"

#include <algorithm>

namespace sim {
namespace {

constexpr uint32_t sector_erase_us = 100000;
constexpr uint32_t page_erase_us = 20000;
constexpr uint32_t copy_us_per_unit = 1000;

struct sector_range {
    uint32_t first = 0;
    uint32_t last = 0;
    int bank = 0;
};

// "s e" and, on parts with two banks, the bank. False: the reply is PARAM_ERROR.
bool parse_range(const chip& c, words args, sector_range& r, int& code) {
    bool with_bank = c.p->fam->bank_arg;
    uint32_t v[3];
    if (!parse_numbers(args, with_bank ? 3 : 2, v)) {
        code = param_error;
        return false;
    }
    r.first = v[0];
    r.last = v[1];
    if (with_bank && c.p->banks > 0) {
        if (v[2] >= static_cast<uint32_t>(c.p->banks)) {
            code = param_error;
            return false;
        }
        r.bank = static_cast<int>(v[2]);
    }
    return true;
}

bool range_valid(const chip& c, const sector_range& r) {
    return r.last >= r.first && r.last < sector_count(*c.p);
}

uint32_t range_offset(const chip& c, uint32_t sector) {
    uint32_t offset = 0, size = 0;
    sector_span(*c.p, sector, offset, size);
    return offset;
}

uint32_t range_end(const chip& c, uint32_t sector) {
    uint32_t offset = 0, size = 0;
    sector_span(*c.p, sector, offset, size);
    return offset + size;
}

bool all_prepared(const chip& c, int bank, uint32_t first, uint32_t last) {
    for (uint32_t s = first; s <= last; ++s)
        if (!c.prepared[bank][s])
            return false;
    return true;
}

void clear_prepared(chip& c) {
    for (auto& bank : c.prepared)
        std::fill(bank.begin(), bank.end(), false);
}

bool whole_bank(const chip& c, const sector_range& r) {
    return r.first == 0 && r.last + 1 == sector_count(*c.p);
}

// CRP2 only erases everything at once; CRP1 keeps sector 0 unless everything goes.
bool erase_refused(const chip& c, const sector_range& r) {
    if (c.crp == crp_level::crp2)
        return !whole_bank(c, r);
    if (c.crp == crp_level::crp1)
        return r.first == 0 && !whole_bank(c, r);
    return false;
}

} // namespace

int flash_prepare(chip& c, uint32_t first, uint32_t last, int bank) {
    if (!range_valid(c, {first, last, bank}))
        return invalid_sector;
    for (uint32_t s = first; s <= last; ++s)
        c.prepared[bank][s] = true;
    return cmd_success;
}

int flash_erase(chip& c, uint32_t first, uint32_t last, int bank, bool from_isp) {
    sector_range r{first, last, bank};
    if (from_isp && !c.unlocked)
        return cmd_locked;
    if (!range_valid(c, r))
        return invalid_sector;
    uint32_t begin = range_offset(c, r.first), end = range_end(c, r.last);
    if (touches_reserved(*c.p, begin, end - begin))
        return invalid_sector;
    if (from_isp && erase_refused(c, r))
        return crp_enabled;
    if (!all_prepared(c, r.bank, r.first, r.last))
        return sector_not_prepared;
    auto& flash = c.mem.flash[r.bank];
    std::fill(flash.begin() + begin, flash.begin() + end, 0xFF);
    clear_prepared(c);
    hold(c, sector_erase_us * (r.last - r.first + 1));
    return cmd_success;
}

int flash_erase_pages(chip& c, uint32_t first, uint32_t last, bool from_isp) {
    uint32_t page_size = c.p->page_size;
    if (page_size == 0)
        return invalid_command;
    if (from_isp && !c.unlocked)
        return cmd_locked;
    uint32_t pages = bank_size(*c.p) / page_size;
    if (last < first || last >= pages)
        return invalid_sector;
    uint32_t begin = first * page_size, end = (last + 1) * page_size;
    if (touches_reserved(*c.p, begin, end - begin))
        return param_error;
    uint32_t first_sector = sector_of(*c.p, begin), last_sector = sector_of(*c.p, end - 1);
    if (from_isp && (c.crp == crp_level::crp2 || (c.crp == crp_level::crp1 && first_sector == 0)))
        return crp_enabled;
    if (!all_prepared(c, 0, first_sector, last_sector))
        return sector_not_prepared;
    std::fill(c.mem.flash[0].begin() + begin, c.mem.flash[0].begin() + end, 0xFF);
    clear_prepared(c);
    hold(c, page_erase_us * (last - first + 1));
    return cmd_success;
}

int flash_copy(chip& c, uint32_t dst, uint32_t src, uint32_t count, bool from_isp) {
    if (from_isp && !c.unlocked)
        return cmd_locked;
    const family& f = *c.p->fam;
    if (dst % f.copy_align != 0)
        return dst_addr_error;
    if (src % 4 != 0)
        return src_addr_error;
    if (std::find(f.copy_sizes.begin(), f.copy_sizes.end(), count) == f.copy_sizes.end())
        return count_error;
    uint32_t offset = 0;
    int bank = flash_bank_of(c.mem, dst, count, offset);
    if (bank < 0)
        return dst_addr_not_mapped;
    const uint8_t* data = span_in(c.mem, region_kind::ram, src, count);
    if (!data)
        return src_addr_not_mapped;
    if (touches_reserved(*c.p, offset, count))
        return dst_addr_error;
    uint32_t first = sector_of(*c.p, offset), last = sector_of(*c.p, offset + count - 1);
    if (from_isp && (c.crp == crp_level::crp2 || (c.crp == crp_level::crp1 && first == 0)))
        return crp_enabled;
    if (!all_prepared(c, bank, first, last))
        return sector_not_prepared;
    // Programming only clears bits, as flash that was not erased first shows.
    uint8_t* flash = c.mem.flash[bank].data() + offset;
    for (uint32_t i = 0; i < count; ++i)
        flash[i] &= data[i];
    clear_prepared(c);
    // One unit of programming time per copy boundary: 256 bytes, 64 on LPC8xx.
    hold(c, copy_us_per_unit * (count / f.copy_align));
    return cmd_success;
}

int flash_blank_check(chip& c, uint32_t first, uint32_t last, int bank, bool from_isp,
                      uint32_t& offset, uint32_t& word) {
    sector_range r{first, last, bank};
    if (from_isp && crp_active(c))
        return crp_enabled;
    if (!range_valid(c, r))
        return invalid_sector;
    uint32_t base = c.p->bank_base[r.bank];
    uint32_t begin = range_offset(c, r.first), end = range_end(c, r.last);
    for (uint32_t off = begin; off < end; off += 4) {
        word = bus_word(c.mem, base + off);
        if (word != 0xFFFFFFFF) {
            offset = off - begin;
            return sector_not_blank;
        }
    }
    return cmd_success;
}

void cmd_prepare(chip& c, words args) {
    sector_range r;
    int code = 0;
    if (!parse_range(c, args, r, code))
        return reply_code(c, code);
    reply_code(c, flash_prepare(c, r.first, r.last, r.bank));
}

void cmd_erase(chip& c, words args) {
    sector_range r;
    int code = 0;
    if (!parse_range(c, args, r, code))
        return reply_code(c, code);
    reply_code(c, flash_erase(c, r.first, r.last, r.bank, true));
}

void cmd_erase_pages(chip& c, words args) {
    if (c.p->page_size == 0)
        return reply_code(c, invalid_command);
    uint32_t v[2];
    if (!parse_numbers(args, 2, v))
        return reply_code(c, param_error);
    reply_code(c, flash_erase_pages(c, v[0], v[1], true));
}

void cmd_copy(chip& c, words args) {
    uint32_t v[4];
    if (!parse_numbers(args, 3, v))
        return reply_code(c, param_error);
    if (args.size() > 3 && c.p->fam->bank_arg &&
        (!parse_number(args[3], v[3]) || v[3] >= static_cast<uint32_t>(c.p->banks)))
        return reply_code(c, param_error);
    reply_code(c, flash_copy(c, v[0], v[1], v[2], true));
}

void cmd_blank_check(chip& c, words args) {
    sector_range r;
    int code = 0;
    if (!parse_range(c, args, r, code))
        return reply_code(c, code);
    uint32_t offset = 0, word = 0;
    code = flash_blank_check(c, r.first, r.last, r.bank, true, offset, word);
    reply_code(c, code);
    if (code == sector_not_blank) {
        reply(c, std::to_string(offset));
        reply(c, std::to_string(word));
    }
}

} // namespace sim
