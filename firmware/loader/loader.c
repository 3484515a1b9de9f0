/* The RAM loader: started by the bootloader's go command, it takes frames over the UART the
 * bootloader left configured and writes, reads and checks flash through the part's IAP entry.
 * Polled, no interrupts, no data section: everything lives on the stack or in the RAM the
 * parameter block names, so the image runs at any address. See PROTOCOL.md. */
#include <stdint.h>

#include "loader_protocol.h"

typedef volatile uint32_t reg32;

/* 16550-style UART (UM10360 ch. 14, UM10398 ch. 13, UM10375 ch. 11). */
#define U_RBR 0x00
#define U_THR 0x00
#define U_DLL 0x00
#define U_DLM 0x04
#define U_LCR 0x0C
#define U_LSR 0x14
#define U_FDR 0x28
#define LSR_RDR 0x01
#define LSR_TEMT 0x40
#define LSR_THRE 0x20
#define LCR_DLAB 0x80
/* LPC8xx USART (UM10800 ch. 15). */
#define S_CFG 0x00
#define S_STAT 0x08
#define S_RXDAT 0x14
#define S_TXDAT 0x1C
#define S_BRG 0x20
#define S_OSR 0x28
#define STAT_RXRDY 0x01
#define STAT_TXRDY 0x04
#define STAT_TXIDLE 0x08
#define CFG_ENABLE 0x01

#define IAP_PREPARE 50
#define IAP_COPY 51
#define IAP_ERASE 52
#define IAP_COMPARE 56
#define IAP_ERASE_PAGE 59
/* LPC17xx system control block (UM10360 ch. 4). */
#define PLL0CON ((reg32 *)0x400FC080)
#define PLL0STAT ((reg32 *)0x400FC088)
#define PLL0FEED ((reg32 *)0x400FC08C)
#define PCLKSEL0 ((reg32 *)0x400FC1A8)
#define PLLE0 0x01
#define PLLC0 0x02
#define PLL0STAT_ON (3u << 24) /* PLLE0_STAT, PLLC0_STAT */
#define PLOCK0 (1u << 26)
#define PCLK_UART0_SHIFT 6
#define AIRCR ((reg32 *)0xE000ED0C)
#define AIRCR_SYSRESETREQ 0x05FA0004u
/* SysTick (ARMv6-M and ARMv7-M ARM, B3.3): the core's clock, counted down from LOAD; COUNTFLAG
 * tells that it passed 0 since CTRL was last read. */
#define SYST_CSR ((reg32 *)0xE000E010)
#define SYST_RVR ((reg32 *)0xE000E014)
#define SYST_CVR ((reg32 *)0xE000E018)
#define SYST_ENABLE_CORE_CLOCK 0x5u
#define SYST_COUNTFLAG 0x10000u
#define SYST_MAX 0xFFFFFFu
/* A byte that did not come: the rate on trial ran out of time. */
#define RX_TIMED_OUT 0x100u

typedef void (*iap_call)(uint32_t *command, uint32_t *result);

struct loader {
    const uint32_t *p;
    uintptr_t uart;
    uint32_t *table;
    uint8_t *buffer;
    uint32_t kind;
    uint32_t saved_divisor; /* what the bootloader set: DLM:DLL or BRG */
    uint32_t saved_fraction; /* FDR or OSR */
    uint32_t rom_map; /* the mapping register as the bootloader left it, or LOADER_NO_MAP */
    /* A new rate is on trial until two good frames have come at it (the host heard the answer
     * to the first), each within LOADER_RATE_TRIAL_MS: else the bootloader's divisors come
     * back. trial counts the frames still wanted; 0: no trial. */
    uint32_t trial;
    uint32_t trial_cycles;
    uint32_t saved_tick_ctrl;
    uint32_t saved_tick_load;
    uint32_t rom_divisor;  /* the bootloader's, at its own UART clock */
    uint32_t rom_pclksel0; /* LPC17xx, once raise_uart_clock changed it */
    uint32_t clock_raised;
    uint32_t last_seq; /* of the last flash-changing request, 0x100 before any */
    uint32_t last_cmd;
    uint32_t last_status;
};

