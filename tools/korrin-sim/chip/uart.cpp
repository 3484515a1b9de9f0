// The ISP UART's registers for code on the emulated core.
// 16550 UART: UM10360 Rev. 3 ch. 14 (LPC176x/5x UART0 at 0x4000C000; Table 280 LSR at
// 0x4000C014: RDR bit 0, OE bit 1 cleared by reading LSR, THRE bit 5, TEMT bit 6; §14.4.12 FDR:
// DIVADDVAL 3:0, MULVAL 7:4, 1 <= MULVAL <= 15, DIVADDVAL < MULVAL); UM10462 Rev. 5.5 §12.5.14
// Table 247 (LPC11Uxx USART FDR at 0x40008028: with DIVADDVAL > 0 and DLM = 0, DLL must be 3 or
// more). The LPC11xx, LPC13xx and LPC11U6x UARTs at 0x40008000 are taken to match (UM10398,
// UM10375 and UM10732 not read here).
// LPC8xx USART: CFG 0x00, CTL 0x04, STAT 0x08 (RXRDY bit 0, RXIDLE 1, TXRDY 2, TXIDLE 3,
// OVERRUNINT 8, written 1 to clear), RXDAT 0x14, RXDATSTAT 0x18, TXDAT 0x1C, BRG 0x20, OSR 0x28
// (UM10800, UM11029; the STAT bits as NXP's LPC8xx driver headers name them); OSR selects 16 down
// to 5 times oversampling (as UM10850 §21.7.7 describes the same USART); LPC81x's USART has no OSR
// (its registers end at INTSTAT 0x24, UM10601).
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
constexpr uint32_t cfg_reg = 0x00, ctl_reg = 0x04, stat_reg = 0x08, intenset_reg = 0x0C,
                   intenclr_reg = 0x10, rxdat_reg = 0x14, rxdatstat_reg = 0x18, txdat_reg = 0x1C,
                   brg_reg = 0x20, osr_reg = 0x28;
constexpr uint32_t cfg_enable = 0x01, cfg_8_bits = 0x04;
constexpr uint32_t stat_rxrdy = 0x01, stat_rxidle = 0x02, stat_txrdy = 0x04, stat_txidle = 0x08,
                   stat_overrun = 0x100;

bool is_16550(const chip& c) {
    return c.p->fam->uart.kind == uart_kind::uart16550;
}

double rate_of(const chip& c) {
    const uart_state& u = c.uart;
    const double clock = uart_clock_hz(c);
    if (is_16550(c)) {
        uint32_t dl = static_cast<uint32_t>(u.dlm) << 8 | u.dll;
        if (dl == 0)
            dl = 1;
        uint32_t divaddval = u.fdr & 0x0F, mulval = u.fdr >> 4;
        // The fractional divider works only with a divisor of 3 or more and DIVADDVAL below
        // MULVAL; outside that its output is undefined, and the simulator leaves it out (model
        // choice).
        double fraction =
            (divaddval >= mulval || dl < 3) ? 0.0 : static_cast<double>(divaddval) / mulval;
        return clock / (16.0 * dl * (1.0 + fraction));
    }
    return clock / ((static_cast<double>(u.brg & 0xFFFF) + 1) * ((u.osr & 0x0F) + 1.0));
}

double byte_us(const chip& c) {
    return c.uart.byte_us > 0 ? c.uart.byte_us : 10e6 / rate_of(c);
}

void refresh_rate(chip& c) {
    c.uart.byte_us = 10e6 / rate_of(c);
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
    refresh_rate(c);
    set_baud(c, uart_rate(c));
}

void transmit(chip& c, uint8_t byte, double now) {
    uart_state& u = c.uart;
    if (in_flight(c, now) >= tx_capacity(c))
        return; // written into a full transmitter: lost
    u.tx_free_at = std::max(u.tx_free_at, now) + byte_us(c);
    if (!ram_code_byte_reaches_host(c, byte))
        return;
    u.tx_out.push_back(static_cast<char>(byte));
    u.tx_end.push_back(u.tx_free_at);
}

bool rx_visible(const chip& c, double now) {
    return !c.uart.rx.empty() && c.uart.rx.front().arrival <= now;
}

uint8_t take_rx(chip& c, double now) {
    uart_state& u = c.uart;
    if (!rx_visible(c, now))
        return 0;
    uint8_t b = u.rx.front().byte;
    u.rx.pop_front();
    return b;
}

// A status read: nothing received yet and nothing left to send is an idle poll; the same
// status read twice in a row cannot change before the next byte arrives or the transmitter
// moves on.
void status_polled(chip& c, double now, uint32_t flight, uint32_t value, poll_result& poll) {
    uart_state& u = c.uart;
    const bool repeat = u.polled_before && value == u.last_status;
    u.polled_before = true;
    u.last_status = value;
    if (u.rx.empty() && flight == 0) {
        poll.wait_for_byte = ++u.idle_polls >= idle_poll_limit;
        return;
    }
    u.idle_polls = 0;
    if (!repeat)
        return;
    double next = 0;
    if (!u.rx.empty() && u.rx.front().arrival > now)
        next = u.rx.front().arrival;
    if (flight > 0) {
        double moves = u.tx_free_at - (flight - 1) * byte_us(c);
        next = next == 0 ? moves : std::min(next, moves);
    }
    if (next > now)
        poll.skip_to = next;
}

