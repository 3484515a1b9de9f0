// The ISP UART's registers for code on the emulated core. Register maps and bits:
// 16550 UART: UM10360 (LPC17xx) Table 271 register map, Table 275 LSR, Table 278 FDR, §14.4.12
// (a fractional divider needs DLM:DLL of 3 or more); UM10398 (LPC11xx) ch. 13, UM10375 (LPC13xx)
// ch. 12 and UM10732 (LPC11U6x USART0) the same registers at 0x40008000.
// LPC8xx USART: UM10800 (LPC82x) ch. 15 register overview (CFG 0x00, CTL 0x04, STAT 0x08, RXDAT
// 0x14, TXDAT 0x1C, BRG 0x20, OSR 0x28), the STAT bits, and baud = U_PCLK / ((BRG + 1) x
// (OSR + 1)); UM11029 (LPC84x) ch. 14 and UM10601 (LPC81x) ch. 15 the same at 0x40064000.
#include "uart.h"

#include "chip_state.h"

#include <cmath>

namespace sim {
namespace {

// 16550 registers.
constexpr uint32_t rbr_thr_dll = 0x00, dlm_ier = 0x04, iir_fcr = 0x08, lcr_reg = 0x0C,
                   lsr_reg = 0x14, scr_reg = 0x1C, fdr_reg = 0x28;
constexpr uint8_t lcr_dlab = 0x80;
constexpr uint8_t lsr_rdr = 0x01, lsr_oe = 0x02, lsr_thre = 0x20, lsr_temt = 0x40;
constexpr uint8_t fcr_fifo_enable = 0x01, fcr_rx_reset = 0x02;

// USART registers.
constexpr uint32_t cfg_reg = 0x00, ctl_reg = 0x04, stat_reg = 0x08, rxdat_reg = 0x14,
                   rxdatstat_reg = 0x18, txdat_reg = 0x1C, brg_reg = 0x20, osr_reg = 0x28;
constexpr uint32_t cfg_enable = 0x01, cfg_8_bits = 0x04;
constexpr uint32_t stat_rxrdy = 0x01, stat_rxidle = 0x02, stat_txrdy = 0x04, stat_txidle = 0x08,
                   stat_overrun = 0x100;

bool is_16550(const chip& c) {
    return c.p->fam->uart.kind == uart_kind::uart16550;
}

double rate_of(const chip& c) {
    const uart_state& u = c.uart;
    const double clock = c.p->fam->uart.clock_hz;
    if (is_16550(c)) {
        uint32_t dl = static_cast<uint32_t>(u.dlm) << 8 | u.dll;
        if (dl == 0)
            dl = 1;
        uint32_t divaddval = u.fdr & 0x0F, mulval = u.fdr >> 4;
        // The fractional divider works only with a divisor of 3 or more and MULVAL of 1 or
        // more; outside that the simulator leaves it out (model choice).
        double fraction = (mulval == 0 || dl < 3) ? 0.0 : static_cast<double>(divaddval) / mulval;
        return clock / (16.0 * dl * (1.0 + fraction));
    }
    return clock / ((static_cast<double>(u.brg & 0xFFFF) + 1) * ((u.osr & 0x0F) + 1));
}

double byte_us(const chip& c) {
    return 10e6 / rate_of(c);
}

// Bytes still in the transmitter at time now: its buffer and the shift register.
uint32_t in_flight(const chip& c, double now) {
    double left = c.uart.tx_free_at - now;
    return left <= 0 ? 0 : static_cast<uint32_t>(std::ceil(left / byte_us(c) - 1e-9));
}

uint32_t tx_capacity(const chip& c) {
    return is_16550(c) ? 17 : 2; // the 16-byte FIFO or TXDAT, and the shift register
}

// The bytes that have left the transmitter go out at the old rate; the ones still in it leave
// at the new one (garbled if the host has not followed).
void rate_changed(chip& c, double now) {
    uart_state& u = c.uart;
    size_t gone = 0;
    while (gone < u.tx_end.size() && u.tx_end[gone] <= now)
        ++gone;
    if (gone > 0) {
        std::string left_already = u.tx_out.substr(0, gone);
        u.tx_out.erase(0, gone);
        u.tx_end.erase(u.tx_end.begin(), u.tx_end.begin() + static_cast<long>(gone));
        if (!c.options.mute_ram_code)
            send(c, left_already);
    }
    set_baud(c, uart_rate(c));
}

void transmit(chip& c, uint8_t byte, double now) {
    uart_state& u = c.uart;
    if (in_flight(c, now) >= tx_capacity(c))
        return; // written into a full transmitter: lost
    u.tx_free_at = std::max(u.tx_free_at, now) + byte_us(c);
    u.tx_out.push_back(static_cast<char>(byte));
    u.tx_end.push_back(u.tx_free_at);
}

uint8_t take_rx(chip& c) {
    uart_state& u = c.uart;
    if (u.rx.empty())
        return 0;
    uint8_t b = u.rx.front();
    u.rx.pop_front();
    return b;
}

uint32_t read_16550(chip& c, uint32_t offset, double now, bool& idle) {
    uart_state& u = c.uart;
    bool dlab = u.lcr & lcr_dlab;
    switch (offset) {
    case rbr_thr_dll:
        return dlab ? u.dll : take_rx(c);
    case dlm_ier:
        return dlab ? u.dlm : u.ier;
    case iir_fcr:
        return (u.fcr & fcr_fifo_enable) ? 0xC1 : 0x01; // no interrupt pending
    case lcr_reg:
        return u.lcr;
    case lsr_reg: {
        uint32_t flight = in_flight(c, now);
        uint32_t v = (u.rx.empty() ? 0 : lsr_rdr) | (u.overrun ? lsr_oe : 0) |
                     (flight <= 1 ? lsr_thre : 0) | (flight == 0 ? lsr_temt : 0);
        u.overrun = false; // a read of LSR clears OE
        idle = u.rx.empty() && flight == 0;
        return v;
    }
    case scr_reg:
        return u.scr;
    case fdr_reg:
        return u.fdr;
    default:
        return 0;
    }
}

void write_16550(chip& c, uint32_t offset, uint32_t value, double now) {
    uart_state& u = c.uart;
    bool dlab = u.lcr & lcr_dlab;
    auto byte = static_cast<uint8_t>(value);
    switch (offset) {
    case rbr_thr_dll:
        if (!dlab)
            return transmit(c, byte, now);
        u.dll = byte;
        return rate_changed(c, now);
    case dlm_ier:
        if (!dlab) {
            u.ier = byte;
            return;
        }
        u.dlm = byte;
        return rate_changed(c, now);
    case iir_fcr:
        u.fcr = byte;
        if (byte & fcr_rx_reset)
            u.rx.clear();
        return;
    case lcr_reg:
        u.lcr = byte;
        return;
    case scr_reg:
        u.scr = byte;
        return;
    case fdr_reg:
        u.fdr = byte;
        return rate_changed(c, now);
    default:
        return;
    }
}

uint32_t read_usart(chip& c, uint32_t offset, double now, bool& idle) {
    uart_state& u = c.uart;
    switch (offset) {
    case cfg_reg:
        return u.cfg;
    case ctl_reg:
        return u.ctl;
    case stat_reg: {
        uint32_t flight = in_flight(c, now);
        idle = u.rx.empty() && flight == 0;
        return (u.rx.empty() ? stat_rxidle : stat_rxrdy) | (flight <= 1 ? stat_txrdy : 0) |
               (flight == 0 ? stat_txidle : 0) | (u.overrun ? stat_overrun : 0);
    }
    case rxdat_reg:
        return take_rx(c);
    case rxdatstat_reg:
        return take_rx(c);
    case brg_reg:
        return u.brg;
    case osr_reg:
        return u.osr;
    default:
        return 0;
    }
}

void write_usart(chip& c, uint32_t offset, uint32_t value, double now) {
    uart_state& u = c.uart;
    switch (offset) {
    case cfg_reg:
        u.cfg = value;
        return;
    case ctl_reg:
        u.ctl = value;
        return;
    case stat_reg:
        if (value & stat_overrun)
            u.overrun = false; // write 1 to clear
        return;
    case txdat_reg:
        if (u.cfg & cfg_enable)
            transmit(c, static_cast<uint8_t>(value), now);
        return;
    case brg_reg:
        u.brg = value & 0xFFFF;
        return rate_changed(c, now);
    case osr_reg:
        u.osr = value & 0x0F;
        return rate_changed(c, now);
    default:
        return;
    }
}

// The USART's oversampling (5 to 16) and divider closest to the rate, 16 first.
double best_usart(uint32_t clock_hz, uint32_t rate, uint32_t& osr, uint32_t& brg) {
    double best_error = 1e300, best_rate = 0;
    for (uint32_t o = 15; o >= 4; --o) {
        double ideal = static_cast<double>(clock_hz) / (static_cast<double>(rate) * (o + 1));
        auto d = static_cast<uint32_t>(std::lround(ideal));
        if (d < 1 || d > 65536)
            continue;
        double got = static_cast<double>(clock_hz) / (static_cast<double>(d) * (o + 1));
        double error = std::abs(got - rate);
        if (error < best_error - 1e-9) {
            best_error = error;
            best_rate = got;
            osr = o;
            brg = d - 1;
        }
    }
    return best_rate;
}

} // namespace

uint32_t rx_depth(const part& p) {
    return p.fam->uart.kind == uart_kind::uart16550 ? 16 : 1;
}

double best_16550(uint32_t clock_hz, uint32_t rate, divisors_16550& out) {
    double best_error = 1e300, best_rate = 0;
    for (uint32_t divaddval = 0; divaddval < 15; ++divaddval) {
        for (uint32_t mulval = divaddval + 1; mulval <= 15; ++mulval) {
            if (divaddval == 0 && mulval > 1)
                break;
            double factor = 1.0 + static_cast<double>(divaddval) / mulval;
            double ideal = clock_hz / (16.0 * rate * factor);
            auto dl = static_cast<uint32_t>(std::lround(ideal));
            if (dl < (divaddval ? 3u : 1u) || dl > 0xFFFF)
                continue;
            double got = clock_hz / (16.0 * dl * factor);
            double error = std::abs(got - rate);
            if (error < best_error - 1e-9) {
                best_error = error;
                best_rate = got;
                out = {dl, divaddval, mulval};
            }
        }
    }
    return best_rate;
}

void uart_setup_for_rom(chip& c) {
    uart_state& u = c.uart;
    u = uart_state{};
    const uart_model& m = c.p->fam->uart;
    if (m.kind == uart_kind::none || c.baud == 0)
        return;
    if (m.kind == uart_kind::uart16550) {
        divisors_16550 d;
        best_16550(m.clock_hz, c.baud, d);
        u.dll = static_cast<uint8_t>(d.dl & 0xFF);
        u.dlm = static_cast<uint8_t>(d.dl >> 8);
        u.fdr = static_cast<uint8_t>(d.mulval << 4 | d.divaddval);
        u.lcr = 0x03; // 8 data bits, 1 stop bit, no parity
        u.fcr = fcr_fifo_enable;
    } else {
        best_usart(m.clock_hz, c.baud, u.osr, u.brg);
        u.cfg = cfg_enable | cfg_8_bits;
    }
}

uint32_t uart_rate(const chip& c) {
    return static_cast<uint32_t>(std::lround(rate_of(c)));
}

uint32_t uart_read(chip& c, uint32_t offset, double now, bool& idle) {
    idle = false;
    uint32_t v = is_16550(c) ? read_16550(c, offset, now, idle) : read_usart(c, offset, now, idle);
    c.uart.idle_polls = idle ? c.uart.idle_polls + 1 : 0;
    idle = c.uart.idle_polls >= idle_poll_limit;
    return v;
}

void uart_write(chip& c, uint32_t offset, uint32_t value, double now) {
    c.uart.idle_polls = 0;
    if (is_16550(c))
        write_16550(c, offset, value, now);
    else
        write_usart(c, offset, value, now);
}

void uart_receive(chip& c, uint8_t byte) {
    uart_state& u = c.uart;
    if (!is_16550(c) && !(u.cfg & cfg_enable))
        return;
    if (u.rx.size() >= rx_depth(*c.p)) {
        ++u.lost;
        if (!u.overrun)
            emit(c, "overrun", {number_field("lost", u.lost)});
        u.overrun = true;
        return;
    }
    u.rx.push_back(byte);
}

void uart_flush(chip& c) {
    uart_state& u = c.uart;
    if (u.tx_out.empty())
        return;
    if (!c.options.mute_ram_code)
        send(c, u.tx_out);
    u.tx_out.clear();
    u.tx_end.clear();
}

} // namespace sim