static uint32_t rd(uintptr_t base, uint32_t offset) { return *(reg32 *)(base + offset); }
static void wr(uintptr_t base, uint32_t offset, uint32_t v) { *(reg32 *)(base + offset) = v; }

static uint32_t get32(const uint8_t *b) {
    return b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}
static void put32(uint8_t *b, uint32_t v) {
    b[0] = (uint8_t)v;
    b[1] = (uint8_t)(v >> 8);
    b[2] = (uint8_t)(v >> 16);
    b[3] = (uint8_t)(v >> 24);
}

/* The waits for a byte are leaf functions without a stack frame: a simulator that stops the
 * core in the poll and resumes it at the poll's start must find nothing half done. */
__attribute__((noinline)) static uint32_t rx_16550(uintptr_t base) {
    while ((*(reg32 *)(base + U_LSR) & LSR_RDR) == 0) {
    }
    return *(reg32 *)(base + U_RBR) & 0xFF;
}

__attribute__((noinline)) static uint32_t rx_usart(uintptr_t base) {
    while ((*(reg32 *)(base + S_STAT) & STAT_RXRDY) == 0) {
    }
    return *(reg32 *)(base + S_RXDAT) & 0xFF;
}

/* The same with the trial's clock: RX_TIMED_OUT once SysTick has counted limit cycles (or
 * wrapped) since it was restarted. */
__attribute__((noinline)) static uint32_t rx_16550_until(uintptr_t base, uint32_t limit) {
    while ((*(reg32 *)(base + U_LSR) & LSR_RDR) == 0) {
        if ((*SYST_CSR & SYST_COUNTFLAG) != 0 || SYST_MAX - *SYST_CVR >= limit)
            return RX_TIMED_OUT;
    }
    return *(reg32 *)(base + U_RBR) & 0xFF;
}

__attribute__((noinline)) static uint32_t rx_usart_until(uintptr_t base, uint32_t limit) {
    while ((*(reg32 *)(base + S_STAT) & STAT_RXRDY) == 0) {
        if ((*SYST_CSR & SYST_COUNTFLAG) != 0 || SYST_MAX - *SYST_CVR >= limit)
            return RX_TIMED_OUT;
    }
    return *(reg32 *)(base + S_RXDAT) & 0xFF;
}

static uint32_t rx(struct loader *l) {
    if (l->trial != 0)
        return l->kind == LOADER_UART_LPC8XX ? rx_usart_until(l->uart, l->trial_cycles)
                                             : rx_16550_until(l->uart, l->trial_cycles);
    return l->kind == LOADER_UART_LPC8XX ? rx_usart(l->uart) : rx_16550(l->uart);
}

static void restart_trial_clock(void) {
    *SYST_CVR = 0;
    (void)*SYST_CSR; /* clears COUNTFLAG */
}

static void start_trial(struct loader *l) {
    *SYST_CSR = 0;
    *SYST_RVR = SYST_MAX;
    *SYST_CSR = SYST_ENABLE_CORE_CLOCK;
    restart_trial_clock();
    l->trial = 2;
}

/* SysTick as the bootloader had it (ISP is not known to use it). */
static void end_trial(struct loader *l) {
    l->trial = 0;
    *SYST_CSR = 0;
    *SYST_RVR = l->saved_tick_load;
    *SYST_CVR = 0;
    *SYST_CSR = l->saved_tick_ctrl;
}

static void tx(struct loader *l, uint32_t byte) {
    if (l->kind == LOADER_UART_LPC8XX) {
        while ((rd(l->uart, S_STAT) & STAT_TXRDY) == 0) {
        }
        wr(l->uart, S_TXDAT, byte);
        return;
    }
    while ((rd(l->uart, U_LSR) & LSR_THRE) == 0) {
    }
    wr(l->uart, U_THR, byte);
}

/* Until the last stop bit has left, so that a rate change cannot cut a byte. */
static void drain_tx(struct loader *l) {
    if (l->kind == LOADER_UART_LPC8XX) {
        while ((rd(l->uart, S_STAT) & STAT_TXIDLE) == 0) {
        }
        return;
    }
    while ((rd(l->uart, U_LSR) & LSR_TEMT) == 0) {
    }
}

