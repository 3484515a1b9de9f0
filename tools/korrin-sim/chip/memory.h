// The chip's memories and its address map: flash banks, RAM, boot ROM, the serial-number
// page, EEPROM and FAIM, and what address 0 shows while the bootloader runs.
#pragma once

#include "parts.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace sim {

enum class region_kind { flash, ram, rom, uid };

struct region {
    uint32_t base;
    uint32_t size;
    uint8_t* data;
    region_kind kind;
    int bank; // flash: the bank; otherwise 0
};

enum class view0 { boot_rom, ram, flash };

struct memory {
    const part* p = nullptr;
    std::array<std::vector<uint8_t>, 2> flash;
    std::vector<uint8_t> ram;
    std::vector<uint8_t> rom;
    std::vector<uint8_t> uid_page; // 1 KB page holding the serial number words (LPC5410x)
    std::vector<uint8_t> eeprom;
    std::vector<uint8_t> faim;
    uint32_t remap_value = 0; // the mapping register
    int boot_bank = 0;        // LPC18xx/43xx active boot bank ("S bank")
    uint32_t churn_count = 0;
    std::vector<region> regions; // physical regions; the vectors above never change size
};

constexpr uint32_t crp_offset = 0x2FC;
constexpr uint32_t mapped_bytes = 512; // how much of the boot ROM or RAM shows at address 0

void init_memory(memory& m, const part& p, const std::array<uint32_t, 4>& serial);

// The return address that routines get in LR (odd), inside the boot ROM.
uint32_t return_address(const part& p);

view0 address0_view(const memory& m);
// A register value in the mapping register's terms for a view.
uint32_t remap_value_for(const part& p, view0 v);

// The physical region that holds address, or null.
const region* region_at(const memory& m, uint32_t address);
// Count bytes from address inside one region of the given kind; null otherwise.
uint8_t* span_in(memory& m, region_kind kind, uint32_t address, uint32_t count);
const uint8_t* span_in(const memory& m, region_kind kind, uint32_t address, uint32_t count);
// The flash bank that holds [address, address + count), with the offset of address in it.
int flash_bank_of(const memory& m, uint32_t address, uint32_t count, uint32_t& offset);

// Reads as the bus shows them while the bootloader runs: the mapping of address 0 and the
// flash shadow at 0 apply. False when a byte of the range is not mapped.
bool bus_mapped(const memory& m, uint32_t address, uint32_t count);
bool bus_read(const memory& m, uint32_t address, std::span<uint8_t> out);
uint32_t bus_word(const memory& m, uint32_t address);

// The bootloader's own RAM changes as it works.
void churn(memory& m);

// Bank offsets of the boot code's reserved area at the top of flash (LPC802).
bool touches_reserved(const part& p, uint32_t offset, uint32_t count);

// Flash words of the boot bank.
uint32_t flash_word(const memory& m, int bank, uint32_t offset);
bool valid_user_code(const memory& m);

// The first bytes address 0 shows for Unicorn's window: view bytes, then flash.
void fill_window(const memory& m, std::span<uint8_t> window);

} // namespace sim
