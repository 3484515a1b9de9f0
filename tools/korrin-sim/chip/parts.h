// The simulated parts as data: what each family's ROM bootloader does differently, and the
// sizes, identification numbers and memory maps of each part.
#pragma once

#include "clocks.h"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace sim {

enum class core_kind { cortex_m0, cortex_m0plus, cortex_m3, cortex_m4 };
enum class data_phase { uuencoded, binary };

// What writing the mapping register selects. lpc17xx: 0 boot ROM, 1 user flash.
// lpc11xx (LPC11xx, LPC13xx, LPC15xx): 0 boot ROM, 1 RAM, 2 and 3 user flash.
enum class remap_kind { none, lpc17xx, lpc11xx };

struct sector_run {
    uint32_t size = 0;
    uint32_t count = 0;
};

// The UART the ROM's ISP talks through, as code started by "G" sees it: its kind, its base
// address, and the model clocks while the ROM runs (its peripheral clock, and the core clock
// that paces the emulated core at one instruction per cycle). On a family whose clock tree is
// modelled these are what the ROM's register values give, and follow the registers.
enum class uart_kind { none, uart16550, usart8xx };
struct uart_model {
    uart_kind kind = uart_kind::none;
    uint32_t base = 0;
    uint32_t clock_hz = 0;
    uint32_t core_hz = 12000000;
    bool osr = false; // USART: the oversampling register (else always 16 times)
    uint32_t irq = 0; // its interrupt number at the NVIC
};

// Values shared by every part of a behaviour family.
struct family {
    std::string_view name;
    core_kind core;
    data_phase transfer;
    uint32_t rom_base;
    uint32_t rom_size;
    uint32_t iap_entry;   // odd: a Thumb address
    uint32_t iap_pointer; // address of a word that holds the entry (LPC18xx/43xx), or 0
    remap_kind remap;
    uint32_t remap_register;   // 0 when remap is none
    uint32_t boot_ram;         // bytes at the start of RAM the bootloader uses
    uint32_t crp1_write_floor; // offset from the RAM start below which W is refused under CRP1
    uint32_t copy_align;       // flash address boundary of "C"
    std::span<const uint32_t> copy_sizes;
    std::span<const uint32_t> baud_rates; // what "B" accepts; any other rate gives 17
    bool bank_arg;                        // P, E, I take a bank number; C and G accept one
    bool set_boot_bank;                   // "S bank" instead of "S addr n"
    bool crc_command;                     // "S addr n"
    bool uid_command;                     // "N"
    uint32_t uid_address;                 // where the serial number words lie in memory, or 0
    bool read_guard_first_word;           // R covering the first word of flash gives 13
    bool t_starts_app;      // the line "T" starts the application (flashless LPC54018)
    bool flash_shadow_at_0; // the boot bank is visible at address 0 (LPC18xx/43xx)
    uart_model uart;
    // The stack pointer code started by "G" finds: where the ISP's stack starts; 0 for RAM top
    // minus 32.
    uint32_t isp_stack = 0;
    // The mapping register's value while the bootloader runs (0: the boot ROM at address 0).
    uint32_t isp_map = 0;
    // The registers behind the UART's and the core's clocks (fixed: the uart model's clocks).
    clock_tree clocks = clock_tree::fixed;
};

struct part {
    std::string_view name;
    const family* fam;
    uint32_t id;
    uint32_t id2; // second word of "J" on two-word parts
    bool two_word_id;
    uint8_t boot_major;
    uint8_t boot_minor;
    int banks; // 0 = flashless
    std::array<uint32_t, 2> bank_base;
    std::array<sector_run, 2> layout; // sector runs of one bank
    uint32_t page_size;               // 0: the part has no page erase
    uint32_t ram_base;
    uint32_t ram_size;
    uint32_t reserved_from; // flash offset where the boot code's reserved area starts, or 0
    uint32_t eeprom_size;
    uint32_t faim_words;
};

// Exact name (case-insensitive), else a prefix that only one part has ("LPC1114").
const part* find_part(std::string_view name);
std::span<const part> all_parts();

uint32_t bank_size(const part& p);
uint32_t sector_count(const part& p);
// Offset and size of a sector inside its bank; false when the sector does not exist.
bool sector_span(const part& p, uint32_t sector, uint32_t& offset, uint32_t& size);
// The sector that holds a bank offset.
uint32_t sector_of(const part& p, uint32_t offset);

// The fixed model serial number of a part (four words, lowest address first).
std::array<uint32_t, 4> serial_number(const part& p);

} // namespace sim