static void make_table(uint32_t *table) {
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
}

/* Running CRC: start with 0xFFFFFFFF, finish by inverting. */
static uint32_t crc_step(const uint32_t *table, uint32_t crc, uint32_t byte) {
    return table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

static uint32_t crc_range(const uint32_t *table, const uint8_t *at, uint32_t count) {
    uint32_t crc = 0xFFFFFFFFu;
    while (count--)
        crc = crc_step(table, crc, *at++);
    return ~crc;
}

static void send_frame(struct loader *l, uint32_t seq, uint32_t cmd, uint32_t status,
                       const uint8_t *data, uint32_t count) {
    uint8_t head[LOADER_HEADER_BYTES + 4];
    const uint32_t length = count + 4;
    head[0] = LOADER_SYNC_A;
    head[1] = LOADER_SYNC_B;
    head[2] = (uint8_t)seq;
    head[3] = (uint8_t)cmd;
    head[4] = (uint8_t)length;
    head[5] = (uint8_t)(length >> 8);
    head[6] = (uint8_t)(0xFF - ((head[2] + head[3] + head[4] + head[5]) & 0xFF));
    put32(head + 7, status);
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < sizeof head; ++i) {
        if (i >= 2)
            crc = crc_step(l->table, crc, head[i]);
        tx(l, head[i]);
    }
    for (uint32_t i = 0; i < count; ++i) {
        crc = crc_step(l->table, crc, data[i]);
        tx(l, data[i]);
    }
    crc = ~crc;
    for (int i = 0; i < 4; ++i)
        tx(l, (crc >> (8 * i)) & 0xFF);
}

static void send_resend(struct loader *l, uint32_t seq) {
    uint8_t head[LOADER_HEADER_BYTES];
    head[0] = LOADER_SYNC_A;
    head[1] = LOADER_SYNC_B;
    head[2] = (uint8_t)seq;
    head[3] = LOADER_RESEND;
    head[4] = 0;
    head[5] = 0;
    head[6] = (uint8_t)(0xFF - ((head[2] + head[3]) & 0xFF));
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < sizeof head; ++i) {
        if (i >= 2)
            crc = crc_step(l->table, crc, head[i]);
        tx(l, head[i]);
    }
    crc = ~crc;
    for (int i = 0; i < 4; ++i)
        tx(l, (crc >> (8 * i)) & 0xFF);
}

#define RX_FRAME_TIMED_OUT 0xFFFFFFFFu

/* Waits for a frame whose header and CRC check; returns its payload length, the sequence and
 * command in *seq and *cmd, the payload in the buffer. A broken frame is answered with a resend
 * request once its header could be trusted; an untrusted header is skipped silently. On a rate
 * on trial, RX_FRAME_TIMED_OUT when the trial's time ran out first. */
static uint32_t receive_frame(struct loader *l, uint32_t *seq, uint32_t *cmd) {
    const uint32_t limit = l->p[LOADER_P_BLOCK_SIZE] + 8;
    for (;;) {
        uint32_t b = rx(l);
        if (b == RX_TIMED_OUT)
            return RX_FRAME_TIMED_OUT;
        if (b != LOADER_SYNC_A)
            continue;
        do
            b = rx(l);
        while (b == LOADER_SYNC_A);
        if (b == RX_TIMED_OUT)
            return RX_FRAME_TIMED_OUT;
        if (b != LOADER_SYNC_B)
            continue;
        uint8_t head[5];
        for (int i = 0; i < 5; ++i) {
            b = rx(l);
            if (b == RX_TIMED_OUT)
                return RX_FRAME_TIMED_OUT;
            head[i] = (uint8_t)b;
        }
        if (((head[0] + head[1] + head[2] + head[3] + head[4]) & 0xFF) != 0xFF)
            continue;
        const uint32_t length = head[2] | (uint32_t)head[3] << 8;
        if (length > limit) {
            send_resend(l, head[0]);
            continue;
        }
        uint32_t crc = 0xFFFFFFFFu;
        for (int i = 0; i < 5; ++i)
            crc = crc_step(l->table, crc, head[i]);
        for (uint32_t i = 0; i < length; ++i) {
            const uint32_t byte = rx(l);
            if (byte == RX_TIMED_OUT)
                return RX_FRAME_TIMED_OUT;
            l->buffer[i] = (uint8_t)byte;
            crc = crc_step(l->table, crc, byte);
        }
        uint32_t sent = 0;
        for (int i = 0; i < 4; ++i) {
            b = rx(l);
            if (b == RX_TIMED_OUT)
                return RX_FRAME_TIMED_OUT;
            sent |= b << (8 * i);
        }
        if (~crc != sent) {
            send_resend(l, head[0]);
            continue;
        }
        *seq = head[0];
        *cmd = head[1];
        return length;
    }
}

