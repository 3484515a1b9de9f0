#include "parts.h"

#include <cctype>

namespace sim {
namespace {

constexpr std::array<uint32_t, 4> copy_sizes_default{256, 512, 1024, 4096};
constexpr std::array<uint32_t, 5> copy_sizes_lpc8xx{64, 128, 256, 512, 1024};

// The rates of "B", as each family's Set Baud Rate table lists them (the README's rules table
// names the manual and table of every family).
constexpr std::array<uint32_t, 5> bauds_to_115200{9600, 19200, 38400, 57600, 115200};
constexpr std::array<uint32_t, 6> bauds_to_230400{9600, 19200, 38400, 57600, 115200, 230400};

// UM10360 (LPC176x/5x) ch. 32: B lists 230400 (Set Baud Rate table, as on LPC23xx/24xx,
// UM10237 Table 632); ISP RAM 0x10000118-0x100001FF and the top 32 bytes of RAM (§32.3.2.7);
// XON/XOFF flow control (§32.3.2.4).
// The UART each family's ISP uses (README "UART for code started by G" names the manual tables).
// Model clocks: LPC17xx/40xx run the ISP at CCLK 14.748 MHz (UM10360 §32.3, seen), taken as
// 14.7456 MHz. LPC17xx's UART0 runs from PCLK, CCLK/4 at reset (UM10360 Table 40, PCLKSEL0 7:6),
// which clocks.cpp models; LPC40xx keeps the UART at CCLK (model choice); the others run from the
// 12 MHz IRC with the UART clock divider at 1, except LPC81x, whose USART has no oversampling
// register: its fractional generator gives 11.0592 MHz.
// Interrupt numbers: UART0 5 (UM10360 Table 50), UART 21 on LPC11xx/LPC11U6x and 46 on LPC13xx
// (their CMSIS device headers), USART0 3 on LPC8xx (UM10800 Table 3).
constexpr uart_model uart_lpc17xx{uart_kind::uart16550, 0x4000C000, 14745600, 14745600, false, 5};
constexpr uart_model uart_lpc11xx{uart_kind::uart16550, 0x40008000, 12000000, 12000000, false, 21};
constexpr uart_model uart_lpc13xx{uart_kind::uart16550, 0x40008000, 12000000, 12000000, false, 46};
constexpr uart_model uart_lpc81x{uart_kind::usart8xx, 0x40064000, 11059200, 12000000, false, 3};
constexpr uart_model uart_lpc8xx{uart_kind::usart8xx, 0x40064000, 12000000, 12000000, true, 3};

constexpr family lpc17xx{
    .name = "LPC17xx",
    .core = core_kind::cortex_m3,
    .transfer = data_phase::uuencoded,
    .rom_base = 0x1FFF0000,
    .rom_size = 0x2000,
    .iap_entry = 0x1FFF1FF1,
    .iap_pointer = 0,
    .remap = remap_kind::lpc17xx,
    .remap_register = 0x400FC040,
    .boot_ram = 0x200,
    .crp1_write_floor = 0x200,
    .copy_align = 256,
    .copy_sizes = copy_sizes_default,
    .baud_rates = bauds_to_230400,
    .bank_arg = false,
    .set_boot_bank = false,
    .crc_command = false,
    .uid_command = true,
    .uid_address = 0,
    .read_guard_first_word = false,
    .t_starts_app = false,
    .flash_shadow_at_0 = false,
    .uart = uart_lpc17xx,
    .clocks = clock_tree::lpc17xx,
};

// UM10562 (LPC408x/407x): the LPC17xx bootloader on a Cortex-M4.
constexpr family lpc40xx = [] {
    family f = lpc17xx;
    f.name = "LPC40xx";
    f.core = core_kind::cortex_m4;
    // UM10562's clock tree (one PCLKSEL divider for every peripheral) is not modelled: fixed
    // model clocks.
    f.clocks = clock_tree::fixed;
    return f;
}();

// UM10375 (LPC13xx) ch. 21: B 9600 to 115200 only (Table 319).
constexpr family lpc13xx = [] {
    family f = lpc17xx;
    f.name = "LPC13xx";
    f.clocks = clock_tree::fixed;
    f.uart = uart_lpc13xx;
    f.rom_size = 0x4000;
    f.remap = remap_kind::lpc11xx;
    f.remap_register = 0x40048000;
    f.boot_ram = 0x300;
    f.crp1_write_floor = 0x300;
    f.baud_rates = bauds_to_115200;
    return f;
}();

// UM10398 (LPC111x/11Cxx) ch. 26: the LPC13xx bootloader on a Cortex-M0; B 9600 to 115200 as
// UM10462 Table 367 (LPC11Uxx) and UM10375 Table 319 list; XON/XOFF (§26.4.4).
constexpr family lpc11xx = [] {
    family f = lpc13xx;
    f.name = "LPC11xx";
    f.core = core_kind::cortex_m0;
    f.uart = uart_lpc11xx;
    return f;
}();

// UM10732 (LPC11U6x/E6x): as UM10462 (LPC11Uxx) Table 367, B 9600 to 115200.
constexpr family lpc11u6x = [] {
    family f = lpc11xx;
    f.name = "LPC11U6x";
    return f;
}();

// UM10736 (LPC15xx): binary data phases, S (CRC); B 9600 to 115200 (model choice, as the
// LPC11xx/13xx tables).
constexpr family lpc15xx = [] {
    family f = lpc13xx;
    f.name = "LPC15xx";
    f.uart = {};
    f.transfer = data_phase::binary;
    f.rom_base = 0x03000000;
    f.rom_size = 0x8000;
    f.iap_entry = 0x03000205;
    f.remap_register = 0x40074000;
    f.crc_command = true;
    return f;
}();

// UM10850 (LPC5410x): binary; no N (the serial number is read from memory); B 9600 to 115200
// (model choice).
constexpr family lpc5410x = [] {
    family f = lpc15xx;
    f.name = "LPC5410x";
    f.core = core_kind::cortex_m4;
    f.rom_size = 0x10000;
    f.remap = remap_kind::none;
    f.remap_register = 0;
    f.uid_command = false;
    f.uid_address = 0x01800100;
    f.read_guard_first_word = true;
    return f;
}();

// UM10912 (LPC546xx): binary data phases (§5.4.4); B 9600 to 115200 (model choice).
constexpr family lpc546xx = [] {
    family f = lpc5410x;
    f.name = "LPC546xx";
    f.uid_command = true;
    f.uid_address = 0;
    return f;
}();

constexpr family lpc54018 = [] {
    family f = lpc546xx;
    f.name = "LPC54018";
    f.read_guard_first_word = false;
    f.t_starts_app = true;
    return f;
}();

// UM10430 (LPC18xx) / UM10503 (LPC43xx) ch. 46: two banks; XON/XOFF (UM10503 §46.4.5.4);
// B up to 230400 as LPC17xx (model choice).
constexpr family lpc18xx = [] {
    family f = lpc17xx;
    f.name = "LPC18xx";
    f.clocks = clock_tree::fixed;
    f.uart = {};
    f.rom_base = 0x10400000;
    f.rom_size = 0x10000;
    f.iap_entry = 0x10401FF1;
    f.iap_pointer = 0x10400100;
    f.remap = remap_kind::none;
    f.remap_register = 0;
    f.boot_ram = 0x300;
    f.crp1_write_floor = 0x300;
    f.bank_arg = true;
    f.set_boot_bank = true;
    f.flash_shadow_at_0 = true;
    return f;
}();

// UM10601 (LPC81x): binary data phases, S (CRC); B 9600 to 115200 (model choice, as LPC11xx).
constexpr family lpc81x = [] {
    family f = lpc11xx;
    f.name = "LPC81x";
    f.core = core_kind::cortex_m0plus; // UM10601, UM10800, UM11029, UM11045: Cortex-M0+
    f.uart = uart_lpc81x;
    f.transfer = data_phase::binary;
    f.rom_size = 0x2000;
    // SYSMEMREMAP (0x40048000) as on LPC11xx: MAP 0 the boot loader, 1 user RAM, 2 user flash
    // (UM10800, UM10601: SYSCON). The boot block's vectors are active after reset (UM10800
    // §25.7.2.1); what the ROM leaves in the register while ISP runs is not stated: the model
    // shows the user's flash, as the bootloader's serial reads of address 0 have always been
    // taken to (only the probe switches it); --isp-map takes the other view.
    f.remap = remap_kind::lpc11xx;
    f.remap_register = 0x40048000;
    f.isp_map = 2;
    f.copy_align = 64;
    f.copy_sizes = copy_sizes_lpc8xx;
    f.crc_command = true;
    return f;
}();

// UM10800 (LPC82x): as LPC81x. "The stack of ISP commands is located at 0x1000 0270 ... and
// grows downwards" (UM10800 Rev. 1.2 §25.7.2.3).
constexpr family lpc82x = [] {
    family f = lpc81x;
    f.name = "LPC82x";
    f.uart = uart_lpc8xx;
    f.isp_stack = 0x10000270;
    return f;
}();

// UM11029 (LPC84x) ch. 5: binary (§5.4); W under CRP1 above 0x10000600 only (Table 16). The
// ISP stack's place is not found in UM11029: RAM top - 32 (model choice).
constexpr family lpc84x = [] {
    family f = lpc81x;
    f.isp_stack = 0;
    f.name = "LPC84x";
    f.uart = uart_lpc8xx;
    f.rom_base = 0x0F000000;
    f.rom_size = 0x4000;
    f.iap_entry = 0x0F001FF1;
    f.crp1_write_floor = 0x600;
    return f;
}();

// UM11045 (LPC80x): as LPC84x, W under CRP1 above 0x10000300.
constexpr family lpc80x = [] {
    family f = lpc84x;
    f.name = "LPC80x";
    f.crp1_write_floor = 0x300;
    return f;
}();

constexpr uint32_t kb = 1024;

constexpr part one_bank(std::string_view name, const family& fam, uint32_t id, uint8_t major,
                        uint8_t minor, sector_run first, sector_run second, uint32_t ram_base,
                        uint32_t ram_size) {
    return part{.name = name,
                .fam = &fam,
                .id = id,
                .id2 = 0,
                .two_word_id = false,
                .boot_major = major,
                .boot_minor = minor,
                .banks = 1,
                .bank_base = {0, 0},
                .layout = {first, second},
                .page_size = 0,
                .ram_base = ram_base,
                .ram_size = ram_size,
                .reserved_from = 0,
                .eeprom_size = 0,
                .faim_words = 0};
}

constexpr part with_eeprom(part p, uint32_t size) {
    p.eeprom_size = size;
    return p;
}

constexpr part with_pages(part p, uint32_t size) {
    p.page_size = size;
    return p;
}

constexpr part flashless(part p) {
    p.banks = 0;
    p.layout = {};
    return p;
}

constexpr uint32_t sram = 0x10000000;

constexpr std::array parts{
    // UM10360 part ID and sector tables. Boot code versions are model values except LPC546xx.
    one_bank("LPC1768", lpc17xx, 0x26013F37, 4, 1, {4 * kb, 16}, {32 * kb, 14}, sram, 32 * kb),
    // UM10360 part ID and sector tables
    one_bank("LPC1751", lpc17xx, 0x25001110, 4, 1, {4 * kb, 8}, {}, sram, 8 * kb),
    // UM10562 part ID and sector tables
    one_bank("LPC4088", lpc40xx, 0x481D3F47, 4, 1, {4 * kb, 16}, {32 * kb, 14}, sram, 64 * kb),
    // UM10375 part ID and sector tables
    one_bank("LPC1343", lpc13xx, 0x3D00002B, 5, 2, {4 * kb, 8}, {}, sram, 8 * kb),
    // UM10398 part ID and sector tables
    one_bank("LPC1114/302", lpc11xx, 0x2540102B, 7, 0, {4 * kb, 8}, {}, sram, 8 * kb),
    // UM10398 sector table; part ID: model
    one_bank("LPC1110", lpc11xx, 0x0A07102B, 7, 0, {4 * kb, 1}, {}, sram, 1 * kb),
    // UM10732 part ID and sector tables; EEPROM 4 KB
    with_eeprom(
        one_bank("LPC11U68", lpc11u6x, 0x00007C08, 7, 0, {4 * kb, 24}, {32 * kb, 5}, sram, 36 * kb),
        4 * kb),
    // model part: an LPC11xx with EEPROM
    with_eeprom(one_bank("MFA100", lpc11xx, 0x2980002B, 7, 0, {4 * kb, 8}, {}, sram, 8 * kb),
                4 * kb),
    // UM10736 part ID and sector tables
    with_eeprom(
        one_bank("LPC1549", lpc15xx, 0x00001549, 13, 1, {4 * kb, 64}, {}, 0x02000000, 16 * kb),
        4 * kb),
    // UM10850 sector table; part ID: model
    one_bank("LPC54102J512", lpc5410x, 0x00054102, 15, 0, {32 * kb, 16}, {}, 0x02000000, 64 * kb),
    // UM10912 part ID, sector and page tables
    with_pages(one_bank("LPC54608J512", lpc546xx, 0xFFF54608, 19, 1, {32 * kb, 16}, {}, 0x20000000,
                        136 * kb),
               256),
    // UM11060 (flashless, boots from SPIFI); part ID: model
    flashless(one_bank("LPC54018", lpc54018, 0x00054018, 19, 1, {}, {}, 0, 64 * kb)),
    // UM10430 part ID and sector tables (two banks)
    part{.name = "LPC1857",
         .fam = &lpc18xx,
         .id = 0xF001D830,
         .id2 = 0,
         .two_word_id = true,
         .boot_major = 11,
         .boot_minor = 2,
         .banks = 2,
         .bank_base = {0x1A000000, 0x1B000000},
         .layout = {sector_run{8 * kb, 8}, sector_run{64 * kb, 7}},
         .page_size = 0,
         .ram_base = sram,
         .ram_size = 32 * kb,
         .reserved_from = 0,
         .eeprom_size = 0,
         .faim_words = 0},
    // UM10430 (flashless); part ID: model
    part{.name = "LPC1850",
         .fam = &lpc18xx,
         .id = 0xF000D830,
         .id2 = 0xFF,
         .two_word_id = true,
         .boot_major = 11,
         .boot_minor = 2,
         .banks = 0,
         .bank_base = {0, 0},
         .layout = {},
         .page_size = 0,
         .ram_base = sram,
         .ram_size = 96 * kb,
         .reserved_from = 0,
         .eeprom_size = 0,
         .faim_words = 0},
    // UM10601 part ID and sector tables
    one_bank("LPC810M021FN8", lpc81x, 0x00008100, 13, 2, {1 * kb, 4}, {}, sram, 1 * kb),
    // UM10800 part ID and sector tables
    one_bank("LPC824M201JHI33", lpc82x, 0x00008241, 13, 4, {1 * kb, 32}, {}, sram, 8 * kb),
    // UM11029 part ID, sector and page tables; FAIM 8 words
    [] {
        part p = with_pages(
            one_bank("LPC845M301JBD48", lpc84x, 0x00008452, 13, 6, {1 * kb, 64}, {}, sram, 16 * kb),
            64);
        p.faim_words = 8;
        return p;
    }(),
    // UM11045 part ID, sector and page tables; top 512 B: model
    [] {
        part p = with_pages(
            one_bank("LPC802M001JDH20", lpc80x, 0x00008021, 13, 1, {1 * kb, 16}, {}, sram, 2 * kb),
            64);
        p.reserved_from = 0x3E00;
        return p;
    }(),
};

bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

const part* find_part(std::string_view name) {
    for (const part& p : parts)
        if (same_text(p.name, name))
            return &p;
    const part* found = nullptr;
    for (const part& p : parts) {
        if (name.empty() || !same_text(p.name.substr(0, name.size()), name))
            continue;
        if (found)
            return nullptr;
        found = &p;
    }
    return found;
}

std::span<const part> all_parts() {
    return parts;
}

uint32_t bank_size(const part& p) {
    return p.layout[0].size * p.layout[0].count + p.layout[1].size * p.layout[1].count;
}

uint32_t sector_count(const part& p) {
    return p.banks == 0 ? 0 : p.layout[0].count + p.layout[1].count;
}

bool sector_span(const part& p, uint32_t sector, uint32_t& offset, uint32_t& size) {
    if (sector >= sector_count(p))
        return false;
    if (sector < p.layout[0].count) {
        offset = sector * p.layout[0].size;
        size = p.layout[0].size;
    } else {
        offset =
            p.layout[0].count * p.layout[0].size + (sector - p.layout[0].count) * p.layout[1].size;
        size = p.layout[1].size;
    }
    return true;
}

uint32_t sector_of(const part& p, uint32_t offset) {
    uint32_t first_run = p.layout[0].count * p.layout[0].size;
    if (offset < first_run)
        return offset / p.layout[0].size;
    return p.layout[0].count + (offset - first_run) / p.layout[1].size;
}

std::array<uint32_t, 4> serial_number(const part& p) {
    // FNV-1a of the name, stirred once per word: fixed, and different for every part.
    uint32_t h = 2166136261u;
    for (char ch : p.name)
        h = (h ^ static_cast<unsigned char>(ch)) * 16777619u;
    std::array<uint32_t, 4> words{};
    for (uint32_t& w : words) {
        h ^= h << 13;
        h ^= h >> 17;
        h ^= h << 5;
        w = h;
    }
    return words;
}

} // namespace sim
