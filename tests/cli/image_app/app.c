// A small Cortex-M program for the image tests: a vector table, code, a constant table that
// spans two 4 KB sectors, and initialised data the linker places in flash behind the code (an
// ELF segment whose physical address differs from its virtual one), besides .bss.
extern unsigned stack_top;
void reset(void);

__attribute__((section(".vectors"), used)) const void* const vectors[8] = {&stack_top, reset};

const unsigned table[1536] = {[0 ... 767] = 0x5A00C3A5, [768 ... 1535] = 0x3C96E187,
                              [5] = 0x01020304, [1000] = 0x0A0B0C0D};

unsigned counter = 0x1234;
unsigned scratch[16];

void reset(void) {
    for (unsigned i = 0;; i = (i + 1) % 1536)
        scratch[i % 16] += table[i] + counter++;
}