static uint32_t sector_of(const uint32_t *p, uint32_t address) {
    uint32_t sector = 0;
    uint32_t start = 0;
    for (int run = 0; run < LOADER_SECTOR_RUNS; ++run) {
        const uint32_t count = p[LOADER_P_SECTOR_RUNS + 2 * run];
        const uint32_t size = p[LOADER_P_SECTOR_RUNS + 2 * run + 1];
        if (count == 0)
            break;
        if (address < start + count * size)
            return sector + (address - start) / size;
        sector += count;
        start += count * size;
    }
    return 0xFFFFFFFFu;
}

static uint32_t iap(const uint32_t *p, uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3,
                    uint32_t c4) {
    uint32_t command[5];
    uint32_t result[5];
    command[0] = c0;
    command[1] = c1;
    command[2] = c2;
    command[3] = c3;
    command[4] = c4;
    result[0] = 0xFFFFFFFFu;
    ((iap_call)p[LOADER_P_IAP_ENTRY])(command, result);
    return result[0];
}

/* IAP status as a reply status: 0 for success, else the IAP code in bits 15-8. */
static uint32_t iap_status(uint32_t code) {
    return code == 0 ? LOADER_OK : LOADER_IAP_FAILED | (code & 0xFF) << 8;
}

static void set_map(const uint32_t *p, uint32_t value) {
    const uintptr_t at = p[LOADER_P_MAP_REGISTER];
    if (at == 0)
        return;
    if (p[LOADER_P_MAP_WIDTH] == 1)
        *(volatile uint8_t *)at = (uint8_t)value;
    else
        *(reg32 *)at = value;
}

static uint32_t get_map(const uint32_t *p) {
    const uintptr_t at = p[LOADER_P_MAP_REGISTER];
    if (at == 0)
        return LOADER_NO_MAP;
    return p[LOADER_P_MAP_WIDTH] == 1 ? *(volatile uint8_t *)at : *(reg32 *)at;
}

/* The user's flash is mapped at address 0 only around the work on the bytes the mapping hides,
 * so that the ROM's vectors are in place for the rest of the run, as the bootloader keeps them.
 * Interrupts are masked throughout, so no vector is fetched meanwhile. Returns what to pass to
 * show_rom_mapping: the value found, or LOADER_NO_MAP when nothing was changed. */
static uint32_t show_user_flash(const uint32_t *p, uint32_t address) {
    if (address >= LOADER_MAPPED_BYTES || p[LOADER_P_MAP_REGISTER] == 0)
        return LOADER_NO_MAP;
    const uint32_t found = get_map(p);
    if (found == p[LOADER_P_MAP_VALUE])
        return LOADER_NO_MAP;
    set_map(p, p[LOADER_P_MAP_VALUE]);
    return found;
}

static void show_rom_mapping(const uint32_t *p, uint32_t shown) {
    if (shown != LOADER_NO_MAP)
        set_map(p, shown);
}

static uint32_t prepare(const uint32_t *p, uint32_t first, uint32_t last) {
    return iap(p, IAP_PREPARE, first, last, 0, 0);
}

