// Code that "G" starts in RAM runs on an emulated Cortex-M core over the chip's own memory
// buffers: the mapping register, the ISP UART, the IAP entry and the reset request are hooks,
// a jump into flash starts the user application, and runaway code hangs the chip. The code
// runs in slices on the chip's model timeline for as long as it likes: a slice ends when the
// code has caught up with the line, waits for a byte (it polls an empty UART), returns to the
// boot ROM, or is held by a flash operation.
#include "chip_state.h"
#include "commands.h"
#include "uart.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <deque>
#include <unordered_map>

namespace sim {

struct cpu {
    chip* owner = nullptr;
    uc_engine* uc = nullptr;
    std::array<uint8_t, 1024> window{}; // what address 0 shows, on parts with a mapping register
    int shadow_bank = -1;               // the bank mapped at 0 on parts with a flash shadow
    uint64_t instructions = 0;
    uint64_t quiet = 0;        // instructions since the code last touched the UART or the IAP
    bool touched_uart = false; // a program that drives the UART is not runaway code
    bool limit_hit = false;
    bool app_hit = false;
    bool reset_hit = false;
    bool exception_hit = false; // an interrupt was taken: the run stops (no handler runs here)
    bool vector_erased = false;
    std::array<uint32_t, 2> nvic_enabled{}; // ISER0, ISER1
    uint32_t app_pc = 0;
    uint32_t app_sp = 0;
    // The slice being run, on the model timeline.
    uint32_t address = 0; // where "G" started the code
    uint32_t pc = 0;      // where it goes on
    double per_us = 12;   // instructions per microsecond
    double budget_us = 0;
    double used_us = 0;
    bool in_slice = false;
    bool parked = false;     // waits for a byte
    int64_t parked_real = 0; // the real time it started waiting
    // SysTick (ARMv6-M and ARMv7-M system timer), counted on the model timeline.
    uint32_t tick_ctrl = 0;
    uint32_t tick_load = 0;
    double tick_base = 0;       // model time the counter last started from LOAD
    uint64_t tick_wraps = 0;    // wraps already reported through COUNTFLAG
    bool held = false;       // a flash operation holds it beyond the line's time
    uint32_t stop_block = 0; // the block the slice stopped before, 0 when none
    // Cycle counts of the translated blocks, by start address: the cycles when the block falls
    // through, and the extra ones when its last instruction branches.
    struct block_cost {
        uint32_t cycles = 0;
        uint32_t taken_extra = 0;
        uint32_t instructions = 0;
    };
    std::unordered_map<uint32_t, block_cost> costs;
    uint32_t last_end = 0;   // where the block that ran last ends
    uint32_t last_extra = 0; // its taken_extra
};

void destroy_cpu(cpu* core) {
    if (!core)
        return;
    if (core->uc)
        uc_close(core->uc);
    delete core;
}

namespace {

constexpr uint32_t page = 1024;
constexpr uint64_t timeout_floor_us = 2000000;
// Code that drives the UART may compute for a long time (a CRC over all flash): it is runaway
// only after this many times the instruction limit without touching the UART or the IAP.
constexpr uint64_t uart_code_limit_factor = 64;
// How much model time one call lets code run while no byte is due, in slices.
constexpr double free_slice_us = 20000;
constexpr int free_slices_per_call = 10;
// The reset request: writing VECTKEY and SYSRESETREQ to AIRCR (ARMv7-M and ARMv6-M).
constexpr uint32_t scb_page = 0xE000EC00;
constexpr uint32_t aircr_offset = 0x10C;
constexpr uint32_t aircr_sysresetreq = 0x05FA0004;
// The NVIC's set-enable and clear-enable registers (ARMv6-M and ARMv7-M, 0xE000E100 and
// 0xE000E180, one bit an interrupt).
constexpr uint32_t nvic_page = 0xE000E000;
constexpr uint32_t iser_offset = 0x100, icer_offset = 0x180;

uc_cpu_arm model_of(core_kind k) {
    switch (k) {
    case core_kind::cortex_m0:
    case core_kind::cortex_m0plus:
        return UC_CPU_ARM_CORTEX_M0;
    case core_kind::cortex_m3:
        return UC_CPU_ARM_CORTEX_M3;
    case core_kind::cortex_m4:
        return UC_CPU_ARM_CORTEX_M4;
    }
    return UC_CPU_ARM_CORTEX_M3;
}

uint32_t reg(uc_engine* uc, int id) {
    uint32_t v = 0;
    uc_reg_read(uc, id, &v);
    return v;
}

void set_reg(uc_engine* uc, int id, uint32_t v) {
    uc_reg_write(uc, id, &v);
}

std::string_view view_name(view0 v) {
    switch (v) {
    case view0::boot_rom:
        return "boot_rom";
    case view0::ram:
        return "ram";
    case view0::flash:
        return "flash";
    }
    return "flash";
}

void refresh_window(cpu& core) {
    fill_window(core.owner->mem, core.window);
    uc_ctl_remove_cache(core.uc, static_cast<uint64_t>(0), static_cast<uint64_t>(page));
}

double core_now(const cpu& core);

// Cycle counts by instruction class, zero wait states: Cortex-M0 DDI0432C Table 3-1, Cortex-M0+
// DDI0484C Table 3.1 (loads and stores 2, taken branch 2, BL 3, POP {pc} 3 + N, MULS 1 on
// LPC8xx), Cortex-M3 DDI0337 Table 3-1 (loads and stores 2, branch 1 + P with P taken as 2, MUL 1,
// UDIV up to 12). Not counted: wait states of flash, ROM and peripherals (not found: APB
// accesses at the load and store cost), neighbouring M3 loads that pipeline.
cpu::block_cost cost_of(uc_engine* uc, core_kind kind, uint32_t address, uint32_t size) {
    cpu::block_cost cost;
    std::array<uint8_t, 256> code{};
    size = std::min<uint32_t>(size, code.size());
    if (uc_mem_read(uc, address, code.data(), size) != UC_ERR_OK) {
        cost.cycles = cost.instructions = size / 2;
        return cost;
    }
    const bool m3 = kind == core_kind::cortex_m3 || kind == core_kind::cortex_m4;
    const bool m0 = kind == core_kind::cortex_m0;
    const uint32_t branch = m3 ? 3 : m0 ? 3 : 2; // taken B, B<cc>, BX
    for (uint32_t at = 0; at + 1 < size;) {
        const uint32_t h = code[at] | code[at + 1] << 8;
        ++cost.instructions;
        uint32_t cycles = 1, extra = 0;
        const bool wide = (h & 0xE000) == 0xE000 && (h & 0x1800) != 0;
        if (wide) {
            const uint32_t h2 = at + 3 < size ? (code[at + 2] | code[at + 3] << 8) : 0;
            if ((h & 0xF800) == 0xF000 && (h2 & 0xD000) == 0xD000)
                cycles = m3 ? 3 : m0 ? 4 : 3; // BL
            else if ((h & 0xF800) == 0xF000 && (h2 & 0x8000) == 0x8000)
                cycles = 1, extra = 2; // B.W, B<cc>.W (M3)
            else if ((h & 0xFE00) == 0xF800 || (h & 0xFE40) == 0xE840 || (h & 0xFE50) == 0xE850)
                cycles = 2; // LDR/STR (imm, reg), LDRD/STRD, LDREX/STREX
            else if ((h & 0xFFF0) == 0xFBB0 || (h & 0xFFF0) == 0xFB90)
                cycles = 12; // UDIV, SDIV: at most 12
            else if ((h & 0xFF80) == 0xFB80)
                cycles = 4; // long multiplies (the divides are taken above): 3 to 5
            else if ((h & 0xFE50) == 0xE810 || (h & 0xFE50) == 0xE800 || (h & 0xFFD0) == 0xE890 ||
                     (h & 0xFFD0) == 0xE910)
                cycles = 1 + std::popcount(h2 & 0xFFFFu); // LDM/STM.W
            else if ((h & 0xFFE0) == 0xF3E0 || (h & 0xFFE0) == 0xF380 || (h & 0xFFF0) == 0xF3B0)
                cycles = m3 ? 1 : 3; // MRS, MSR, barriers (M0: 4, M0+: 3)
            at += 4;
        } else {
            if ((h & 0xF800) == 0x4800 || (h >= 0x5000 && h < 0xA000))
                cycles = 2; // LDR/STR of every form
            else if ((h & 0xFE00) == 0xB400)
                cycles = 1 + std::popcount(h & 0x1FFu); // PUSH
            else if ((h & 0xFE00) == 0xBC00) {
                const uint32_t n = std::popcount(h & 0x1FFu);
                cycles = (h & 0x100) ? (m3 ? 1 + n + 2 : m0 ? 4 + n - 1 : 3 + n - 1) : 1 + n;
            } else if ((h & 0xF000) == 0xC000)
                cycles = 1 + std::popcount(h & 0xFFu); // LDM, STM
            else if ((h & 0xF000) == 0xD000 && (h & 0x0F00) < 0x0E00)
                extra = branch - 1; // B<cc>: 1 not taken
            else if ((h & 0xF800) == 0xE000)
                cycles = branch; // B
            else if ((h & 0xFF00) == 0x4700)
                cycles = branch; // BX, BLX
            else if ((h & 0xFF87) == 0x4687)
                cycles = m3 ? 3 : m0 ? 3 : 2; // MOV PC
            else if ((h & 0xF500) == 0xB100 && m3)
                extra = 2; // CBZ, CBNZ
            else if ((h & 0xFFC0) == 0x4340)
                cycles = 1; // MULS: the single-cycle multiplier (LPC8xx; model for LPC11xx)
            else if ((h & 0xFFEF) == 0xB662)
                cycles = m3 ? 1 : 1; // CPSID, CPSIE
            at += 2;
        }
        cost.cycles += cycles;
        cost.taken_extra = extra; // only the block's last instruction can branch
    }
    return cost;
}

// The UART's receive interrupt, enabled at the NVIC and unmasked, is taken before the block: the
// vector comes from address 0's table as the mapping shows it (VTOR left at 0). An erased
// vector (0xFFFFFFFF) faults on its fetch and, HardFault's vector erased too, locks the core up
// (ARMv7-M ARM, unrecoverable exceptions); a handler that is there is not run by the simulator,
// which stops the run either way.
bool take_interrupt(uc_engine* uc, cpu& core, uint32_t address) {
    chip& c = *core.owner;
    const uint32_t irq = c.p->fam->uart.irq;
    if (c.p->fam->uart.kind == uart_kind::none || irq >= 64 ||
        !(core.nvic_enabled[irq / 32] & 1u << (irq % 32)) || !uart_rx_interrupt(c, core_now(core)))
        return false;
    if (reg(uc, UC_ARM_REG_PRIMASK) & 1)
        return false;
    const uint32_t at = 4 * (16 + irq);
    uint32_t vector = 0;
    uc_mem_read(uc, at, &vector, 4);
    core.vector_erased = vector == 0xFFFFFFFF;
    emit(c, "exception",
         {number_field("irq", irq), number_field("vector_address", at),
          number_field("vector", vector), text_field("shows", view_name(address0_view(c.mem))),
          number_field("pc", address),
          text_field("outcome", core.vector_erased ? "lockup" : "handler_not_run")});
    core.exception_hit = true;
    core.stop_block = address;
    uc_emu_stop(uc);
    return true;
}

void on_block(uc_engine* uc, uint64_t address, uint32_t size, void* user) {
    auto& core = *static_cast<cpu*>(user);
    if (core.parked || core.used_us >= core.budget_us) {
        // Stopped here, the block does not run, and the PC Unicorn reports afterwards is
        // stale (a block chained earlier): the code goes on from this block's start.
        core.stop_block = static_cast<uint32_t>(address);
        uc_emu_stop(uc);
        return;
    }
    if (take_interrupt(uc, core, static_cast<uint32_t>(address)))
        return;
    // The block before branched here rather than fall through: its last instruction's branch
    // cycles count.
    double cycles = 0;
    if (core.last_end != 0 && core.last_end != address)
        cycles += core.last_extra;
    auto found = core.costs.find(static_cast<uint32_t>(address));
    if (found == core.costs.end())
        found = core.costs
                    .emplace(
                        static_cast<uint32_t>(address),
                        cost_of(uc, core.owner->p->fam->core, static_cast<uint32_t>(address), size))
                    .first;
    const cpu::block_cost& cost = found->second;
    cycles += cost.cycles;
    core.last_end = static_cast<uint32_t>(address) + size;
    core.last_extra = cost.taken_extra;
    core.instructions += cost.instructions;
    core.quiet += cost.instructions;
    core.used_us += cycles / core.per_us;
    uint64_t limit = core.owner->options.instruction_limit;
    if (core.touched_uart)
        limit *= uart_code_limit_factor;
    if (core.quiet > limit) {
        core.limit_hit = true;
        uc_emu_stop(uc);
    }
}

double core_now(const cpu& core) {
    return core.owner->core_time + core.used_us;
}

uint64_t on_uart_read(uc_engine*, uint64_t offset, unsigned, void* user) {
    auto& core = *static_cast<cpu*>(user);
    clocks_bus_access(*core.owner);
    core.touched_uart = true;
    core.quiet = 0;
    poll_result poll;
    uint32_t v = uart_read(*core.owner, static_cast<uint32_t>(offset), core_now(core), poll);
    if (poll.wait_for_byte) {
        // The code polls an empty UART with nothing left to send: it waits for a byte. The core
        // stops at the start of the next block: stopped in the middle of one, Unicorn may go on
        // from the wrong instruction.
        if (!core.parked)
            core.parked_real = core.owner->io->real_now_us();
        core.parked = true;
    } else if (poll.skip_to > core_now(core)) {
        // Nothing changes for the code until then: no need to run its loop meanwhile. Not
        // beyond the slice, though: a byte that arrives after it may change the status first.
        core.used_us = std::min(poll.skip_to - core.owner->core_time, core.budget_us);
    }
    return v;
}

void on_uart_write(uc_engine*, uint64_t offset, unsigned, uint64_t value, void* user) {
    auto& core = *static_cast<cpu*>(user);
    clocks_bus_access(*core.owner);
    core.touched_uart = true;
    core.quiet = 0;
    uart_write(*core.owner, static_cast<uint32_t>(offset), static_cast<uint32_t>(value),
               core_now(core));
}

uint64_t on_scb_read(uc_engine*, uint64_t offset, unsigned, void*) {
    return offset == aircr_offset ? 0xFA050000 : 0;
}

// SysTick: CTRL (ENABLE bit 0, TICKINT 1, CLKSOURCE 2, COUNTFLAG 16, cleared by the read),
// LOAD, VAL (a write clears it and restarts the count from LOAD), CALIB (ARMv6-M ARM B3.3,
// ARMv7-M ARM B3.3). Counted on the core's clock, whichever source CLKSOURCE names; no
// interrupt is taken.
constexpr uint32_t tick_page = 0xE000E000;
constexpr uint32_t tick_ctrl_offset = 0x10, tick_load_offset = 0x14, tick_val_offset = 0x18;

uint64_t tick_cycles(const cpu& core) {
    const double elapsed = core_now(core) - core.tick_base;
    return elapsed <= 0 ? 0 : static_cast<uint64_t>(elapsed * core.per_us);
}

uint64_t on_tick_read(uc_engine*, uint64_t offset, unsigned, void* user) {
    auto& core = *static_cast<cpu*>(user);
    const bool running = core.tick_ctrl & 1;
    const uint64_t period = uint64_t{core.tick_load} + 1;
    switch (offset) {
    case tick_ctrl_offset: {
        const uint64_t wraps = running ? tick_cycles(core) / period : core.tick_wraps;
        const bool counted = wraps > core.tick_wraps;
        core.tick_wraps = wraps;
        return core.tick_ctrl | (counted ? 0x10000u : 0u);
    }
    case tick_load_offset:
        return core.tick_load;
    case tick_val_offset:
        return running ? core.tick_load - tick_cycles(core) % period : 0;
    default:
        return 0;
    }
}

void on_tick_write(uc_engine*, uint64_t offset, unsigned, uint64_t value, void* user) {
    auto& core = *static_cast<cpu*>(user);
    const auto v = static_cast<uint32_t>(value);
    switch (offset) {
    case tick_ctrl_offset:
        if ((v & 1) && !(core.tick_ctrl & 1)) {
            core.tick_base = core_now(core);
            core.tick_wraps = 0;
        }
        core.tick_ctrl = v & 7;
        return;
    case tick_load_offset:
        core.tick_load = v & 0xFFFFFF;
        return;
    case tick_val_offset:
        core.tick_base = core_now(core);
        core.tick_wraps = 0;
        return;
    default:
        return;
    }
}

void on_scb_write(uc_engine* uc, uint64_t offset, unsigned, uint64_t value, void* user) {
    auto& core = *static_cast<cpu*>(user);
    if (offset == aircr_offset && static_cast<uint32_t>(value) == aircr_sysresetreq) {
        core.reset_hit = true;
        uc_emu_stop(uc);
    }
}

uint64_t on_nvic_read(uc_engine*, uint64_t offset, unsigned, void* user) {
    auto& core = *static_cast<cpu*>(user);
    for (uint32_t base : {iser_offset, icer_offset})
        if (offset == base || offset == base + 4)
            return core.nvic_enabled[(offset - base) / 4];
    return 0;
}

void on_nvic_write(uc_engine*, uint64_t offset, unsigned, uint64_t value, void* user) {
    auto& core = *static_cast<cpu*>(user);
    const auto bits = static_cast<uint32_t>(value);
    if (offset == iser_offset || offset == iser_offset + 4)
        core.nvic_enabled[(offset - iser_offset) / 4] |= bits;
    else if (offset == icer_offset || offset == icer_offset + 4)
        core.nvic_enabled[(offset - icer_offset) / 4] &= ~bits;
}

// SysTick and the NVIC share the system control space's first page.
static_assert(tick_page == nvic_page);
constexpr uint32_t system_page = nvic_page;

uint64_t on_system_read(uc_engine* uc, uint64_t offset, unsigned size, void* user) {
    return offset < iser_offset ? on_tick_read(uc, offset, size, user)
                                : on_nvic_read(uc, offset, size, user);
}

void on_system_write(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value, void* user) {
    if (offset < iser_offset)
        on_tick_write(uc, offset, size, value, user);
    else
        on_nvic_write(uc, offset, size, value, user);
}

void on_flash(uc_engine* uc, uint64_t address, uint32_t, void* user) {
    auto& core = *static_cast<cpu*>(user);
    core.app_hit = true;
    core.app_pc = static_cast<uint32_t>(address);
    core.app_sp = reg(uc, UC_ARM_REG_SP);
    uc_emu_stop(uc);
}

// The mapping register's page of the system control block also holds the clock registers.
uint64_t on_remap_read(uc_engine*, uint64_t offset, unsigned, void* user) {
    auto& core = *static_cast<cpu*>(user);
    chip& c = *core.owner;
    uint32_t v = 0;
    if (clocks_read(c, static_cast<uint32_t>(offset), v))
        return v;
    return offset == (c.p->fam->remap_register & (page - 1)) ? c.mem.remap_value : 0;
}

void on_remap_write(uc_engine*, uint64_t offset, unsigned, uint64_t value, void* user) {
    auto& core = *static_cast<cpu*>(user);
    chip& c = *core.owner;
    if (offset != (c.p->fam->remap_register & (page - 1))) {
        if (clocks_write(c, static_cast<uint32_t>(offset), static_cast<uint32_t>(value))) {
            core.per_us = cclk_hz(c) / 1e6;
            uart_clock_changed(c, core_now(core));
        }
        return;
    }
    clocks_bus_access(c);
    c.mem.remap_value = static_cast<uint32_t>(value) & 3;
    refresh_window(core);
    emit(c, "mapping",
         {number_field("value", c.mem.remap_value),
          text_field("shows", view_name(address0_view(c.mem)))});
}

// Result words go straight into the RAM buffer: writing through the engine from a hook is only
// safe for regions it may write anyway, and results belong in RAM.
void put_results(chip& c, uint32_t address, const uint32_t* words, uint32_t count) {
    uint8_t* out = span_in(c.mem, region_kind::ram, address, 4 * count);
    if (!out)
        return;
    for (uint32_t i = 0; i < count; ++i)
        for (int k = 0; k < 4; ++k)
            out[4 * i + k] = static_cast<uint8_t>(words[i] >> (8 * k));
}

uint32_t eeprom_access(chip& c, uc_engine* uc, const uint32_t* cmd, bool write) {
    uint32_t size = c.p->eeprom_size;
    if (size == 0)
        return invalid_command;
    uint32_t offset = cmd[1], address = cmd[2], count = cmd[3];
    if (offset > size || count > size - offset)
        return src_addr_error; // model: an EEPROM range beyond the part gives 2
    if (write) {
        if (count && uc_mem_read(uc, address, c.mem.eeprom.data() + offset, count) != UC_ERR_OK)
            return src_addr_not_mapped;
        return cmd_success;
    }
    uint8_t* out = span_in(c.mem, region_kind::ram, address, count);
    if (!out)
        return dst_addr_not_mapped;
    std::memcpy(out, c.mem.eeprom.data() + offset, count);
    return cmd_success;
}

// The flash calls, with the ISP commands' rules less the unlock and code read protection:
// 50 prepare, 51 copy RAM to flash, 52 erase, 53 blank check, 56 compare, 59 page erase. The
// sector and page numbers come first, the clock in kHz last (not needed here). Returns how
// many result words there are.
uint32_t flash_call(chip& c, const uint32_t* cmd, uint32_t* result) {
    uint32_t offset = 0, word = 0;
    switch (cmd[0]) {
    case 50:
        result[0] = static_cast<uint32_t>(flash_prepare(c, cmd[1], cmd[2], 0));
        return 1;
    case 51:
        result[0] = static_cast<uint32_t>(flash_copy(c, cmd[1], cmd[2], cmd[3], false));
        return 1;
    case 52:
        result[0] = static_cast<uint32_t>(flash_erase(c, cmd[1], cmd[2], 0, false));
        return 1;
    case 53:
        result[0] =
            static_cast<uint32_t>(flash_blank_check(c, cmd[1], cmd[2], 0, false, offset, word));
        result[1] = offset;
        result[2] = word;
        return result[0] == sector_not_blank ? 3 : 1;
    case 56:
        result[0] = static_cast<uint32_t>(memory_compare(c, cmd[1], cmd[2], cmd[3], false, offset));
        result[1] = offset;
        return result[0] == compare_error ? 2 : 1;
    default:
        result[0] = static_cast<uint32_t>(flash_erase_pages(c, cmd[1], cmd[2], false));
        return 1;
    }
}

// The IAP entry: r0 holds the command table, r1 the result table. The "BX LR" in the boot ROM
// at the entry returns to the caller.
void on_iap(uc_engine* uc, uint64_t, uint32_t, void* user) {
    auto& core = *static_cast<cpu*>(user);
    chip& c = *core.owner;
    uint32_t cmd[5] = {};
    uint32_t result[5] = {};
    uint32_t results = 1;
    if (uc_mem_read(uc, reg(uc, UC_ARM_REG_R0), cmd, sizeof cmd) != UC_ERR_OK)
        cmd[0] = 0;
    switch (cmd[0]) {
    case 54:
        result[1] = c.p->id;
        result[2] = c.p->id2;
        results = c.p->two_word_id ? 3 : 2;
        break;
    case 55:
        result[1] = static_cast<uint32_t>(c.p->boot_major) << 8 | c.p->boot_minor;
        results = 2;
        break;
    case 58: {
        std::copy(c.serial.begin(), c.serial.end(), result + 1);
        results = 5;
        break;
    }
    case 61:
    case 62:
        result[0] = eeprom_access(c, uc, cmd, cmd[0] == 61);
        break;
    case 50:
    case 51:
    case 52:
    case 53:
    case 56:
    case 59:
        results = flash_call(c, cmd, result);
        // Address 0 shows a copy of the flash it maps: programmed or erased, it must show the
        // new bytes.
        if (c.p->fam->remap != remap_kind::none)
            refresh_window(core);
        break;
    default:
        result[0] = invalid_command;
        break;
    }
    core.quiet = 0;
    put_results(c, reg(uc, UC_ARM_REG_R1), result, results);
    emit(c, "iap", {number_field("command", cmd[0]), number_field("status", result[0])});
}

void add_code_hook(cpu& core, void* callback, uint64_t begin, uint64_t end) {
    uc_hook h;
    uc_hook_add(core.uc, &h, UC_HOOK_CODE, callback, &core, begin, end);
}

bool map_memory(cpu& core) {
    chip& c = *core.owner;
    const part& p = *c.p;
    uc_engine* uc = core.uc;
    constexpr uint32_t rx = UC_PROT_READ | UC_PROT_EXEC;
    bool ok = true;
    for (int b = 0; b < p.banks; ++b) {
        uint8_t* data = c.mem.flash[b].data();
        uint32_t base = p.bank_base[b], size = bank_size(p);
        if (p.fam->remap != remap_kind::none && base == 0) {
            // Address 0 is a window of its own so the mapping register can switch it.
            ok &= uc_mem_map_ptr(uc, 0, page, UC_PROT_ALL, core.window.data()) == UC_ERR_OK;
            ok &= uc_mem_map_ptr(uc, page, size - page, rx, data + page) == UC_ERR_OK;
        } else {
            ok &= uc_mem_map_ptr(uc, base, size, rx, data) == UC_ERR_OK;
        }
        add_code_hook(core, reinterpret_cast<void*>(on_flash), base, base + size - 1);
    }
    if (p.fam->flash_shadow_at_0 && p.banks > 0) {
        core.shadow_bank = c.mem.boot_bank;
        ok &= uc_mem_map_ptr(uc, 0, bank_size(p), rx, c.mem.flash[core.shadow_bank].data()) ==
              UC_ERR_OK;
        add_code_hook(core, reinterpret_cast<void*>(on_flash), 0, bank_size(p) - 1);
    }
    for (const region& r : c.mem.regions) {
        if (r.kind == region_kind::ram)
            ok &= uc_mem_map_ptr(uc, r.base, r.size, UC_PROT_ALL, r.data) == UC_ERR_OK;
        else if (r.kind == region_kind::rom)
            ok &= uc_mem_map_ptr(uc, r.base, r.size, rx, r.data) == UC_ERR_OK;
        else if (r.kind == region_kind::uid)
            ok &= uc_mem_map_ptr(uc, r.base, r.size, UC_PROT_READ, r.data) == UC_ERR_OK;
    }
    if (p.fam->remap != remap_kind::none)
        ok &= uc_mmio_map(uc, p.fam->remap_register & ~(page - 1), page, on_remap_read, &core,
                          on_remap_write, &core) == UC_ERR_OK;
    const uart_model& uart = p.fam->uart;
    if (uart.kind != uart_kind::none)
        ok &= uc_mmio_map(uc, uart.base, page, on_uart_read, &core, on_uart_write, &core) ==
              UC_ERR_OK;
    // The system control block: a failure here only costs the reset request.
    uc_mmio_map(uc, scb_page, page, on_scb_read, &core, on_scb_write, &core);
    uc_mmio_map(uc, system_page, page, on_system_read, &core, on_system_write, &core);
    uint64_t iap = p.fam->iap_entry & ~1u;
    add_code_hook(core, reinterpret_cast<void*>(on_iap), iap, iap);
    uc_hook h;
    uc_hook_add(uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), &core, 1, 0);
    return ok;
}

cpu* core_of(chip& c) {
    if (c.core)
        return c.core.get();
    auto* core = new cpu;
    core->owner = &c;
    core->per_us = cclk_hz(c) / 1e6;
    c.core.reset(core);
    // The model must be chosen before anything is mapped: set later it is refused.
    if (uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &core->uc) != UC_ERR_OK ||
        uc_ctl_set_cpu_model(core->uc, model_of(c.p->fam->core)) != UC_ERR_OK ||
        !map_memory(*core)) {
        c.core.reset();
        return nullptr;
    }
    return core;
}

