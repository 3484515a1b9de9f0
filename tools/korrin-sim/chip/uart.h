// The ISP UART as code started by "G" sees it: the 16550-style UART of LPC11xx, LPC11U6x,
// LPC13xx, LPC17xx and LPC40xx, or the USART of LPC8xx. Time is the emulated core's own
// (microseconds on the chip's model timeline): received bytes wait in the receive buffer and
// are lost beyond it, written bytes occupy the transmitter for ten bit times each at the rate
// the divisors give.
#pragma once

#include "parts.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace sim {

struct chip;

struct received_byte {
    uint8_t byte;
    double arrival; // when its last bit has come
};

struct uart_state {
    std::deque<received_byte> rx; // what has come, and what will have come by then
    bool overrun = false;         // a byte arrived while the receive buffer was full
    uint64_t lost = 0;
    double tx_free_at = 0;      // when the last byte written has left the transmitter
    std::string tx_out;         // bytes written, not yet handed to the line
    std::vector<double> tx_end; // when each of them has left
    uint32_t idle_polls = 0;    // status reads in a row with nothing received and nothing to send
    bool polled_before = false; // the last access was a status read, which read last_status
    uint32_t last_status = 0;
    double byte_us = 0; // ten bit times at the divisors' rate
    // 16550
    uint8_t dll = 1, dlm = 0, ier = 0, lcr = 0, fcr = 0, fdr = 0x10, scr = 0;
    // LPC8xx USART
    uint32_t cfg = 0, ctl = 0, brg = 0, osr = 15, intenset = 0;
};

// Status reads in a row that find nothing to do before the core is stopped until a byte comes.
constexpr uint32_t idle_poll_limit = 32;

// The receive buffer's depth: the 16550's FIFO, or the USART's single receive register.
uint32_t rx_depth(const part& p);

// The registers as the ROM leaves them for code it starts: 8 data bits, FIFOs on, the
// divisors that give the rate the host synchronised at (the best the clock allows), and the
// receive interrupt enabled (which interrupts the ROM leaves on is not published: the model
// takes the case that catches code running with interrupts unmasked).
void uart_setup_for_rom(chip& c);

// The UART's clock changed under its divisors: the rate moves with it.
void uart_clock_changed(chip& c, double now);

// The UART asks for its receive interrupt: a byte is there at time now and the receive
// interrupt is enabled (16550 IER bit 0, USART INTENSET RXRDYEN bit 0).
bool uart_rx_interrupt(const chip& c, double now);

// The rate the divisors give now, rounded to whole baud.
uint32_t uart_rate(const chip& c);

// Register access at an offset from the UART's base, at core time now. The core sees a byte
// once its arrival time has come. A status read that finds nothing received and nothing to
// send reports wait_for_byte after idle_poll_limit such reads in a row; one that reads the same
// status as the read just before reports when it can next change (a byte arrives, the
// transmitter moves on), so the core may skip the loop's turns until then.
struct poll_result {
    bool wait_for_byte = false;
    double skip_to = 0; // 0: nothing to skip to
};
uint32_t uart_read(chip& c, uint32_t offset, double now, poll_result& poll);
void uart_write(chip& c, uint32_t offset, uint32_t value, double now);

// A byte from the line enters the receive buffer at its arrival time, or is lost when the
// buffer is full.
bool uart_rx_full(const chip& c);
void uart_receive(chip& c, uint8_t byte, double arrival);

// Bytes written so far go to the line at the current rate.
void uart_flush(chip& c);

// The 16550 divisors for a rate at a clock: DLL/DLM, DIVADDVAL and MULVAL with the least
// error (a fractional part needs a divisor of 3 or more). Returns the rate they give.
struct divisors_16550 {
    uint32_t dl = 1, divaddval = 0, mulval = 1;
};
double best_16550(uint32_t clock_hz, uint32_t rate, divisors_16550& out);

} // namespace sim
