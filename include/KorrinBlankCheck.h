/*
 * KorrinBlankCheck: what the bootloader's answer to a blank check held, an extension of
 * KorrinARMCortex.h (its function is exported by the same library, plain and with a leading
 * underscore, but belongs to no ISP interface: hosts that keep to KorrinARMCortex.h never see it).
 *
 * A sector that is not blank is answered with the offset of its first word that is not all
 * 0xFF and that word's contents. kr_blank_check gives the word's address (its low 24 bits); the
 * contents tell which of its bytes is the first one programmed (the word is little-endian: the
 * byte at the word's address is its least significant).
 */
#ifndef KORRIN_BLANK_CHECK_H
#define KORRIN_BLANK_CHECK_H

#include "KorrinARMCortex.h"

#ifdef __cplusplus
extern "C" {
#endif

/* After a kr_blank_check whose answer came from the bootloader with status 3: status 1,
 * result_data bytes 0-3 the word's full address, bytes 4-7 its contents as the bootloader gave
 * them, both most significant first. Status 0 after any other outcome of the last kr_blank_check
 * (blank, failed, or the boot ROM's sector answered without asking) or before the first.
 * Message unchanged. */
KR_API kr_status_record* kr_blank_check_word(void);

#ifdef __cplusplus
}
#endif

#endif