void before_run(cpu& core) {
    chip& c = *core.owner;
    const part& p = *c.p;
    if (core.shadow_bank >= 0 && core.shadow_bank != c.mem.boot_bank) {
        uc_mem_unmap(core.uc, 0, bank_size(p));
        core.shadow_bank = c.mem.boot_bank;
        uc_mem_map_ptr(core.uc, 0, bank_size(p), UC_PROT_READ | UC_PROT_EXEC,
                       c.mem.flash[core.shadow_bank].data());
        uc_ctl_remove_cache(core.uc, static_cast<uint64_t>(0), static_cast<uint64_t>(bank_size(p)));
    }
    if (p.fam->remap != remap_kind::none)
        refresh_window(core);
    // The bootloader wrote new code into RAM: what the engine translated before is stale.
    uc_ctl_remove_cache(core.uc, static_cast<uint64_t>(p.ram_base),
                        static_cast<uint64_t>(p.ram_base) + p.ram_size);
    for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r)
        set_reg(core.uc, r, 0);
    // The ISP's own stack pointer (parts.cpp names each family's source).
    set_reg(core.uc, UC_ARM_REG_SP,
            p.fam->isp_stack != 0 ? p.fam->isp_stack : p.ram_base + p.ram_size - 32);
    set_reg(core.uc, UC_ARM_REG_LR, return_address(p));
    core.per_us = cclk_hz(c) / 1e6;
    core.costs.clear(); // new code in RAM
    core.last_end = 0;
    core.instructions = 0;
    core.quiet = 0;
    core.touched_uart = false;
    core.limit_hit = false;
    core.app_hit = false;
    core.reset_hit = false;
    core.exception_hit = false;
    // As the ROM leaves the NVIC for code it starts: the UART's interrupt enabled (model, as
    // the UART's own enable in uart_setup_for_rom).
    core.nvic_enabled = {};
    if (p.fam->uart.kind != uart_kind::none && p.fam->uart.irq < 64)
        core.nvic_enabled[p.fam->uart.irq / 32] = 1u << (p.fam->uart.irq % 32);
    set_reg(core.uc, UC_ARM_REG_PRIMASK, 0);
    core.parked = false;
    core.held = false;
}

