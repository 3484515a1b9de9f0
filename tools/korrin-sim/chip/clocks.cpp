// The LPC17xx clock registers (UM10360 Rev. 4 ch. 4, system control block at 0x400FC000):
//   PLL0CON 0x080 (PLLE0 bit 0, PLLC0 bit 1), PLL0CFG 0x084 (MSEL0 14:0 = M - 1, NSEL0 23:16 =
//   N - 1), PLL0STAT 0x088 (MSEL0, NSEL0, PLLE0_STAT bit 24, PLLC0_STAT bit 25, PLOCK0 bit 26),
//   PLL0FEED 0x08C (§4.5.8: 0xAA then 0x55 on consecutive bus cycles makes PLL0CON and PLL0CFG
//   take effect), CCLKCFG 0x104 (CCLK = PLL clock / (CCLKSEL + 1), no feed), CLKSRCSEL 0x10C
//   (0 IRC, 1 main oscillator, 2 RTC), PCLKSEL0 0x1A8 / PCLKSEL1 0x1AC (Table 40, 41: two bits
//   a peripheral, UART0 at PCLKSEL0 7:6; 00 CCLK/4 at reset, 01 CCLK, 10 CCLK/2, 11 CCLK/8).
// Fcco = 2 x M x Fin / N (§4.5.10); PLL0 drives CCLK only while enabled and connected, and can
// be connected only while enabled (§4.5.2); otherwise CCLK comes from the source clock directly.
// Errata sheet ES_LPC176x, PCLKSELx.1: a PCLKSEL0/1 write made while PLL0 is enabled and
// connected may not take effect; the work-around is to set them with PLL0 not connected. The
// model takes the strict side: such a write is ignored, with an event naming the erratum.
// The ROM's PLL0 values are not published; UM10360 §32.3 gives the ISP's CCLK as 14.748 MHz. The
// model takes M 295, N 8, CCLKSEL 19 from an IRC trimmed to 3.9988 MHz (inside the 4 MHz
// IRC's 1 % tolerance), which gives CCLK 14.7456 MHz, and leaves PCLKSEL0 at its reset value:
// UART0 then runs at CCLK/4 = 3.6864 MHz, as on silicon (§32.3, and the divisors of a board at
// 115200, silicon notes §1.2).
#include "clocks.h"

#include "chip_state.h"