static uint32_t erase(const uint32_t *p, uint32_t cmd, uint32_t first, uint32_t last) {
    const uint32_t khz = p[LOADER_P_CCLK_KHZ];
    if (cmd == LOADER_CMD_ERASE) {
        const uint32_t code = prepare(p, first, last);
        return iap_status(code != 0 ? code : iap(p, IAP_ERASE, first, last, khz, 0));
    }
    const uint32_t page = p[LOADER_P_PAGE_SIZE];
    if (page == 0)
        return LOADER_UNKNOWN_COMMAND;
    const uint32_t code =
        prepare(p, sector_of(p, first * page), sector_of(p, last * page + page - 1));
    return iap_status(code != 0 ? code : iap(p, IAP_ERASE_PAGE, first, last, khz, 0));
}

static uint32_t write_block(const uint32_t *p, const uint8_t *data, uint32_t address,
                            uint32_t count) {
    if (count != 256 && count != 512 && count != 1024 && count != 4096)
        return LOADER_BAD_ARGUMENT;
    if (address % count != 0 || address + count > p[LOADER_P_FLASH_END] || address + count < count)
        return LOADER_BAD_ARGUMENT;
    const uint32_t first = sector_of(p, address);
    const uint32_t last = sector_of(p, address + count - 1);
    uint32_t code = prepare(p, first, last);
    if (code == 0)
        code = iap(p, IAP_COPY, address, (uint32_t)(uintptr_t)data, count, p[LOADER_P_CCLK_KHZ]);
    if (code != 0)
        return iap_status(code);
    /* The compare "may not be correct" over the first 512 bytes while the boot ROM shows there
     * (UM10462, Compare): it runs with the user's flash mapped. */
    const uint32_t shown = show_user_flash(p, address);
    code = iap(p, IAP_COMPARE, address, (uint32_t)(uintptr_t)data, count, 0);
    show_rom_mapping(p, shown);
    return code == 0 ? LOADER_OK : LOADER_COMPARE_FAILED | (code & 0xFF) << 8;
}

