#include "memory.h"

namespace sim {
namespace {

constexpr uint16_t thumb_bx_lr = 0x4770;
constexpr uint32_t uid_page_size = 1024;

void put_word(std::vector<uint8_t>& bytes, uint32_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

void put_half(std::vector<uint8_t>& bytes, uint32_t offset, uint16_t value) {
    bytes[offset] = static_cast<uint8_t>(value);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// Fixed stand-in bytes for ROM code, different per part.
void fill_pattern(std::span<uint8_t> bytes, uint32_t seed) {
    uint32_t x = seed | 1;
    for (uint8_t& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x >> 11);
    }
}

std::vector<uint8_t> make_rom(const part& p) {
    const family& f = *p.fam;
    std::vector<uint8_t> rom(f.rom_size);
    fill_pattern(rom, p.id ^ 0x5EED1234u);
    // The boot ROM's vector table: the stack at the top of RAM, handlers inside the ROM. This
    // is what R and I see below address 512 while the boot ROM is mapped there.
    put_word(rom, 0, p.ram_base + p.ram_size - 32);
    for (uint32_t v = 1; v < 8; ++v)
        put_word(rom, 4 * v, f.rom_base + 0x200 + 8 * v + 1);
    put_half(rom, (f.iap_entry & ~1u) - f.rom_base, thumb_bx_lr);
    put_half(rom, (return_address(p) & ~1u) - f.rom_base, thumb_bx_lr);
    if (f.iap_pointer)
        put_word(rom, f.iap_pointer - f.rom_base, f.iap_entry);
    return rom;
}

bool in_range(uint32_t address, uint32_t count, uint32_t base, uint32_t size) {
    return address >= base && address - base <= size && count <= size - (address - base);
}

bool bus_byte(const memory& m, uint32_t address, uint8_t& out) {
    const part& p = *m.p;
    if (p.fam->remap != remap_kind::none && address < mapped_bytes) {
        switch (address0_view(m)) {
        case view0::boot_rom:
            out = m.rom[address];
            return true;
        case view0::ram:
            out = m.ram[address];
            return true;
        case view0::flash:
            break;
        }
    }
    if (p.fam->flash_shadow_at_0 && p.banks > 0 && address < bank_size(p)) {
        out = m.flash[m.boot_bank][address];
        return true;
    }
    const region* r = region_at(m, address);
    if (!r)
        return false;
    out = r->data[address - r->base];
    return true;
}

} // namespace

uint32_t return_address(const part& p) {
    return p.fam->rom_base + 0x1C1;
}

void init_memory(memory& m, const part& p, const std::array<uint32_t, 4>& serial) {
    m.p = &p;
    for (int b = 0; b < p.banks; ++b)
        m.flash[b].assign(bank_size(p), 0xFF);
    if (p.reserved_from)
        fill_pattern(std::span(m.flash[0]).subspan(p.reserved_from), p.id);
    m.ram.assign(p.ram_size, 0);
    m.rom = make_rom(p);
    m.eeprom.assign(p.eeprom_size, 0xFF);
    m.faim.assign(p.faim_words * 4, 0xFF);
    m.regions.clear();
    for (int b = 0; b < p.banks; ++b)
        m.regions.push_back(
            {p.bank_base[b], bank_size(p), m.flash[b].data(), region_kind::flash, b});
    m.regions.push_back({p.ram_base, p.ram_size, m.ram.data(), region_kind::ram, 0});
    m.regions.push_back({p.fam->rom_base, p.fam->rom_size, m.rom.data(), region_kind::rom, 0});
    if (p.fam->uid_address) {
        uint32_t page = p.fam->uid_address & ~(uid_page_size - 1);
        m.uid_page.assign(uid_page_size, 0);
        for (int i = 0; i < 4; ++i)
            put_word(m.uid_page, p.fam->uid_address - page + 4 * i, serial[i]);
        m.regions.push_back({page, uid_page_size, m.uid_page.data(), region_kind::uid, 0});
    }
}

view0 address0_view(const memory& m) {
    switch (m.p->fam->remap) {
    case remap_kind::none:
        return view0::flash;
    case remap_kind::lpc17xx:
        return (m.remap_value & 1) ? view0::flash : view0::boot_rom;
    case remap_kind::lpc11xx:
        switch (m.remap_value & 3) {
        case 0:
            return view0::boot_rom;
        case 1:
            return view0::ram;
        default:
            return view0::flash;
        }
    }
    return view0::flash;
}

uint32_t remap_value_for(const part& p, view0 v) {
    if (v == view0::boot_rom)
        return 0;
    if (p.fam->remap == remap_kind::lpc17xx)
        return 1;
    return v == view0::ram ? 1 : 2;
}

const region* region_at(const memory& m, uint32_t address) {
    for (const region& r : m.regions)
        if (address >= r.base && address - r.base < r.size)
            return &r;
    return nullptr;
}

const uint8_t* span_in(const memory& m, region_kind kind, uint32_t address, uint32_t count) {
    for (const region& r : m.regions)
        if (r.kind == kind && in_range(address, count, r.base, r.size))
            return r.data + (address - r.base);
    return nullptr;
}

uint8_t* span_in(memory& m, region_kind kind, uint32_t address, uint32_t count) {
    return const_cast<uint8_t*>(span_in(static_cast<const memory&>(m), kind, address, count));
}

int flash_bank_of(const memory& m, uint32_t address, uint32_t count, uint32_t& offset) {
    for (const region& r : m.regions)
        if (r.kind == region_kind::flash && in_range(address, count, r.base, r.size)) {
            offset = address - r.base;
            return r.bank;
        }
    return -1;
}

bool bus_mapped(const memory& m, uint32_t address, uint32_t count) {
    if (count != 0 && address + (count - 1) < address)
        return false;
    uint8_t b;
    for (uint32_t i = 0; i < count; ++i)
        if (!bus_byte(m, address + i, b))
            return false;
    return true;
}

bool bus_read(const memory& m, uint32_t address, std::span<uint8_t> out) {
    for (size_t i = 0; i < out.size(); ++i)
        if (!bus_byte(m, address + static_cast<uint32_t>(i), out[i]))
            return false;
    return true;
}

uint32_t bus_word(const memory& m, uint32_t address) {
    std::array<uint8_t, 4> b{};
    bus_read(m, address, b);
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}

void churn(memory& m) {
    // A counter and a stack-like word in the bootloader's RAM: a read that covers them never
    // sees the same bytes twice.
    ++m.churn_count;
    put_word(m.ram, 0x20, m.churn_count);
    put_word(m.ram, 0x24, m.churn_count * 2654435761u);
}

bool touches_reserved(const part& p, uint32_t offset, uint32_t count) {
    return p.reserved_from != 0 && offset + count > p.reserved_from;
}

uint32_t flash_word(const memory& m, int bank, uint32_t offset) {
    const auto& f = m.flash[bank];
    return f[offset] | f[offset + 1] << 8 | f[offset + 2] << 16 |
           static_cast<uint32_t>(f[offset + 3]) << 24;
}

bool valid_user_code(const memory& m) {
    if (m.p->banks == 0)
        return false;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 8; ++i)
        sum += flash_word(m, m.boot_bank, 4 * i);
    return sum == 0;
}

void fill_window(const memory& m, std::span<uint8_t> window) {
    for (size_t i = 0; i < window.size(); ++i)
        if (!bus_byte(m, static_cast<uint32_t>(i), window[i]))
            window[i] = 0xFF;
}

} // namespace sim
