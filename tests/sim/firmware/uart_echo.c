// A test program for code started by "G": it echoes what the UART receives and carries out a
// few commands, each a byte from 0xF0 up followed by its arguments:
//   0xF0 a b c   acknowledge with 0xF0 at the old rate, wait until it has left, then set the
//                divisors (16550: DLL a, DLM b, FDR c; USART: BRG a | b << 8, OSR c)
//   0xF1 + 5 words  call the IAP entry with that command table; answer three result words
//   0xF2 n       busy for n x 10000 loop turns, then answer 1 if the receiver overran, else 0
//   0xF3         request a system reset
//   0xF4         return to the boot ROM
//   0xF5         answer the divisors as 0xF0 takes them
//   0xF6 address answer the word at the address
//   0xF7 address value  write the word to the address, answer 0xF7
//   0xF8 address value  write the word to the address between the two halves of a PLL feed
//                (0xAA and 0x55 to the feed register 0x400FC08C), answer 0xF8
//   0xF9         answer the stack pointer the program was started with
//   0xFA         answer 0xFA, then unmask interrupts (they are masked from the start)
// Cortex-M0 instructions only, so one build serves every core.
#include <stdint.h>

extern volatile uint32_t params[3];

#define REG(offset) (*(volatile uint32_t*)(params[0] + (offset)))

static int is_usart(void) {
    return params[1] != 0;
}

static int rx_ready(void) {
    return is_usart() ? (REG(0x08) & 0x01) : (REG(0x14) & 0x01);
}

static int overran(void) {
    if (is_usart()) {
        uint32_t stat = REG(0x08);
        REG(0x08) = 0x100;
        return (stat & 0x100) != 0;
    }
    return (REG(0x14) & 0x02) != 0;
}

static uint8_t get(void) {
    while (!rx_ready()) {
    }
    return (uint8_t)(is_usart() ? REG(0x14) : REG(0x00));
}

static void put(uint8_t b) {
    if (is_usart()) {
        while (!(REG(0x08) & 0x04)) {
        }
        REG(0x1C) = b;
    } else {
        while (!(REG(0x14) & 0x20)) {
        }
        REG(0x00) = b;
    }
}

static void drain(void) {
    if (is_usart()) {
        while (!(REG(0x08) & 0x08)) {
        }
    } else {
        while (!(REG(0x14) & 0x40)) {
        }
    }
}

static uint32_t get_word(void) {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i)
        w |= (uint32_t)get() << (8 * i);
    return w;
}

static void put_word(uint32_t w) {
    for (int i = 0; i < 4; ++i)
        put((uint8_t)(w >> (8 * i)));
}

static void set_divisors(uint8_t a, uint8_t b, uint8_t c) {
    if (is_usart()) {
        REG(0x00) &= ~1u;
        REG(0x20) = (uint32_t)a | (uint32_t)b << 8;
        REG(0x28) = c;
        REG(0x00) |= 1u;
    } else {
        REG(0x0C) |= 0x80;
        REG(0x00) = a;
        REG(0x04) = b;
        REG(0x0C) &= ~0x80u;
        REG(0x28) = c;
    }
}

static void put_divisors(void) {
    if (is_usart()) {
        uint32_t brg = REG(0x20);
        put((uint8_t)brg);
        put((uint8_t)(brg >> 8));
        put((uint8_t)REG(0x28));
    } else {
        REG(0x0C) |= 0x80;
        uint8_t dll = (uint8_t)REG(0x00), dlm = (uint8_t)REG(0x04);
        REG(0x0C) &= ~0x80u;
        put(dll);
        put(dlm);
        put((uint8_t)REG(0x28));
    }
}

typedef void (*iap_entry)(uint32_t* command, uint32_t* result);

void main_entry(uint32_t entry_sp) {
    __asm__ volatile("cpsid i");
    for (;;) {
        uint8_t b = get();
        if (b == 0xF0) {
            uint8_t a = get(), m = get(), f = get();
            put(0xF0);
            drain();
            set_divisors(a, m, f);
        } else if (b == 0xF1) {
            uint32_t command[5], result[3] = {0, 0, 0};
            for (int i = 0; i < 5; ++i)
                command[i] = get_word();
            ((iap_entry)params[2])(command, result);
            for (int i = 0; i < 3; ++i)
                put_word(result[i]);
        } else if (b == 0xF2) {
            uint32_t turns = (uint32_t)get() * 10000;
            for (volatile uint32_t i = 0; i < turns; ++i) {
            }
            put(overran() ? 1 : 0);
        } else if (b == 0xF3) {
            *(volatile uint32_t*)0xE000ED0C = 0x05FA0004;
        } else if (b == 0xF4) {
            return;
        } else if (b == 0xF5) {
            put_divisors();
        } else if (b == 0xF6) {
            put_word(*(volatile uint32_t*)get_word());
        } else if (b == 0xF7) {
            volatile uint32_t* at = (volatile uint32_t*)get_word();
            *at = get_word();
            put(0xF7);
        } else if (b == 0xF8) {
            volatile uint32_t* at = (volatile uint32_t*)get_word();
            uint32_t value = get_word();
            volatile uint32_t* feed = (volatile uint32_t*)0x400FC08C;
            *at = value;
            *feed = 0xAA;
            *feed = 0x55;
            put(0xF8);
        } else if (b == 0xFA) {
            put(0xFA);
            drain();
            __asm__ volatile("cpsie i");
        } else if (b == 0xF9) {
            put_word(entry_sp);
        } else {
            put(b);
        }
    }
}
