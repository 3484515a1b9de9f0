// The clocks behind the ISP UART and the core, on parts whose ROM leaves them in registers code
// may change: the LPC17xx system control block's PLL0, CPU clock divider and peripheral clock
// selection (UM10360 Rev. 4 ch. 4). Other families keep the fixed model clocks of their part
// table entry.
#pragma once

#include <cstdint>

namespace sim {

struct chip;

// Which clock tree a family's registers model.
enum class clock_tree { fixed, lpc17xx };

struct clock_state {
    // PLL0CON and PLL0CFG as written, and as in effect since the last valid feed (UM10360
    // §4.5.8: a write takes effect only after 0xAA then 0x55 on consecutive bus cycles).
    uint32_t pll0con = 0, pll0cfg = 0;
    uint32_t pll0con_active = 0, pll0cfg_active = 0;
    bool feed_armed = false; // the last SYSCON access wrote 0xAA to PLL0FEED
    uint32_t cclkcfg = 0;
    uint32_t clksrcsel = 0;
    uint32_t pclksel0 = 0, pclksel1 = 0;
};

// The clocks as the ROM leaves them on entering ISP.
void clocks_reset(chip& c);

double cclk_hz(const chip& c);       // the core clock
double uart_clock_hz(const chip& c); // the ISP UART's peripheral clock

// Any other bus access between the two feed writes breaks the sequence.
void clocks_bus_access(chip& c);

// Register access at an offset in the system control block's page. A read of a register the
// model does not hold is false. A write returns true when the UART's or the core's clock changed.
bool clocks_read(chip& c, uint32_t offset, uint32_t& value);
bool clocks_write(chip& c, uint32_t offset, uint32_t value);

} // namespace sim