void hang(chip& c, const cpu& core, std::string_view reason, uint32_t pc) {
    emit(c, "run",
         {number_field("address", core.address), text_field("outcome", "hung"),
          number_field("instructions", core.instructions), number_field("pc", pc),
          text_field("reason", reason)});
    set_mode(c, mode::hung, reason);
}

void finished(chip& c, const cpu& core, std::string_view outcome, uint32_t pc) {
    emit(c, "run",
         {number_field("address", core.address), text_field("outcome", outcome),
          number_field("instructions", core.instructions), number_field("pc", pc)});
}

// One slice of at most budget_us of model time. Returns true while the code goes on running.
bool run_slice(chip& c, cpu& core, double budget_us) {
    core.budget_us = budget_us;
    core.used_us = 0;
    core.parked = false;
    core.stop_block = 0;
    core.in_slice = true;
    uint32_t stop_at = return_address(*c.p) & ~1u;
    uint64_t timeout = timeout_floor_us + c.options.instruction_limit / 10;
    // A slice that only waits for the line never needs the time-out: only a first run of code
    // that has not touched the UART yet can be runaway within one call.
    uc_err err = uc_emu_start(core.uc, core.pc | 1u, stop_at, core.touched_uart ? 0 : timeout, 0);
    core.in_slice = false;
    uint32_t pc = reg(core.uc, UC_ARM_REG_PC);
    if (core.stop_block != 0)
        pc = core.stop_block;
    core.pc = pc;
    c.core_time += core.used_us;
    uart_flush(c);
    if (core.app_hit) {
        finished(c, core, "app_start", pc);
        start_application(c, core.app_pc, core.app_sp);
        return false;
    }
    if (core.reset_hit) {
        finished(c, core, "reset", pc);
        system_reset(c);
        return false;
    }
    if (core.exception_hit) {
        hang(c, core, core.vector_erased ? "lockup" : "interrupt", pc);
        return false;
    }
    if (c.frames.killed) {
        hang(c, core, "killed", pc);
        return false;
    }
    if (core.limit_hit) {
        hang(c, core, "instruction_limit", pc);
        return false;
    }
    if (err != UC_ERR_OK) {
        hang(c, core, uc_strerror(err), pc);
        return false;
    }
    size_t timed_out = 0;
    if (!core.touched_uart && uc_query(core.uc, UC_QUERY_TIMEOUT, &timed_out) == UC_ERR_OK &&
        timed_out) {
        hang(c, core, "timeout", pc);
        return false;
    }
    if (pc == stop_at) {
        finished(c, core, "returned", pc);
        if (c.state != mode::ram_code)
            return false;
        // The bootloader goes on with the UART as the code left it, and reads what its receive
        // buffer holds.
        bootloader_after_return(c);
        if (c.state != mode::command)
            return false;
        std::deque<received_byte> left = std::move(c.uart.rx);
        c.uart.rx.clear();
        for (const received_byte& b : left)
            chip_receive(c, b.byte, c.baud);
        return false;
    }
    return true;
}

