/*
 * KorrinImage: what programming leaves, worked out on the host, an extension of
 * KorrinARMCortex.h (its functions are exported by the same library, plain and with a leading
 * underscore, but belong to no ISP interface: hosts that keep to KorrinARMCortex.h never see
 * them). None of them needs a connection.
 *
 * kr_image_contents builds the flash and RAM images a programming job leaves on the selected
 * part by the very routine kr_program3 programs with: the window starts blank or filled, the
 * sources are laid on in order, then the valid-code checksum word and the sector adjusters are
 * set. A host that checks flash after programming (by CRC, by reading it back) compares with
 * these bytes, so its idea of the outcome can never drift from what was written.
 * kr_image_read_hex and kr_image_write_hex are the library's own Intel HEX reader and writer;
 * kr_image_crc32 is the CRC-32 the bootloader's "S" command and the fast path's loader give.
 * kr_image_check_sectors, the one call here that needs a connection, tells whether sectors of
 * the part hold such bytes, each by the cheapest check the part and the session allow.
 *
 * No memory crosses the interface: every buffer is the caller's, and each call that fills one
 * says first how large it must be.
 */
#ifndef KORRIN_IMAGE_H
#define KORRIN_IMAGE_H

#include "KorrinARMCortex.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A run of image bytes: length bytes at address onward (a run may reach past 0xFFFFFFFF; those
 * bytes belong to no memory and are dropped). */
typedef struct kr_image_segment {
    uint32_t address;
    uint32_t length;
    const uint8_t* bytes;
} kr_image_segment;

/* The sizes kr_image_contents needs for the selected device and bank. Result: status 1,
 * result_data bytes 0-3 the first address of the flash window programming covers (the bank, up
 * to the boot ROM where that lies in it), 4-7 its length in bytes (0: no flash), 8-11 the first
 * address of the device's RAM, 12-15 its length, all most significant first. */
KR_API kr_status_record* kr_image_layout(void);

/* The flash window and RAM of the selected device and bank as kr_program3 leaves them given the
 * same hex_file ("" or null for none), tasks and task_count, add_adjusters, use_fill and
 * fill_value, and options (bit value 2: the RAM vector checksum). segment_count segments (may
 * be null when 0) are laid on after the HEX file and before the tasks, byte by byte as a binary
 * task's bytes are. There is no JIT module. flash receives the window's bytes (flash_size at
 * least the window's length, or flash null and flash_size 0 to leave them out), ram the whole
 * RAM's (likewise); bytes no source placed hold the blank value 0xFF, or the fill in flash.
 * Result: status 1; result_data bytes 0-3 the window's first address, 4-7 its length, 8-11 the
 * first address of the RAM programming writes and 12-15 the end of it (both 0 when it writes
 * none: the span is whole words from the lowest to the highest byte that is not blank), byte 16
 * 1 when programming writes flash (some window byte is not blank), byte 17 1 when the
 * valid-code checksum word was set, bytes 20-23 the word at the bank's checksum offset that
 * makes the window's first eight words sum to 0 (whether or not it was set; 0 for a window
 * shorter than them), so a host can tell whether an image that keeps its own word will start.
 * Errors: -5 a buffer shorter
 * than its memory; otherwise those of kr_program3 that come before anything is sent (a source
 * that cannot be opened or is not sound Intel HEX, a bad task, no memory), with its texts. */
KR_API kr_status_record* kr_image_contents(const char* hex_file, const kr_image_segment* segments,
                                           int segment_count, const kr_production_task* tasks,
                                           int task_count, int add_adjusters, int use_fill,
                                           int fill_value, int options, uint8_t* flash,
                                           uint32_t flash_size, uint8_t* ram, uint32_t ram_size);

/* The data records of the Intel HEX file at path, read and refused by the rules kr_program
 * reads a HEX file by (KorrinARMCortex.h), as segments in file order: one per data record,
 * except that a record starting where the one before it ended extends that one's segment. Each
 * segment's bytes point into data. Result: status 1 and the segments written; 2 when they do
 * not fit segment_capacity or data_capacity (pass null and 0 to ask) and nothing was written;
 * either way result_data bytes 0-3 the number of segments, 4-7 the data bytes they hold. Errors:
 * -15 "Reselect the Hex file." the file cannot be opened; -15 "Invalid Hex file: line 3:
 * checksum 0B, the record's bytes need 0A." and the like, with result_data bytes 0-3 the line
 * (0 when the fault is the file's end), 4-7 where in the message the fault alone begins and 8-11
 * its length ("line 3: checksum 0B, the record's bytes need 0A"; length 0 when the file could
 * not be read). */
KR_API kr_status_record* kr_image_read_hex(const char* path, kr_image_segment* segments,
                                           int segment_capacity, uint8_t* data,
                                           uint32_t data_capacity);

