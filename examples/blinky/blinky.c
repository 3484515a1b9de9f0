// Blinks the LED on P1.18 of an LPC1768 (as on the common mbed-style boards) in a Morse
// pattern. Small on purpose: it is the image the demo programs and verifies.
#include <stdint.h>

#define FIO1DIR (*(volatile uint32_t*)0x2009C020u)
#define FIO1SET (*(volatile uint32_t*)0x2009C038u)
#define FIO1CLR (*(volatile uint32_t*)0x2009C03Cu)
#define LED (1u << 18)

extern uint32_t _stack_top;
void reset_handler(void);
static void default_handler(void) {
    for (;;) {
    }
}

// Entries 0..7 of the vector table; the ISP tool fills in the checksum word at 0x1C.
__attribute__((section(".vectors"), used)) static void (*const vectors[16])(void) = {
    (void (*)(void))&_stack_top, reset_handler, default_handler, default_handler,
    default_handler, default_handler, default_handler, 0,
    0, 0, 0, default_handler, default_handler, 0, default_handler, default_handler,
};

// "KORRIN" in Morse: 1 = dot, 3 = dash, 0 = end of letter.
static const uint8_t pattern[] = {3, 1, 3, 0, 3, 3, 3, 0, 1, 3, 1, 0, 1, 3, 1, 0, 1, 1, 0, 3, 1, 0};

static void wait(uint32_t units) {
    for (volatile uint32_t i = 0; i < units * 200000u; ++i) {
    }
}

void reset_handler(void) {
    FIO1DIR |= LED;
    for (;;) {
        for (unsigned i = 0; i < sizeof pattern; ++i) {
            if (pattern[i] == 0) {
                wait(2);
                continue;
            }
            FIO1SET = LED;
            wait(pattern[i]);
            FIO1CLR = LED;
            wait(1);
        }
        wait(6);
    }
}
