/*
 * KorrinLines: how replies end, an extension of KorrinARMCortex.h (its functions are exported by
 * the same library, plain and with a leading underscore, but belong to no ISP interface: hosts
 * that keep to KorrinARMCortex.h never see them, and the library behaves as it always has until
 * they are called).
 *
 * A connect whose linefeed_flags say replies end in CR alone (bit 1 without bit 2) still gives
 * every reply 200 ms for a line feed, which the target that really ends them in CR never sends:
 * a transfer of a few kilobytes spends most of its time waiting. With the CR trusted, a reply
 * ends at its CR (an LF that comes on its heels, or before the next line's first character, is
 * taken and dropped), and the echo of a command that ended in CR LF is read with its LF, since
 * the echo is the line as the bootloader received it.
 */
#ifndef KORRIN_LINES_H
#define KORRIN_LINES_H

#include "KorrinARMCortex.h"

#ifdef __cplusplus
extern "C" {
#endif

/* trust_cr: non-zero: replies said to end in CR alone end at their CR, as above; 0: the
 * library's behaviour without this extension. Takes effect at once and lasts until changed.
 * Result: status 1. */
KR_API kr_status_record* kr_lines_trust_cr(int trust_cr);

#ifdef __cplusplus
}
#endif

#endif
