/* What the loader and the host agree on: the frame, the commands, the status codes and the
 * parameter block. Plain C, included by the loader and by the library. */
#ifndef KORRIN_LOADER_PROTOCOL_H
#define KORRIN_LOADER_PROTOCOL_H

/* A frame: sync 0x5A 0xA5, sequence, command, payload length (two bytes, little-endian), header
 * check (0xFF minus the sum of the four bytes before it), the payload, and the CRC-32 (zlib's,
 * little-endian) of everything from the sequence byte to the payload's end. */
#define LOADER_SYNC_A 0x5A
#define LOADER_SYNC_B 0xA5
#define LOADER_HEADER_BYTES 7
#define LOADER_CRC_BYTES 4

/* Requests; a reply carries the request's command with bit 7 set and begins with a status word. */
#define LOADER_CMD_PING 0x01
#define LOADER_CMD_BAUD 0x02
#define LOADER_CMD_ERASE 0x03
#define LOADER_CMD_ERASE_PAGES 0x04
#define LOADER_CMD_WRITE 0x05
#define LOADER_CMD_READ 0x06
#define LOADER_CMD_CRC 0x07
#define LOADER_CMD_END 0x08
#define LOADER_CMD_FILL 0x09 /* from version 2 */
#define LOADER_REPLY_BIT 0x80
/* Sent by the loader, with the sequence of the frame it could not take. */
#define LOADER_RESEND 0x7F

/* Status word of a reply: the code in bits 7-0, the IAP return code in bits 15-8. */
#define LOADER_OK 0
#define LOADER_UNKNOWN_COMMAND 1
#define LOADER_BAD_ARGUMENT 2
#define LOADER_IAP_FAILED 3
#define LOADER_BAUD_REFUSED 4
#define LOADER_COMPARE_FAILED 5

#define LOADER_END_ISP 0
#define LOADER_END_RESET 1

#define LOADER_UART_16550 1
#define LOADER_UART_LPC8XX 2

/* After an accepted BAUD the loader goes back to the bootloader's divisors unless a good frame
 * comes within this many milliseconds, and a second within as long after it. */
#define LOADER_RATE_TRIAL_MS 100

/* PING's answer (from version 3 with the mapping register's value); the host takes the bootloader's
 * path from a loader of another version. */
#define LOADER_VERSION 3
#define LOADER_MAGIC 0x4C46524Bu /* "KRFL" */
#define LOADER_SECTOR_RUNS 4

/* The parameter block, at LOADER_PARAMETERS_OFFSET in the image; every field a little-endian
 * word. */
#define LOADER_PARAMETERS_OFFSET 12
#define LOADER_PARAMETERS_BYTES 128
#define LOADER_P_MAGIC 0
#define LOADER_P_UART_KIND 1
#define LOADER_P_UART_BASE 2
#define LOADER_P_IAP_ENTRY 3
#define LOADER_P_CCLK_KHZ 4
#define LOADER_P_BUFFER 5        /* frame buffer, word-aligned */
#define LOADER_P_BLOCK_SIZE 6    /* largest data block a WRITE or READ carries */
#define LOADER_P_CRC_TABLE 7     /* 1 KB, word-aligned */
#define LOADER_P_FLASH_END 8     /* first address past the flash the loader may change */
#define LOADER_P_PAGE_SIZE 9     /* 0: no page erase */
#define LOADER_P_UART_OSR 10     /* 1: the LPC8xx USART has its OSR register */
#define LOADER_P_MAP_REGISTER 11 /* 0: none */
/* PING's mapping word when the part has no mapping register (LOADER_P_MAP_REGISTER 0). */
#define LOADER_NO_MAP 0xFFFFFFFFu
/* The bytes at address 0 a mapping register switches between the boot ROM and the user's flash:
 * the vector table and what follows it (UM10429 §17.3.2). */
#define LOADER_MAPPED_BYTES 512u
#define LOADER_P_MAP_VALUE 12
#define LOADER_P_MAP_WIDTH 13   /* 1 or 4 bytes */
#define LOADER_P_SECTOR_RUNS 14 /* LOADER_SECTOR_RUNS pairs: count, size; count 0 ends */
#define LOADER_P_WORDS (LOADER_P_SECTOR_RUNS + 2 * LOADER_SECTOR_RUNS)
/* From the block's end down, so the words above can grow without moving these. */
#define LOADER_P_STACK_TOP 30  /* the loader's own stack, 8-byte aligned; 0: the ROM's */
#define LOADER_P_CLOCK_TREE 31 /* LOADER_CLOCK_*: what the loader may change to raise the rate */

#define LOADER_CLOCK_FIXED 0
#define LOADER_CLOCK_LPC17XX 1 /* PCLKSEL0 for UART0 under PLL0 (UM10360 ch. 4) */

#endif