// Runs free (no byte due) for a few slices: until the code waits for a byte, ends, or a
// flash operation holds it.
void run_free(chip& c, cpu& core) {
    for (int i = 0; i < free_slices_per_call; ++i) {
        if (!run_slice(c, core, free_slice_us))
            return;
        if (c.state != mode::ram_code)
            set_mode(c, mode::ram_code, "go");
        if (core.parked || core.held)
            return;
    }
}

} // namespace

void run_routine(chip& c, uint32_t address) {
    cpu* core = core_of(c);
    if (!core) {
        emit(c, "run",
             {number_field("address", address), text_field("outcome", "hung"),
              text_field("reason", "no emulator")});
        return set_mode(c, mode::hung, "no emulator");
    }
    before_run(*core);
    core->address = address;
    core->pc = address;
    uart_setup_for_rom(c);
    c.core_time = c.line_time;
    c.burst_open = false;
    run_free(c, *core);
}

void hold(chip& c, uint32_t microseconds) {
    c.io->busy(microseconds);
    cpu* core = c.core.get();
    if (core && core->in_slice) {
        core->used_us += microseconds;
        core->held = true;
    }
}

bool ram_code_receive(chip& c, uint8_t byte, uint32_t host_baud) {
    cpu* core = c.core.get();
    if (c.state != mode::ram_code || !core)
        return false;
    if (!c.burst_open) {
        c.line_time = std::max(c.line_time, c.core_time);
        c.burst_open = true;
    }
    c.line_time += 10e6 / host_baud;
    if (core->parked) {
        // The byte wakes the core that waited for it.
        c.core_time = std::max(c.core_time, c.line_time);
        core->parked = false;
    } else if (uart_rx_full(c)) {
        // The core works up to the byte's arrival, and may have made room for it by then; a
        // core held by a flash operation stays held, and the byte may be lost.
        while (c.state == mode::ram_code && !core->parked && c.core_time < c.line_time) {
            core->held = false;
            run_slice(c, *core, c.line_time - c.core_time);
        }
        if (c.state != mode::ram_code)
            return false; // the code ended before the byte came: the bootloader takes it
        if (core->parked)
            c.core_time = std::max(c.core_time, c.line_time);
        core->parked = false;
    }
    // Otherwise the core catches up later: it sees each byte only from its arrival on.
    uart_receive(c, byte, c.line_time);
    return true;
}

void ram_code_catch_up(chip& c) {
    cpu* core = c.core.get();
    // Only code that polls a running timer can tell how long it waited: for any other the
    // model timeline stays as the line's bytes make it.
    if (c.state != mode::ram_code || !core || !core->parked || !(core->tick_ctrl & 1))
        return;
    const int64_t waited = c.io->real_now_us() - core->parked_real;
    if (waited <= 0)
        return;
    c.core_time = std::max(c.core_time, c.line_time) + static_cast<double>(waited);
    core->parked = false;
    run_free(c, *core);
}

void ram_code_run(chip& c) {
    cpu* core = c.core.get();
    if (c.state != mode::ram_code || !core || core->parked)
        return;
    c.burst_open = false;
    core->held = false;
    run_free(c, *core);
}

bool ram_code_wants_time(const chip& c) {
    const cpu* core = c.core.get();
    return c.state == mode::ram_code && core && !core->parked;
}

bool ram_code_held(const chip& c) {
    const cpu* core = c.core.get();
    return c.state == mode::ram_code && core && core->held;
}

} // namespace sim
