// The records of the device catalogue: one constant device_record per part, its flash banks,
// and the sector layouts that name the sectors of every bootloader command.
#pragma once

#include <cstdint>

namespace korrin {

enum class vector_map_kind : uint8_t { none, lpc17xx, lpc13xx, lpc15xx, probe_only, lpc11xx };

struct bank_descriptor {
    uint32_t start;           // first flash address; a slot is in use when start or end is not 0
    uint32_t end;             // last flash address, inclusive
    uint8_t layout;           // index of the bank's sector_layout
    uint32_t checksum_offset; // valid-code checksum word, from start
    uint32_t crp_offset;      // code read protection word, from start
    uint32_t page_count;      // 0: no page erase
    uint32_t page_size;
    uint32_t read_skip_words; // words at start that reads of the bank's first bytes leave out
};

struct sector_row {
    uint32_t start;
    uint32_t end;       // inclusive; a row with end 0 closes the layout
    uint32_t end_again; // equal to end
    uint32_t number;    // equal to the row index
};

constexpr int max_banks = 10;

// Facts that hold for every catalogued part, so no record carries them.
constexpr uint8_t blank_byte = 0xFF;              // erased flash
constexpr bool bootloader_update_allowed = false; // no catalogued part's record allows it

// The register that chooses what the part shows at address 0, and the value that shows the
// user's flash there; 0 shows the boot ROM's vectors.
struct vector_map_register {
    uint32_t address;
    uint8_t user_flash_value;
};

// What the fast path's RAM loader is told about a family: the UART the bootloader talks through,
// the IAP entry, and where in RAM the loader and its buffers go. uart none: the family keeps the
// bootloader's path.
enum class fast_uart_kind : uint8_t { none, uart_16550, usart_lpc8xx };
// What the loader may change to raise the UART's clock for its run: nothing, or LPC17xx's
// PCLKSEL0 under PLL0 (UM10360 ch. 4).
enum class fast_clock_tree : uint8_t { fixed, lpc17xx };

struct fast_loader_facts {
    fast_uart_kind uart = fast_uart_kind::none;
    uint8_t usart_has_osr = 0; // the LPC8xx USART's oversampling register
    uint32_t uart_base = 0;
    uint32_t iap_entry = 0;
    uint32_t isp_clock_khz = 0; // core clock while the bootloader runs, for the IAP calls
    uint32_t loader_offset = 0; // from ram_start, above the bootloader's own RAM
    uint32_t top_reserve = 0;   // bytes under the RAM's end left to the bootloader's stack and IAP
    uint32_t block_size = 0;    // data bytes in one write or read frame: a size IAP copy takes
    uint8_t map_width = 4;      // bytes of the store to the memory-mapping register
    fast_clock_tree clock_tree = fast_clock_tree::fixed;
    // The highest rate the loader keeps up with on this family's core; 0: the host's limit alone.
    uint32_t max_baud = 0;
};

struct device_record {
    uint32_t device_id; // 0 only in the terminating record
    const char* name;
    uint8_t bank_arg;
    bank_descriptor banks[max_banks];
    uint32_t part_id_words;
    uint8_t checksum_if_blank;
    uint8_t crlf_lines;
    uint8_t binary_transfer;
    uint8_t resync_with_part_id;
    uint8_t has_crc;
    uint8_t serial_via_ram; // no "N": a routine in RAM reads the serial number from flash
    uint32_t copy_block_size;
    uint32_t largest_copy_size; // the largest size "C" takes, for hosts that ask for large copies
    uint32_t ram_chunk_size;
    uint32_t ram_start;
    uint32_t ram_end;
    uint32_t ram_isp_offset;
    uint32_t max_isp_baud; // the highest rate "B" accepts; it takes every standard rate below
    uint32_t bootrom_address;
    vector_map_kind vector_map;
    vector_map_register map_register; // zero where vector_map is none
    uint32_t no_vector_map_on_probe;
    uint32_t has_eeprom;
    uint32_t eeprom_bytes; // EEPROM addresses run from 0 to eeprom_bytes - 1
    uint32_t has_faim;
    uint32_t go_zero_sends_t;
    uint32_t sector_erase_ms; // time the bootloader takes to erase one sector, one page
    uint32_t page_erase_ms;
    uint32_t swd_setting_a, swd_setting_b, swd_setting_c;
    uint32_t swd_ram_addr_a, swd_ram_addr_b, swd_ram_addr_c;
    uint32_t swd_iap_entry, swd_iap_entry_ptr, swd_stack_top, swd_flash_ref;
    uint32_t swd_flag_a, swd_flag_b;
    uint32_t swd_buffer_addr;
    fast_loader_facts fast;
};

} // namespace korrin