/* Intel HEX text of segment_count segments, in their order: data records of at most 32 bytes
 * that never cross a 64 KB boundary, an extended linear address record (04) wherever the upper
 * 16 bits of the address change from those of the last record (0 at the start), the end-of-file
 * record; upper-case digits, each line ended by LF. A segment that reaches past 0xFFFFFFFF is
 * cut there. text receives the text and a NUL. Result: status 1 and text written; 2 when
 * capacity cannot hold the text and its NUL (pass null and 0 to ask) and nothing was written;
 * either way result_data bytes 0-3 the text's length without the NUL. */
KR_API kr_status_record* kr_image_write_hex(const kr_image_segment* segments, int segment_count,
                                            char* text, uint32_t capacity);

/* The CRC-32 of length bytes (zlib's: reflected polynomial 0xEDB88320, all ones in and out),
 * continued from crc (0 to start), as the bootloader's "S" command gives it. */
KR_API uint32_t kr_image_crc32(const uint8_t* bytes, uint32_t length, uint32_t crc);

/* How a sector was judged (kr_sector_check.method). */
typedef enum kr_check_method {
    KR_CHECK_NONE = 0,            /* not judged */
    KR_CHECK_LOADER_CRC = 1,      /* the CRC-32 the fast path's loader computes on the part */
    KR_CHECK_ROM_CRC = 2,         /* the CRC-32 the bootloader's "S" gives */
    KR_CHECK_READ_BACK = 3,       /* the bytes read back by the bootloader's "R" */
    KR_CHECK_LOADER_READ_BACK = 4 /* the bytes read back by the fast path's loader */
} kr_check_method;

/* What a check found (kr_sector_check.outcome). */
typedef enum kr_sector_outcome {
    KR_SECTOR_NOT_CHECKED = 0, /* nothing judged it (it lies beyond the window, or the call
                                  stopped before it) */
    KR_SECTOR_MATCHES = 1,
    KR_SECTOR_DIFFERS = 2 /* address: the first byte that differs */
} kr_sector_outcome;

/* kr_image_check_sectors' options, or-ed. */
typedef enum kr_check_option {
    KR_CHECK_STOP_AT_DIFFERENCE = 1, /* sectors after the first that differs are not checked */
    KR_CHECK_WITHOUT_LOADER = 2,     /* never start the fast path's loader for the check */
    KR_CHECK_WITHOUT_ROM_CRC = 4,    /* never ask the bootloader for "S" */
    KR_CHECK_READ_BACK_ONLY = 8      /* no CRC of either kind: every sector is read back */
} kr_check_option;

/* One sector to check: sector is the caller's, the rest the call's answer (16 bytes). */
typedef struct kr_sector_check {
    uint32_t sector;  /* its number in the selected bank */
    int32_t outcome;  /* kr_sector_outcome */
    int32_t method;   /* kr_check_method: the check that judged it */
    uint32_t address; /* with KR_SECTOR_DIFFERS, the device address of the first difference */
} kr_sector_check;

/* Whether count sectors of the selected bank hold what flash says the window must hold
 * (flash_size bytes from the window's first address, at least the window's length: the flash
 * kr_image_contents gives). Each sector goes to the cheapest check that can judge it, in this
 * order: the fast path's loader's CRC-32 when the fast path is on and the loader runs (all the
 * sectors in one start of it, kept for the next call under kr_fast_hold), else the bootloader's
 * "S" where the part has it; a sector not wholly in the window goes to a read-back (through the
 * running loader, else "R" with each read tried again as kr_verify does). Every byte counts: the
 * valid-code checksum word, the protection word, erased and fill bytes, except the words that
 * reads of the bank's start cannot see (a CRC still counts them). A CRC that differs is followed
 * by a read-back of the sector to find the first address that differs (a difference a read
 * cannot see is named by the sector's first address); a difference a "R" read finds is read
 * once more before it stands, since binary reads carry no checksum. options: kr_check_option.
 * Progress: event 6 after each 512 bytes judged, value their first address; a 0 from the
 * callback stops the call. Result: status 1, every sector checked matches; -17 "Error
 * verifying. There is a difference in the Hex file value and the stored value. (address
 * 0xXXXXXXXX)" naming the first difference of the first sector that differs (the failure
 * report's address), with every sector's answer filled as for status 1. Errors: -5 null or too
 * short flash, a null sectors with count above 0, a sector beyond the bank; -16 "(no flash
 * memory)"; else those of kr_verify's reads and of the loader (kr_fast_crc). */
KR_API kr_status_record* kr_image_check_sectors(const uint8_t* flash, uint32_t flash_size,
                                                kr_sector_check* sectors, int count, int options,
                                                kr_progress_callback progress, intptr_t user);

#ifdef __cplusplus
}

static_assert(sizeof(kr_sector_check) == 16, "sector check layout");
#endif

#endif