static uint32_t distance(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

/* The UART clock over 16 (16550) or the USART clock, from the divisors the bootloader set for
 * the rate the host says the line runs at. */
static uint32_t uart_clock(const struct loader *l, uint32_t rate) {
    if (l->kind == LOADER_UART_LPC8XX) {
        const uint32_t osr = l->p[LOADER_P_UART_OSR] ? (l->saved_fraction & 0xF) + 1 : 16;
        return rate * (l->saved_divisor + 1) * osr;
    }
    uint32_t mul = (l->saved_fraction >> 4) & 0xF;
    const uint32_t add = l->saved_fraction & 0xF;
    if (mul == 0)
        mul = 1;
    /* Every product stays below 2^32 for UART clocks up to 120 MHz. */
    return rate * l->saved_divisor * (mul + add) / mul;
}

/* Picks divisors for wanted; returns the rate they give, or 0 when none comes within 2 %. */
static uint32_t choose_rate(struct loader *l, uint32_t current, uint32_t wanted,
                            uint32_t *divisor, uint32_t *fraction) {
    const uint32_t clock = uart_clock(l, current);
    uint32_t best = 0;
    if (wanted == 0 || clock == 0)
        return 0;
    if (l->kind == LOADER_UART_LPC8XX) {
        const uint32_t low = l->p[LOADER_P_UART_OSR] ? 5 : 16;
        for (uint32_t osr = 16; osr >= low; --osr) {
            const uint32_t brg = (clock + wanted * osr / 2) / (wanted * osr);
            if (brg == 0 || brg > 0x10000)
                continue;
            const uint32_t got = clock / (osr * brg);
            if (best == 0 || distance(got, wanted) < distance(best, wanted)) {
                best = got;
                *divisor = brg - 1;
                *fraction = osr - 1;
            }
        }
    } else {
        for (uint32_t mul = 1; mul <= 15; ++mul) {
            for (uint32_t add = 0; add < mul; ++add) {
                const uint32_t top = clock * mul;
                const uint32_t unit = wanted * (mul + add);
                const uint32_t dl = (top + unit / 2) / unit;
                /* With a fractional divider the divisor must be 3 or more (UM10360 14.4.12). */
                if (dl == 0 || dl > 0xFFFF || (add != 0 && dl < 3))
                    continue;
                const uint32_t got = top / (dl * (mul + add));
                if (best == 0 || distance(got, wanted) < distance(best, wanted)) {
                    best = got;
                    *divisor = dl;
                    *fraction = mul << 4 | add;
                }
            }
        }
    }
    if (best == 0 || distance(best, wanted) * 50 > wanted)
        return 0;
    return best;
}

static void set_divisors(struct loader *l, uint32_t divisor, uint32_t fraction) {
    drain_tx(l);
    if (l->kind == LOADER_UART_LPC8XX) {
        const uint32_t cfg = rd(l->uart, S_CFG);
        wr(l->uart, S_CFG, cfg & ~CFG_ENABLE);
        wr(l->uart, S_BRG, divisor);
        if (l->p[LOADER_P_UART_OSR])
            wr(l->uart, S_OSR, fraction);
        wr(l->uart, S_CFG, cfg);
        return;
    }
    const uint32_t lcr = rd(l->uart, U_LCR);
    wr(l->uart, U_LCR, lcr | LCR_DLAB);
    wr(l->uart, U_DLL, divisor & 0xFF);
    wr(l->uart, U_DLM, divisor >> 8);
    wr(l->uart, U_LCR, lcr & ~LCR_DLAB);
    wr(l->uart, U_FDR, fraction);
}

static void save_divisors(struct loader *l) {
    if (l->kind == LOADER_UART_LPC8XX) {
        l->saved_divisor = rd(l->uart, S_BRG) & 0xFFFF;
        l->saved_fraction = l->p[LOADER_P_UART_OSR] ? rd(l->uart, S_OSR) & 0xF : 15;
        return;
    }
    const uint32_t lcr = rd(l->uart, U_LCR);
    wr(l->uart, U_LCR, lcr | LCR_DLAB);
    l->saved_divisor = (rd(l->uart, U_DLL) & 0xFF) | (rd(l->uart, U_DLM) & 0xFF) << 8;
    wr(l->uart, U_LCR, lcr & ~LCR_DLAB);
    l->saved_fraction = rd(l->uart, U_FDR) & 0xFF;
}

/* PLL0CON takes effect through a feed: 0xAA then 0x55 on consecutive bus cycles (UM10360 §4.5.8).
 * Interrupts are masked, so nothing comes between them. */
static void pll0_feed(uint32_t con) {
    *PLL0CON = con;
    *PLL0FEED = 0xAA;
    *PLL0FEED = 0x55;
}

/* Erratum PCLKSELx.1 (ES_LPC176x): a PCLKSEL0 write made while PLL0 is enabled and connected may
 * not take effect. So PLL0 is disconnected by a feed (UM10360 §4.5.13 step 1), PCLKSEL0 written
 * and PLL0, still enabled and locked, connected again by a feed (step 9). CCLK is the same after,
 * so IAP's clock argument still holds. While disconnected the UART's clock collapses: the
 * transmitter must be empty and the host silent. */
static void set_pclksel0(uint32_t value) {
    if ((*PLL0STAT & PLL0STAT_ON) != PLL0STAT_ON) {
        *PCLKSEL0 = value;
        return;
    }
    pll0_feed(PLLE0);
    *PCLKSEL0 = value;
    while ((*PLL0STAT & PLOCK0) == 0) {
    }
    pll0_feed(PLLE0 | PLLC0);
}

/* LPC17xx: the ROM leaves UART0 on PCLK = CCLK/4 (PCLKSEL0 7:6 at their reset value, UM10360
 * Table 40), which caps the rate at 230400 at the ISP's 14.748 MHz. UART0 on CCLK reaches 921600.
 * Called while the host waits for a reply, with the divisors scaled so the line keeps its rate;
 * saved_divisor then means the bootloader's rate at the new clock. */
static void raise_uart_clock(struct loader *l) {
    if (l->p[LOADER_P_CLOCK_TREE] != LOADER_CLOCK_LPC17XX || l->kind != LOADER_UART_16550 ||
        l->clock_raised)
        return;
    const uint32_t sel = *PCLKSEL0;
    const uint32_t bits = (sel >> PCLK_UART0_SHIFT) & 3;
    /* 00 CCLK/4, 01 CCLK, 10 CCLK/2, 11 CCLK/8 */
    const uint32_t gain = bits == 0 ? 4 : bits == 2 ? 2 : bits == 3 ? 8 : 1;
    if (gain == 1 || l->saved_divisor * gain > 0xFFFF)
        return;
    drain_tx(l);
    l->rom_pclksel0 = sel;
    set_pclksel0((sel & ~(3u << PCLK_UART0_SHIFT)) | 1u << PCLK_UART0_SHIFT);
    l->saved_divisor *= gain;
    set_divisors(l, l->saved_divisor, l->saved_fraction);
    l->clock_raised = 1;
}

/* The UART as the bootloader left it: its clock, then its divisors. */
static void restore_rom_uart(struct loader *l) {
    drain_tx(l);
    if (l->clock_raised) {
        set_pclksel0(l->rom_pclksel0);
        l->saved_divisor = l->rom_divisor;
        l->clock_raised = 0;
    }
    set_divisors(l, l->rom_divisor, l->saved_fraction);
}

static int changes_flash(uint32_t cmd) {
    return cmd == LOADER_CMD_WRITE || cmd == LOADER_CMD_ERASE || cmd == LOADER_CMD_ERASE_PAGES ||
           cmd == LOADER_CMD_FILL;
}

/* A block of one byte value, built in the frame buffer where a WRITE's data would have come:
 * a run of zeros or fill bytes costs one short frame instead of its whole length. */
static uint32_t fill_block(const uint32_t *p, uint8_t *buffer, uint32_t address, uint32_t count,
                           uint32_t value) {
    if (count > p[LOADER_P_BLOCK_SIZE])
        return LOADER_BAD_ARGUMENT;
    for (uint32_t i = 0; i < count; ++i)
        buffer[4 + i] = (uint8_t)value;
    return write_block(p, buffer + 4, address, count);
}

/* Serves one request; returns 0 to go on, 1 when END asked to go back to the bootloader. */
static int serve(struct loader *l, uint32_t seq, uint32_t cmd, uint32_t length) {
    const uint8_t *in = l->buffer;
    const uint32_t reply = cmd | LOADER_REPLY_BIT;
    const uint32_t a0 = length >= 4 ? get32(in) : 0;
    const uint32_t a1 = length >= 8 ? get32(in + 4) : 0;
    uint8_t out[12];

    /* A request seen again (its reply was lost) is answered, not done twice. */
    if (changes_flash(cmd) && seq == l->last_seq && cmd == l->last_cmd) {
        send_frame(l, seq, reply, l->last_status, 0, 0);
        return 0;
    }
    switch (cmd) {
    case LOADER_CMD_PING:
        put32(out, LOADER_VERSION);
        put32(out + 4, l->p[LOADER_P_BLOCK_SIZE]);
        put32(out + 8, l->rom_map);
        send_frame(l, seq, reply, LOADER_OK, out, 12);
        return 0;
    case LOADER_CMD_BAUD: {
        raise_uart_clock(l);
        uint32_t divisor = 0;
        uint32_t fraction = 0;
        const uint32_t got = length == 8 ? choose_rate(l, a0, a1, &divisor, &fraction) : 0;
        put32(out, got);
        send_frame(l, seq, reply, got != 0 ? LOADER_OK : LOADER_BAUD_REFUSED, out, 4);
        if (got != 0) {
            set_divisors(l, divisor, fraction);
            start_trial(l);
        }
        return 0;
    }
    case LOADER_CMD_ERASE:
    case LOADER_CMD_ERASE_PAGES:
    case LOADER_CMD_WRITE:
    case LOADER_CMD_FILL: {
        uint32_t status;
        if (cmd == LOADER_CMD_WRITE)
            status = length > 4 ? write_block(l->p, in + 4, a0, length - 4) : LOADER_BAD_ARGUMENT;
        else if (cmd == LOADER_CMD_FILL)
            status = length == 12 ? fill_block(l->p, l->buffer, a0, a1, in[8])
                                  : LOADER_BAD_ARGUMENT;
        else
            status = length == 8 && a0 <= a1 ? erase(l->p, cmd, a0, a1) : LOADER_BAD_ARGUMENT;
        l->last_seq = seq;
        l->last_cmd = cmd;
        l->last_status = status;
        send_frame(l, seq, reply, status, 0, 0);
        return 0;
    }
    case LOADER_CMD_READ: {
        if (length != 8 || a1 > l->p[LOADER_P_BLOCK_SIZE]) {
            send_frame(l, seq, reply, LOADER_BAD_ARGUMENT, 0, 0);
            return 0;
        }
        /* The bytes go out straight from memory: the mapping stays until the last has left. */
        const uint32_t shown = show_user_flash(l->p, a0);
        send_frame(l, seq, reply, LOADER_OK, (const uint8_t *)(uintptr_t)a0, a1);
        show_rom_mapping(l->p, shown);
        return 0;
    }
    case LOADER_CMD_CRC: {
        if (length != 8) {
            send_frame(l, seq, reply, LOADER_BAD_ARGUMENT, 0, 0);
            return 0;
        }
        const uint32_t shown = show_user_flash(l->p, a0);
        put32(out, crc_range(l->table, (const uint8_t *)(uintptr_t)a0, a1));
        show_rom_mapping(l->p, shown);
        send_frame(l, seq, reply, LOADER_OK, out, 4);
        return 0;
    }
    case LOADER_CMD_END:
        send_frame(l, seq, reply, LOADER_OK, 0, 0);
        drain_tx(l);
        if (l->trial != 0)
            end_trial(l);
        if (a0 == LOADER_END_RESET) {
            *AIRCR = AIRCR_SYSRESETREQ;
            for (;;) {
            }
        }
        restore_rom_uart(l);
        return 1;
    default:
        send_frame(l, seq, reply, LOADER_UNKNOWN_COMMAND, 0, 0);
        return 0;
    }
}

void loader_main(const uint32_t *p) {
    /* A block the host did not fill in: back to the bootloader at once. */
    if (p[LOADER_P_MAGIC] != LOADER_MAGIC)
        return;
    struct loader l;
    l.p = p;
    l.uart = p[LOADER_P_UART_BASE];
    l.kind = p[LOADER_P_UART_KIND];
    l.table = (uint32_t *)(uintptr_t)p[LOADER_P_CRC_TABLE];
    l.buffer = (uint8_t *)(uintptr_t)p[LOADER_P_BUFFER];
    l.trial = 0;
    /* LOADER_RATE_TRIAL_MS in core clocks; SysTick's 24 bits hold it up to 167 MHz. */
    l.trial_cycles = p[LOADER_P_CCLK_KHZ] * LOADER_RATE_TRIAL_MS;
    if (l.trial_cycles > SYST_MAX)
        l.trial_cycles = SYST_MAX;
    l.saved_tick_ctrl = *SYST_CSR & 0x7;
    l.saved_tick_load = *SYST_RVR;
    l.last_seq = 0x100;
    l.last_cmd = 0;
    l.last_status = 0;
    make_table(l.table);
    save_divisors(&l);
    l.rom_divisor = l.saved_divisor;
    l.rom_pclksel0 = 0;
    l.clock_raised = 0;
    l.rom_map = get_map(p);
    for (;;) {
        uint32_t seq = 0;
        uint32_t cmd = 0;
        const uint32_t length = receive_frame(&l, &seq, &cmd);
        if (length == RX_FRAME_TIMED_OUT) {
            /* Nothing good came at the new rate: the host goes back to the bootloader's. */
            end_trial(&l);
            set_divisors(&l, l.saved_divisor, l.saved_fraction);
            continue;
        }
        if (l.trial != 0) {
            if (--l.trial == 0)
                end_trial(&l);
            else
                restart_trial_clock();
        }
        if (serve(&l, seq, cmd, length))
            return;
    }
}