namespace sim {
namespace {

constexpr uint32_t pll0con_reg = 0x080, pll0cfg_reg = 0x084, pll0stat_reg = 0x088,
                   pll0feed_reg = 0x08C, cclkcfg_reg = 0x104, clksrcsel_reg = 0x10C,
                   pclksel0_reg = 0x1A8, pclksel1_reg = 0x1AC;
constexpr uint32_t plle = 1, pllc = 2;
constexpr uint32_t rom_msel = 294, rom_nsel = 7, rom_cclksel = 19;
constexpr double rom_cclk_hz = 14745600;
constexpr double irc_hz = rom_cclk_hz * (rom_nsel + 1) * (rom_cclksel + 1) / (2.0 * (rom_msel + 1));
constexpr double main_osc_hz = 12000000; // model: the usual 12 MHz crystal
constexpr double rtc_hz = 32768;

bool modelled(const chip& c) {
    return c.p->fam->clocks == clock_tree::lpc17xx;
}

double source_hz(const clock_state& k) {
    switch (k.clksrcsel & 3) {
    case 1:
        return main_osc_hz;
    case 2:
        return rtc_hz;
    default:
        return irc_hz;
    }
}

bool connected(const clock_state& k) {
    return (k.pll0con_active & (plle | pllc)) == (plle | pllc);
}

uint32_t pll0stat(const clock_state& k) {
    uint32_t v = k.pll0cfg_active & 0x00FF7FFF;
    if (k.pll0con_active & plle)
        v |= 1u << 24 | 1u << 26; // locked at once: the lock time is not modelled
    if (connected(k))
        v |= 1u << 25;
    return v;
}

// The four peripheral clock dividers of Table 40 (CAN's CCLK/6 does not concern UART0).
double pclk_divider(uint32_t bits) {
    static constexpr double divider[4] = {4, 1, 2, 8};
    return divider[bits & 3];
}

void feed(chip& c) {
    clock_state& k = c.clocks;
    uint32_t con = k.pll0con & (plle | pllc);
    if (!(con & plle))
        con &= ~pllc; // connecting needs the PLL enabled (§4.5.2)
    if (k.pll0cfg != k.pll0cfg_active) {
        // The PLL's multiplier and divider change only while it is disabled (§4.5.13 steps 2-5).
        if (k.pll0con_active & plle)
            emit(c, "clock",
                 {text_field("register", "PLL0CFG"), text_field("outcome", "ignored"),
                  text_field("reason", "pll0_enabled")});
        else
            k.pll0cfg_active = k.pll0cfg;
    }
    k.pll0con_active = con;
    emit(c, "clock",
         {text_field("register", "PLL0CON"), number_field("value", con),
          number_field("cclk_hz", static_cast<uint64_t>(cclk_hz(c)))});
}

} // namespace

void clocks_reset(chip& c) {
    clock_state& k = c.clocks;
    k = clock_state{};
    if (!modelled(c))
        return;
    k.pll0cfg = k.pll0cfg_active = rom_msel | rom_nsel << 16;
    k.pll0con = k.pll0con_active = plle | pllc;
    k.cclkcfg = rom_cclksel;
}

double cclk_hz(const chip& c) {
    if (!modelled(c))
        return c.p->fam->uart.core_hz;
    const clock_state& k = c.clocks;
    double in = source_hz(k);
    if (connected(k)) {
        double m = (k.pll0cfg_active & 0x7FFF) + 1.0, n = ((k.pll0cfg_active >> 16) & 0xFF) + 1.0;
        in = 2.0 * m * in / n;
    }
    return in / ((k.cclkcfg & 0xFF) + 1.0);
}

double uart_clock_hz(const chip& c) {
    if (!modelled(c))
        return c.p->fam->uart.clock_hz;
    return cclk_hz(c) / pclk_divider(c.clocks.pclksel0 >> 6);
}

void clocks_bus_access(chip& c) {
    c.clocks.feed_armed = false;
}

bool clocks_read(chip& c, uint32_t offset, uint32_t& value) {
    if (!modelled(c))
        return false;
    const clock_state& k = c.clocks;
    c.clocks.feed_armed = false;
    switch (offset) {
    case pll0con_reg:
        value = k.pll0con;
        return true;
    case pll0cfg_reg:
        value = k.pll0cfg;
        return true;
    case pll0stat_reg:
        value = pll0stat(k);
        return true;
    case cclkcfg_reg:
        value = k.cclkcfg;
        return true;
    case clksrcsel_reg:
        value = k.clksrcsel;
        return true;
    case pclksel0_reg:
        value = k.pclksel0;
        return true;
    case pclksel1_reg:
        value = k.pclksel1;
        return true;
    default:
        return false;
    }
}

bool clocks_write(chip& c, uint32_t offset, uint32_t value) {
    if (!modelled(c))
        return false;
    clock_state& k = c.clocks;
    const bool armed = k.feed_armed;
    k.feed_armed = false;
    const double cclk = cclk_hz(c), uart = uart_clock_hz(c);
    switch (offset) {
    case pll0con_reg:
        k.pll0con = value & 3;
        return false;
    case pll0cfg_reg:
        k.pll0cfg = value & 0x00FF7FFF;
        return false;
    case pll0feed_reg:
        if ((value & 0xFF) == 0xAA)
            k.feed_armed = true;
        else if ((value & 0xFF) == 0x55 && armed)
            feed(c);
        break;
    case cclkcfg_reg:
        k.cclkcfg = value & 0xFF;
        break;
    case clksrcsel_reg:
        // Changing the source with PLL0 connected is not allowed (§4.5.13 step 4): ignored.
        if (connected(k))
            emit(c, "clock",
                 {text_field("register", "CLKSRCSEL"), text_field("outcome", "ignored"),
                  text_field("reason", "pll0_connected")});
        else
            k.clksrcsel = value & 3;
        break;
    case pclksel0_reg:
    case pclksel1_reg: {
        const char* name = offset == pclksel0_reg ? "PCLKSEL0" : "PCLKSEL1";
        if (connected(k)) {
            emit(c, "clock",
                 {text_field("register", name), text_field("outcome", "ignored"),
                  text_field("reason", "erratum PCLKSELx.1: PLL0 connected")});
            return false;
        }
        (offset == pclksel0_reg ? k.pclksel0 : k.pclksel1) = value;
        emit(c, "clock", {text_field("register", name), number_field("value", value)});
        break;
    }
    default:
        return false;
    }
    return cclk_hz(c) != cclk || uart_clock_hz(c) != uart;
}

} // namespace sim