uint32_t read_16550(chip& c, uint32_t offset, double now, poll_result& poll) {
    uart_state& u = c.uart;
    bool dlab = u.lcr & lcr_dlab;
    switch (offset) {
    case rbr_thr_dll:
        return dlab ? u.dll : take_rx(c, now);
    case dlm_ier:
        return dlab ? u.dlm : u.ier;
    case iir_fcr:
        return (u.fcr & fcr_fifo_enable) ? 0xC1 : 0x01; // no interrupt pending
    case lcr_reg:
        return u.lcr;
    case lsr_reg: {
        uint32_t flight = in_flight(c, now);
        uint32_t v = (rx_visible(c, now) ? lsr_rdr : 0) | (u.overrun ? lsr_oe : 0) |
                     (flight <= 1 ? lsr_thre : 0) | (flight == 0 ? lsr_temt : 0);
        u.overrun = false; // a read of LSR clears OE
        status_polled(c, now, flight, v, poll);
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
            while (rx_visible(c, now))
                u.rx.pop_front();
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

uint32_t read_usart(chip& c, uint32_t offset, double now, poll_result& poll) {
    uart_state& u = c.uart;
    switch (offset) {
    case cfg_reg:
        return u.cfg;
    case ctl_reg:
        return u.ctl;
    case intenset_reg:
        return u.intenset;
    case stat_reg: {
        uint32_t flight = in_flight(c, now);
        uint32_t v = (rx_visible(c, now) ? stat_rxrdy : stat_rxidle) |
                     (flight <= 1 ? stat_txrdy : 0) | (flight == 0 ? stat_txidle : 0) |
                     (u.overrun ? stat_overrun : 0);
        status_polled(c, now, flight, v, poll);
        return v;
    }
    case rxdat_reg:
    case rxdatstat_reg:
        return take_rx(c, now);
    case brg_reg:
        return u.brg;
    case osr_reg:
        return c.p->fam->uart.osr ? u.osr : 0;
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
    case intenset_reg:
        u.intenset |= value;
        return;
    case intenclr_reg:
        u.intenset &= ~value;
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
        if (!c.p->fam->uart.osr)
            return;
        u.osr = value & 0x0F;
        return rate_changed(c, now);
    default:
        return;
    }
}

// The USART's oversampling (5 to 16 where it can be chosen) and divider closest to the rate,
// the higher oversampling first.
double best_usart(uint32_t clock_hz, uint32_t rate, bool any_osr, uint32_t& osr, uint32_t& brg) {
    double best_error = 1e300, best_rate = 0;
    for (uint32_t o = 15; o >= (any_osr ? 4u : 15u); --o) {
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
        best_16550(static_cast<uint32_t>(std::lround(uart_clock_hz(c))), c.baud, d);
        u.dll = static_cast<uint8_t>(d.dl & 0xFF);
        u.dlm = static_cast<uint8_t>(d.dl >> 8);
        u.fdr = static_cast<uint8_t>(d.mulval << 4 | d.divaddval);
        u.lcr = 0x03; // 8 data bits, 1 stop bit, no parity
        u.fcr = fcr_fifo_enable;
        u.ier = 0x01; // RBR interrupt enable
    } else {
        best_usart(static_cast<uint32_t>(std::lround(uart_clock_hz(c))), c.baud, m.osr, u.osr,
                   u.brg);
        u.cfg = cfg_enable | cfg_8_bits;
        u.intenset = 0x01; // RXRDYEN
    }
    refresh_rate(c);
}

bool uart_rx_interrupt(const chip& c, double now) {
    const bool enabled = is_16550(c) ? (c.uart.ier & 0x01) : (c.uart.intenset & 0x01);
    return enabled && rx_visible(c, now);
}

void uart_clock_changed(chip& c, double now) {
    rate_changed(c, now);
}

uint32_t uart_rate(const chip& c) {
    return static_cast<uint32_t>(std::lround(rate_of(c)));
}

uint32_t uart_read(chip& c, uint32_t offset, double now, poll_result& poll) {
    poll = {};
    if (is_16550(c) ? offset != lsr_reg : offset != stat_reg) {
        c.uart.idle_polls = 0; // any other access breaks the run of polls
        c.uart.polled_before = false;
    }
    return is_16550(c) ? read_16550(c, offset, now, poll) : read_usart(c, offset, now, poll);
}

void uart_write(chip& c, uint32_t offset, uint32_t value, double now) {
    c.uart.idle_polls = 0;
    c.uart.polled_before = false;
    if (is_16550(c))
        write_16550(c, offset, value, now);
    else
        write_usart(c, offset, value, now);
}

bool uart_rx_full(const chip& c) {
    return c.uart.rx.size() >= rx_depth(*c.p);
}

void uart_receive(chip& c, uint8_t byte, double arrival) {
    uart_state& u = c.uart;
    if (!is_16550(c) && !(u.cfg & cfg_enable))
        return;
    if (uart_rx_full(c)) {
        ++u.lost;
        if (!u.overrun)
            emit(c, "overrun", {number_field("lost", u.lost)});
        u.overrun = true;
        return;
    }
    u.rx.push_back({byte, arrival});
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
