// The values the parts of one family share. Every catalogue record is built from one row of this
// table and one entry of the parts list (device_parts.h); nothing else about a part is written
// anywhere in the library.
#pragma once

#include <array>
#include <cstdint>

#include "devices/device_record.h"

namespace korrin::device_data {

// Family numbers, as NXP's part families are grouped by this catalogue (F1 to F24).
// clang-format off
enum family_number : uint8_t {
    f1 = 1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
    f13, f14, f15, f16, f17, f18, f19, f20, f21, f22, f23, f24,
};
// clang-format on

struct bank_plan {
    uint32_t start = 0;
    uint8_t layout = 0;
};

// What the USB probe's SWD configuration message carries for the family.
struct swd_values {
    uint32_t setting_a = 0, setting_b = 0, setting_c = 0;
    uint32_t iap_entry = 0, iap_entry_ptr = 0;
    uint32_t stack_top = 0; // stack_at_ram_end: the part's ram_end - 3
    uint32_t flash_ref = 0;
    uint32_t flag_a = 0, flag_b = 0;
    uint32_t ram_base = 0; // the RAM addresses count from here; 0: from ram_start
};

constexpr uint32_t stack_at_ram_end = 0;
constexpr swd_values no_swd = {}; // parts the probe does not serve
// The probe settings that several families share: the LPC11xx and LPC13xx ones, the LPC8xx ones.
constexpr swd_values swd_lpc11xx = {.setting_a = 3,
                                    .setting_b = 10,
                                    .setting_c = 2000,
                                    .iap_entry = 0x1FFF1FF1,
                                    .stack_top = stack_at_ram_end,
                                    .flash_ref = 4,
                                    .flag_a = 1};
constexpr swd_values swd_lpc8xx = {.setting_a = 100,
                                   .setting_b = 100,
                                   .setting_c = 2000,
                                   .iap_entry = 0x1FFF1FF1,
                                   .stack_top = 0x100001FC,
                                   .flash_ref = 4};

// How long the bootloader works on one erase: a sector, a page. Model figures close to NXP's
// data sheets (about 100 ms a sector on LPC8xx, LPC11xx, LPC17xx); the wait for an erase's reply
// takes a margin on them.
struct erase_times {
    uint32_t sector_ms;
    uint32_t page_ms;
};

constexpr erase_times lpc_erase_times = {100, 20};

// The fast path's loader. UART0 and the IAP entry 0x1FFF1FF1: UM10360 (LPC17xx, UART0 at
// 0x4000C000), UM10562 (LPC40xx, as LPC17xx), UM10375 (LPC13xx, UART at 0x40008000),
// UM10398 and UM10462 (LPC11xx, LPC11Uxx, UART at 0x40008000), UM10800 and UM11029 (LPC82x,
// LPC83x, LPC84x: USART0 at 0x40064000 with OSR). The core clock IAP is told: the LPC17xx
// bootloader runs at 14.748 MHz (UM10360 §32.3), the LPC40xx one taken as the same (UM10562's
// statement of its ISP clock was not found in the sources at hand: unconfirmed); the others
// on the 12 MHz IRC. The loader goes above the largest ISP area of these families; the top 0x300
// bytes stay the bootloader's stack and IAP's. On LPC17xx the ROM leaves UART0 on CCLK/4
// (UM10360 Table 40): the loader moves it to CCLK for its run, as the LPC176x erratum
// PCLKSELx.1 allows (PLL0 disconnected meanwhile), and back before it ends.
constexpr fast_loader_facts fast_lpc17xx = {.uart = fast_uart_kind::uart_16550,
                                            .uart_base = 0x4000C000,
                                            .iap_entry = 0x1FFF1FF1,
                                            .isp_clock_khz = 14748,
                                            .loader_offset = 0x400,
                                            .top_reserve = 0x300,
                                            .block_size = 4096,
                                            .clock_tree = fast_clock_tree::lpc17xx};
constexpr fast_loader_facts fast_lpc40xx = {.uart = fast_uart_kind::uart_16550,
                                            .uart_base = 0x4000C000,
                                            .iap_entry = 0x1FFF1FF1,
                                            .isp_clock_khz = 14748,
                                            .loader_offset = 0x400,
                                            .top_reserve = 0x300,
                                            .block_size = 4096};
constexpr fast_loader_facts fast_lpc13xx = {.uart = fast_uart_kind::uart_16550,
                                            .uart_base = 0x40008000,
                                            .iap_entry = 0x1FFF1FF1,
                                            .isp_clock_khz = 12000,
                                            .loader_offset = 0x400,
                                            .top_reserve = 0x300,
                                            .block_size = 1024};
// The LPC11xx mapping register takes a byte store, as the bootloader's path writes it.
constexpr fast_loader_facts fast_lpc11xx = {.uart = fast_uart_kind::uart_16550,
                                            .uart_base = 0x40008000,
                                            .iap_entry = 0x1FFF1FF1,
                                            .isp_clock_khz = 12000,
                                            .loader_offset = 0x400,
                                            .top_reserve = 0x300,
                                            .block_size = 1024,
                                            .map_width = 1};
// The LPC8xx USART holds one received byte (RXDAT), so the loader must read a frame's first
// payload byte before the second one has come in: within two byte times of the last header
// byte. Between those two reads the loader checks the header and runs the CRC over its five
// bytes: about 206 Cortex-M0+ cycles in its disassembly by ARM's counts (DDI0484C Table 3.1:
// LDR/STR 2, taken branch 2, BL 3, BX 2, POP {..., pc} 3 + N), up to 213 when the status poll
// has just missed the byte: 17.8 us at the ROM's 12 MHz. Two byte times are 20 us at 1 Mbaud and 13.3 us at
// 1.5 Mbaud: 1000000 is the highest of the host's rates that fits, with ~2 us to spare for APB
// wait states, which no manual read here counts. korrin-sim, timing the core by the same
// counts, carries 1000000 and overruns at 1500000.
constexpr uint32_t lpc8xx_loader_max_baud = 1000000;
constexpr fast_loader_facts fast_lpc8xx = {.uart = fast_uart_kind::usart_lpc8xx,
                                           .usart_has_osr = 1,
                                           .uart_base = 0x40064000,
                                           .iap_entry = 0x1FFF1FF1,
                                           .isp_clock_khz = 12000,
                                           .loader_offset = 0x400,
                                           .top_reserve = 0x300,
                                           .block_size = 1024,
                                           .max_baud = lpc8xx_loader_max_baud};
// LPC84x moved its ROM: the IAP entry is 0x0F001FF1 (UM11029 §5.6), where LPC81x/82x keep
// 0x1FFF1FF1.
constexpr fast_loader_facts fast_lpc84x = {.uart = fast_uart_kind::usart_lpc8xx,
                                           .usart_has_osr = 1,
                                           .uart_base = 0x40064000,
                                           .iap_entry = 0x0F001FF1,
                                           .isp_clock_khz = 12000,
                                           .loader_offset = 0x800,
                                           .top_reserve = 0x300,
                                           .block_size = 1024,
                                           .max_baud = lpc8xx_loader_max_baud};

struct family_values {
    uint8_t number = 0;
    // 0: no flash, slot 0 stays empty but names bank_a's layout; 2: two banks, each of the
    // part's flash size.
    uint8_t bank_count = 0;
    bank_plan bank_a = {}, bank_b = {};
    uint32_t page_size = 0; // 0: no page erase
    uint32_t read_skip_words = 0;
    uint8_t bank_arg = 0;
    uint8_t part_id_words = 0;
    uint8_t checksum_if_blank = 0;
    uint8_t crlf_lines = 0;
    uint8_t binary_transfer = 0;
    uint8_t resync_with_part_id = 0;
    uint8_t has_crc = 0;
    // The bootloader has no "N": the serial number is read from flash by a routine in RAM.
    uint8_t serial_via_ram = 0;
    uint32_t copy_block_size = 0; // 0 only without flash
    // Where "C" takes more than copy_block_size: 4096 in the copy tables of UM10360 (LPC17xx),
    // UM10562, UM10375, UM10398, UM10462, UM10732 and UM10430/UM10503. Set on the UUencoded
    // families only: a binary data phase of that size would outrun what a line-end flush of a
    // broken write sends.
    uint32_t largest_copy_size = 0;
    uint32_t ram_chunk_size = 0;
    uint32_t ram_start = 0;
    uint32_t ram_isp_offset = 0;
    uint32_t bootrom_address = 0;
    vector_map_kind vector_map = vector_map_kind::none;
    uint8_t no_vector_map_on_probe = 0;
    uint8_t has_eeprom = 0;
    uint8_t has_faim = 0;
    uint8_t go_zero_sends_t = 0;
    swd_values swd = {};
    erase_times erase = lpc_erase_times; // every family so far
    fast_loader_facts fast = {};
};

using enum vector_map_kind;

// The memory-mapping register of each vector_map kind: MEMMAP of the LPC17xx system control block
// (UM10360; 1 = user flash), SYSMEMREMAP of SYSCON on LPC13xx, LPC11xx, LPC8xx (UM10375, UM10398,
// UM10800) and LPC15xx (UM10736), where 2 = user flash.
constexpr vector_map_register vector_map_register_of(vector_map_kind kind) {
    switch (kind) {
    case lpc17xx:
        return {0x400FC040, 1};
    case lpc13xx:
    case lpc11xx:
    case probe_only:
        return {0x40048000, 2};
    case lpc15xx:
        return {0x40074000, 2};
    case none:
        break;
    }
    return {0, 0};
}

// Fields left out are 0 or none.
// clang-format off
constexpr std::array<family_values, 24> families = {{
    // LPC18xx/43xx without flash
    {.number = f1, .bank_count = 0, .bank_a = {.start = 0, .layout = 2},
     .part_id_words = 2, .crlf_lines = 1,
     .ram_chunk_size = 900, .ram_start = 0x10000000, .ram_isp_offset = 0x300,
     .bootrom_address = 0x1FFF0000,
     .swd = no_swd},
    // LPC18xx/43xx, two banks
    {.number = f2, .bank_count = 2, .bank_a = {.start = 0x1A000000, .layout = 2},
     .bank_b = {.start = 0x1B000000, .layout = 3},
     .bank_arg = 1, .part_id_words = 2, .checksum_if_blank = 1, .crlf_lines = 1,
     .copy_block_size = 1024, .largest_copy_size = 4096,
     .ram_chunk_size = 900, .ram_start = 0x10000000,
     .ram_isp_offset = 0x300, .bootrom_address = 0x1FFF0000,
     .swd = {.setting_a = 3, .setting_b = 10, .setting_c = 2000, .iap_entry_ptr = 0x10400100,
             .stack_top = 0x10007FFC, .flash_ref = 0x1A000000, .flag_a = 1, .flag_b = 1}},
    // LPC18xx/43xx, one bank
    {.number = f3, .bank_count = 1, .bank_a = {.start = 0x1A000000, .layout = 2},
     .bank_arg = 1, .part_id_words = 2, .checksum_if_blank = 1, .crlf_lines = 1,
     .copy_block_size = 1024, .largest_copy_size = 4096,
     .ram_chunk_size = 900, .ram_start = 0x10000000,
     .ram_isp_offset = 0x300, .bootrom_address = 0x1FFF0000,
     .swd = {.setting_a = 3, .setting_b = 10, .setting_c = 2000, .iap_entry_ptr = 0x10400100,
             .stack_top = 0x10007FFC, .flash_ref = 0x1A000000, .flag_a = 1, .flag_b = 1}},
    // LPC40xx, ASC31xx
    {.number = f4, .bank_count = 1,
     .part_id_words = 1,
     .copy_block_size = 1024, .largest_copy_size = 4096,
     .ram_chunk_size = 900, .ram_start = 0x10000000,
     .ram_isp_offset = 0x200, .bootrom_address = 0x1FFF0000,
     .vector_map = lpc17xx,
     .swd = no_swd,
     .fast = fast_lpc40xx},
    // LPC17xx
    {.number = f5, .bank_count = 1,
     .part_id_words = 1,
     .copy_block_size = 1024, .largest_copy_size = 4096,
     .ram_chunk_size = 900, .ram_start = 0x10000000,
     .ram_isp_offset = 0x200, .bootrom_address = 0x1FFF0000,
     .vector_map = lpc17xx,
     .swd = {.setting_a = 100, .setting_b = 100, .setting_c = 2000, .iap_entry = 0x1FFF1FF1,
             .stack_top = 0x10007FFC, .flash_ref = 4},
     .fast = fast_lpc17xx},
    // LPC13xx
    {.number = f6, .bank_count = 1,
     .part_id_words = 1,
     .copy_block_size = 1024, .largest_copy_size = 4096,
     .ram_chunk_size = 900, .ram_start = 0x10000000,
     .ram_isp_offset = 0x300, .bootrom_address = 0x1FFF0000,
     .vector_map = lpc13xx, .no_vector_map_on_probe = 1,
     .swd = swd_lpc11xx,
     .fast = fast_lpc13xx},
    // LPC15xx
    {.number = f7, .bank_count = 1, .bank_a = {.start = 0, .layout = 1},
     .part_id_words = 1, .crlf_lines = 1, .binary_transfer = 1, .resync_with_part_id = 1,
     .copy_block_size = 1024, .ram_chunk_size = 900, .ram_start = 0x02000000,
     .ram_isp_offset = 0x300, .bootrom_address = 0x1FFF0000,
     .vector_map = lpc15xx,
     .swd = {.setting_a = 3, .setting_b = 10, .setting_c = 2000, .iap_entry = 0x03000204,
             .stack_top = 0x02002FFC, .flash_ref = 4, .flag_a = 1}},
    // LPC51U68, LPC5411x
    {.number = f8, .bank_count = 1, .bank_a = {.start = 0, .layout = 6},
     .page_size = 256, .read_skip_words = 1,
     .part_id_words = 1, .crlf_lines = 1, .binary_transfer = 1, .resync_with_part_id = 1,
     .has_crc = 1,
     .copy_block_size = 1024, .ram_chunk_size = 900, .ram_start = 0x20000000,
     .ram_isp_offset = 0x300, .bootrom_address = 0x1FFF0000,
     .swd = {.setting_a = 3, .setting_b = 10, .setting_c = 2000, .iap_entry = 0x03000205,
             .stack_top = 0x200001FC, .flash_ref = 4, .flag_a = 1}},
    // LPC5410x
    {.number = f9, .bank_count = 1, .bank_a = {.start = 0, .layout = 6},
     .page_size = 256, .read_skip_words = 1,
     .part_id_words = 1, .crlf_lines = 1, .binary_transfer = 1, .resync_with_part_id = 1,
     .has_crc = 1, .serial_via_ram = 1,
     .copy_block_size = 1024, .ram_chunk_size = 900, .ram_start = 0x02000000,
     .ram_isp_offset = 0x300, .bootrom_address = 0x1FFF0000,
     .swd = {.setting_a = 3, .setting_b = 10, .setting_c = 2000, .iap_entry = 0x03000204,
             .stack_top = 0x020001FC, .flash_ref = 4, .flag_a = 1}},
    // LPC546xx
    {.number = f10, .bank_count = 1, .bank_a = {.start = 0, .layout = 6},
     .page_size = 256, .read_skip_words = 1,
     .part_id_words = 1, .crlf_lines = 1, .binary_transfer = 1, .resync_with_part_id = 1,
     .has_crc = 1,
     .copy_block_size = 1024, .ram_chunk_size = 900, .ram_start = 0x20000000,
     .ram_isp_offset = 0x300, .bootrom_address = 0x1FFF0000,
     .swd = {.setting_a = 3, .setting_b = 10, .setting_c = 2000, .iap_entry = 0x03000204,
             .stack_top = 0x200001FC, .flash_ref = 4, .flag_a = 1}},
    // LPC54018 (no flash; its SRAM for the probe lies at 0x20000000)
    {.number = f11, .bank_count = 0, .bank_a = {.start = 0, .layout = 6},
     .part_id_words = 1, .crlf_lines = 1, .binary_transfer = 1, .resync_with_part_id = 1,
     .has_crc = 1,
     .ram_chunk_size = 900, .ram_isp_offset = 0x300, .bootrom_address = 0x1FFF0000,
     .go_zero_sends_t = 1,
     .swd = {.setting_a = 3, .setting_b = 10, .setting_c = 2000, .iap_entry = 0x03000204,
             .stack_top = 0x200001FC, .ram_base = 0x20000000}},
    // LPC1102UK
    {.number = f12, .bank_count = 1, .bank_a = {.start = 0, .layout = 1},
     .part_id_words = 1,
     .copy_block_size = 1024, .largest_copy_size = 4096,
     .ram_chunk_size = 900, .ram_start = 0x10000000,
     .ram_isp_offset = 0x300, .bootrom_address = 0x1FFF0000,
     .vector_map = lpc11xx, .no_vector_map_on_probe = 1,
     .swd = swd_lpc11xx},
    // LPC1110
    {.number = f13, .bank_count = 1, .bank_a = {.start = 0, .layout = 1},
     .part_id_words = 1,
     .copy_block_size = 256, .largest_copy_size = 4096,
     .ram_chunk_size = 256, .ram_start = 0x10000000,
     .ram_isp_offset = 0x200, .bootrom_address = 0x1FFF0000,
     .vector_map = lpc11xx,
     .swd = swd_lpc11xx},
    // LPC11xx, LPC12xx, EM773/783 (LPC11U2x/LPC11U3x parts override the stack top)
    {.number = f14, .bank_count = 1, .bank_a = {.start = 0, .layout = 1},
     .part_id_words = 1,
     .copy_block_size = 1024, .largest_copy_size = 4096,
     .ram_chunk_size = 900, .ram_start = 0x10000000,
     .ram_isp_offset = 0x300, .bootrom_address = 0x1FFF0000,
     .vector_map = lpc11xx,
     .swd = swd_lpc11xx,
     .fast = fast_lpc11xx},
    // LPC11U6x/E6x
    {.number = f15, .bank_count = 1, .bank_a = {.start = 0, .layout = 5},
     .part_id_words = 1,
     .copy_block_size = 1024, .largest_copy_size = 4096,
     .ram_chunk_size = 900, .ram_start = 0x10000000,
     .ram_isp_offset = 0x300, .bootrom_address = 0x1FFF0000,
     .vector_map = lpc11xx,
     .swd = {.setting_a = 3, .setting_b = 10, .setting_c = 2000, .iap_entry = 0x1FFF1FF1,
             .stack_top = 0x10001FFC, .flash_ref = 4, .flag_a = 1}},
    // LPC802, LPC804 (boot code's area inside flash; LPC804: see device_parts.h)
    {.number = f16, .bank_count = 1, .bank_a = {.start = 0, .layout = 4},
     .page_size = 64,
     .part_id_words = 1, .crlf_lines = 1, .binary_transfer = 1, .resync_with_part_id = 1,
     .has_crc = 1,
     .copy_block_size = 512, .ram_chunk_size = 900, .ram_start = 0x10000000,
     .ram_isp_offset = 0x400, .bootrom_address = 0x00003E00,
     .vector_map = probe_only,
     .swd = {.setting_a = 100, .setting_b = 100, .setting_c = 2000, .iap_entry = 0x0F001FF1,
             .stack_top = 0x100001FC, .flash_ref = 4}},
    // LPC8N04: its boot code keeps the two topmost 1 KB sectors from 0x7800 (UM11074, flash
    // controller), above the 30 KB the user has
    {.number = f17, .bank_count = 1, .bank_a = {.start = 0, .layout = 4},
     .page_size = 64,
     .part_id_words = 1, .crlf_lines = 1, .binary_transfer = 1, .resync_with_part_id = 1,
     .has_crc = 1,
     .copy_block_size = 512, .ram_chunk_size = 900, .ram_start = 0x10000000,
     .ram_isp_offset = 0x400, .bootrom_address = 0x00007800,
     .swd = swd_lpc8xx},
    // LPC810
    {.number = f18, .bank_count = 1, .bank_a = {.start = 0, .layout = 4},
     .part_id_words = 1, .crlf_lines = 1, .binary_transfer = 1, .resync_with_part_id = 1,
     .copy_block_size = 256, .ram_chunk_size = 256, .ram_start = 0x10000000,
     .ram_isp_offset = 0x300, .bootrom_address = 0x1FFF0000,
     .vector_map = probe_only,
     .swd = swd_lpc8xx},
    // LPC811
    {.number = f19, .bank_count = 1, .bank_a = {.start = 0, .layout = 4},
     .part_id_words = 1, .crlf_lines = 1, .binary_transfer = 1, .resync_with_part_id = 1,
     .copy_block_size = 1024, .ram_chunk_size = 900, .ram_start = 0x10000000,
     .ram_isp_offset = 0x300, .bootrom_address = 0x1FFF0000,
     .vector_map = probe_only,
     .swd = swd_lpc8xx},
    // LPC822, LPC824
    {.number = f20, .bank_count = 1, .bank_a = {.start = 0, .layout = 4},
     .part_id_words = 1, .crlf_lines = 1, .binary_transfer = 1, .resync_with_part_id = 1,
     .has_crc = 1,
     .copy_block_size = 1024, .ram_chunk_size = 900, .ram_start = 0x10000000,
     .ram_isp_offset = 0x300, .bootrom_address = 0x1FFF0000,
     .vector_map = probe_only,
     .swd = swd_lpc8xx,
     .fast = fast_lpc8xx},
    // LPC832, LPC834
    {.number = f21, .bank_count = 1, .bank_a = {.start = 0, .layout = 4},
     .page_size = 64,
     .part_id_words = 1, .crlf_lines = 1, .binary_transfer = 1, .resync_with_part_id = 1,
     .has_crc = 1,
     .copy_block_size = 1024, .ram_chunk_size = 900, .ram_start = 0x10000000,
     .ram_isp_offset = 0x300, .bootrom_address = 0x1FFF0000,
     .vector_map = probe_only,
     .swd = swd_lpc8xx,
     .fast = fast_lpc8xx},
    // LPC844, LPC845
    {.number = f22, .bank_count = 1, .bank_a = {.start = 0, .layout = 4},
     .page_size = 64,
     .part_id_words = 1, .crlf_lines = 1, .binary_transfer = 1, .resync_with_part_id = 1,
     .has_crc = 1,
     .copy_block_size = 1024, .ram_chunk_size = 900, .ram_start = 0x10000000,
     .ram_isp_offset = 0x700, .bootrom_address = 0x1FFF0000,
     .vector_map = probe_only, .has_faim = 1,
     .swd = {.setting_a = 100, .setting_b = 100, .setting_c = 2000, .iap_entry = 0x0F001FF1,
             .stack_top = 0x100001FC, .flash_ref = 4},
     .fast = fast_lpc84x},
    // NHS31xx
    {.number = f23, .bank_count = 1, .bank_a = {.start = 0, .layout = 4},
     .part_id_words = 1, .crlf_lines = 1, .binary_transfer = 1, .resync_with_part_id = 1,
     .has_crc = 1,
     .copy_block_size = 1024, .ram_chunk_size = 900, .ram_start = 0x10000000,
     .ram_isp_offset = 0x300, .bootrom_address = 0x1FFF0000,
     .swd = swd_lpc8xx},
    // MFA100
    {.number = f24, .bank_count = 1, .bank_a = {.start = 0, .layout = 1},
     .part_id_words = 1,
     .copy_block_size = 1024, .largest_copy_size = 4096,
     .ram_chunk_size = 900, .ram_start = 0x10000000,
     .ram_isp_offset = 0x300, .bootrom_address = 0x1FFF0000,
     .vector_map = lpc11xx, .has_eeprom = 1,
     .swd = swd_lpc11xx},
}};
// clang-format on

// The highest rate the ROM's "B" command accepts, per family (index: family number - 1). Every
// ROM takes each of 9600, 19200, 38400, 57600 and 115200 and, where the maximum is higher,
// 230400; any other rate it answers with 17 (INVALID_BAUD_RATE).
// clang-format off
constexpr std::array<uint32_t, 24> family_max_isp_baud = {
    230400, // F1  LPC18xx/43xx without flash: UM10430, UM10503 ch. 46 (model choice)
    230400, // F2  LPC18xx/43xx, two banks: as F1 (model choice)
    230400, // F3  LPC18xx/43xx, one bank: as F1 (model choice)
    230400, // F4  LPC40xx: UM10562, the LPC17xx bootloader (model choice)
    230400, // F5  LPC17xx: UM10360 ch. 32, as UM10237 (LPC24xx) Table 632
    115200, // F6  LPC13xx: UM10375 Table 319
    115200, // F7  LPC15xx: UM10736 (model choice)
    115200, // F8  LPC51U68, LPC5411x: model choice
    115200, // F9  LPC5410x: UM10850 (model choice)
    115200, // F10 LPC546xx: UM10912 (model choice)
    115200, // F11 LPC54018: UM10912 (model choice)
    115200, // F12 LPC1102: UM10429 Table 153 (model choice: as LPC11xx)
    115200, // F13 LPC1110: UM10398 ch. 26, as UM10462 Table 367
    115200, // F14 LPC11xx, LPC11U2x/3x: UM10398 ch. 26, UM10462 Table 367
    115200, // F15 LPC11U6x/E6x: UM10732, as UM10462 Table 367
    115200, // F16 LPC802, LPC804: UM11045, UM11065 (model choice)
    115200, // F17 LPC8N04: model choice
    115200, // F18 LPC810: UM10601 (model choice)
    115200, // F19 LPC811: UM10601 (model choice)
    115200, // F20 LPC822, LPC824: UM10800 (model choice)
    115200, // F21 LPC832, LPC834: model choice
    115200, // F22 LPC844, LPC845: UM11029 (model choice)
    115200, // F23 NHS31xx: model choice
    115200, // F24 MFA100: as LPC11xx (model choice)
};
// clang-format on

} // namespace korrin::device_data
