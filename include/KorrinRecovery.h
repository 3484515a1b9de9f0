/*
 * KorrinRecovery: getting transfers through a noisy line, an extension of
 * KorrinARMCortex.h (its functions are exported by the same library, plain and with a leading
 * underscore, but belong to no ISP interface: hosts that keep to KorrinARMCortex.h never see
 * them, and the library behaves as it always has until they are called).
 *
 * Parts whose bootloader moves data as plain bytes (LPC8xx, LPC15xx, LPC5410x, LPC5411x,
 * LPC546xx, NHS31xx, and every part reached through the USB probe) send "W" and "R" data without
 * a checksum and answer nothing after it. On a line that loses or garbles a byte now and then,
 * a lost byte shows only in the answer to the next command, and a garbled one nowhere: the write
 * goes on and copies it to flash, the read hands it to the caller.
 *
 * With recovery on, a write whose next answer comes wrong brings the bootloader back to its
 * command mode (line ends, then "A 0" again) and sends the block still open again; where the
 * part has the "S" (CRC) command, the RAM a write filled is checked before it is copied to
 * flash, and each chunk read from flash is checked before it is used, and either is done again
 * when its CRC differs. The RAM check goes with the echo off, so an answer that is not its CRC
 * may belong to a command the line garbled: only code read protection counts as the bootloader
 * declining to check, anything else has the check asked again; and a write it declines to check
 * fails, rather than go to flash unchecked, once the connection has needed recovery before
 * (see kr_recovery_report). A read chunk that comes short, or whose "R" came back with a garbled
 * echo or answer, is asked for again. Each call gives up,
 * as before, after the number of such failures asked for. Commands with their echo on (prepare,
 * copy, erase) are unchanged.
 *
 * Parts whose bootloader UUencodes the data (LPC11xx, LPC13xx, LPC17xx, LPC18xx, LPC40xx, LPC43xx)
 * put a checksum after every block and answer it "OK" or "RESEND", so a garbled byte is caught;
 * what is not caught is a fault in the answers themselves: a garbled "OK" or "RESEND", or an
 * echo that lost its CR, ends the transfer. With recovery on, each block of a write goes as a
 * "W" of its own, and a block whose answer or echo did not come whole is written again once the
 * bootloader is back in its command mode (ESC, then "A 1" answered whole): RAM takes the same
 * bytes twice as readily as once, so whatever the bootloader made of the first try does no harm.
 * A read chunk whose checksum differs, or whose lines came short or garbled, is asked for again
 * with an "R" of its own. The echo stays on through these transfers: it paces the host line by
 * line, and a line whose echo differs shows a fault where it happened rather than at the
 * checksum. A "W" or "R" the bootloader declines with a return code (code read protection
 * among them) fails at once and is not retried. Failures are counted per block: RESENDs and
 * failed tries of one block in a row count against the retries asked for, and the count starts
 * again with each block that goes through. Blocks adapt to the line: after a block the line
 * failed (a RESEND included), the next carries half as many lines under its checksum, down to
 * one; after four clean blocks in a row, twice as many again, up to the whole block. While
 * recovering, an echo or answer that has not come within 1 s (or the host's read timeout, if
 * shorter) is taken as lost: the bootloader sends each within a few byte times, and waiting the
 * whole timeout out would cost more than the block.
 */
#ifndef KORRIN_RECOVERY_H
#define KORRIN_RECOVERY_H

#include "KorrinARMCortex.h"

#ifdef __cplusplus
extern "C" {
#endif

/* retries: how many failed blocks or chunks one transfer may send or read again (0: none, the
 * library's behaviour without this extension; at most 100). Resets the count kr_recovery_report
 * gives. Result: status 1. */
KR_API kr_status_record* kr_recovery_configure(int retries);

/* Status 1; result_data bytes 0-3 (most significant first): the failures got past since
 * kr_recovery_configure. */
KR_API kr_status_record* kr_recovery_report(void);

#ifdef __cplusplus
}
#endif

#endif
