/*
 * KorrinParts: the catalogue as data and the parts a part identification number names, an
 * extension of KorrinARMCortex.h (its functions are exported by the same library, plain and with
 * a leading underscore, but belong to no ISP interface: hosts that keep to KorrinARMCortex.h
 * never see them). No connection is needed except for kr_parts_identify.
 *
 * Part identification numbers are the answer to "J" as NXP's user manuals list them. One number
 * may name several catalogued parts (the manual gives one number for a group, or the catalogue
 * keeps one record per package): the host then has to be told which. A part may have several
 * numbers (revisions), and the parts whose manual gives none (LPC4072, LPC1102LVUK, the LPC11A,
 * LPC5410x, LPC5411x, LPC51U68, LPC54018 parts, EM773/783, NHS31xx, MFA100, ASC31xx) are never
 * identified: a host names them. On LPC18xx/43xx the number is the first identification word;
 * the second, which tells flash sizes apart, is not kept, so those numbers name groups.
 *
 * Nothing is allocated for the caller. Lists go into the caller's arrays, at most capacity
 * entries (an array may be null when capacity is 0), and the status record says how many there
 * are, so a host with too small an array asks again with a larger one.
 */
#ifndef KORRIN_PARTS_H
#define KORRIN_PARTS_H

#include "KorrinARMCortex.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What kr_parts_with_id and kr_parts_identify found. */
enum kr_parts_match {
    KR_PARTS_ONE = 1,       /* the number names one part */
    KR_PARTS_SEVERAL = 2,   /* several parts: the host must choose */
    KR_PARTS_UNKNOWN = 3,   /* no manual the catalogue follows lists the number */
    KR_PARTS_NOT_NUMBER = 4 /* kr_parts_identify: the bootloader's answer is not a number */
};

/* The catalogued parts part_id names: device_ids receives their catalogue numbers (those
 * kr_select_device takes), in the manual's order. Result: status KR_PARTS_ONE, KR_PARTS_SEVERAL
 * or KR_PARTS_UNKNOWN; result_data bytes 0-3 how many parts, bytes 4-7 part_id, both most
 * significant first; message the user manual the number comes from (e.g. "UM10360"), empty when
 * unknown. */
KR_API kr_status_record* kr_parts_with_id(uint32_t part_id, int* device_ids, int capacity);

/* Reads the connected part's identification number with "J", as kr_read_signature does through
 * the selected device's record (a two-word LPC18xx/43xx record reads the second word where the
 * first is 0), and answers as kr_parts_with_id for the number read. A signed decimal answer
 * counts as its 32 bits. Status KR_PARTS_NOT_NUMBER when the answer is no number: result_data
 * bytes 0-7 zero, message the answer as read. Needs a connection; failures as
 * kr_read_signature's. */
KR_API kr_status_record* kr_parts_identify(int* device_ids, int capacity);

/* The identification numbers the manuals give for the part with catalogue number device_id,
 * into ids. Result: status 1, result_data bytes 0-3 how many (0: the part can only be named),
 * message the manual they come from (empty when none); -5 "(device not found)". */
KR_API kr_status_record* kr_parts_ids_of(int device_id, uint32_t* ids, int capacity);

/* Flags of kr_part_facts. */
#define KR_PART_HAS_EEPROM 0x1u
#define KR_PART_HAS_FAIM 0x2u
#define KR_PART_HAS_CRC 0x4u           /* the bootloader computes CRCs ("S") */
#define KR_PART_CHECKSUM_IF_BLANK 0x8u /* programming sets the checksum word only when blank */

/* One catalogued part, in host byte order; 96 bytes, every field a 32-bit word after name. */
typedef struct kr_part_facts {
    char name[32];        /* NUL-terminated, as `korrin devices` lists it */
    uint32_t device_id;   /* the catalogue number */
    uint32_t flash_bytes; /* all banks together; 0 without flash */
    uint32_t banks;       /* flash banks, 0 to 2 */
    uint32_t ram_start;
    uint32_t ram_bytes;
    uint32_t ram_isp_offset; /* RAM from ram_start up to here is the bootloader's own */
    uint32_t page_size;      /* erase pages (kr_erase_pages); 0: the part erases sectors only */
    uint32_t pages;
    uint32_t part_id_words;   /* identification lines "J" answers with */
    uint32_t bootrom_address; /* the boot code's area in flash from here on; 0: none */
    uint32_t crp_offset;      /* the code read protection word, from a bank's start */
    uint32_t eeprom_bytes;
    uint32_t max_isp_baud;    /* the highest rate "B" accepts */
    uint32_t copy_block_size; /* bytes of one flash write */
    uint32_t ram_chunk_size;  /* bytes of one RAM write */
    uint32_t flags;           /* KR_PART_* */
} kr_part_facts;

/* How many parts the catalogue holds: status 1, result_data bytes 0-3 the count. */
KR_API kr_status_record* kr_parts_count(void);

/* The part at index (0 to the count less 1, in the catalogue's order) into facts, of which at
 * most size bytes are written (sizeof(kr_part_facts) for all). Result: status 1; -5 "(device not
 * found)" for another index, facts untouched. */
KR_API kr_status_record* kr_parts_describe(int index, kr_part_facts* facts, int size);

/* The sectors of flash bank bank of the part with catalogue number device_id, numbered as the
 * bootloader numbers them: sectors receives a first and a last address (inclusive) per sector,
 * capacity counting sectors (two words each). Result: status 1, result_data bytes 0-3 how many
 * sectors, 4-7 the bank's first address, 8-11 its last, 12-15 where its valid-code checksum word
 * lies from its start, 16-19 how many words at its start reads leave out; -5 "(device not
 * found)" for another device_id or a bank the part does not have. */
KR_API kr_status_record* kr_parts_sectors(int device_id, int bank, uint32_t* sectors, int capacity);

#ifdef __cplusplus
}
#endif

#endif
