/*
 * KorrinFast: the fast path, an extension of KorrinARMCortex.h (its functions are exported by the
 * same library, plain and with a leading underscore, but belong to no ISP interface: hosts that
 * keep to KorrinARMCortex.h never see them).
 *
 * With the fast path on, kr_program, kr_program2, kr_program3 (their flash blocks), kr_verify
 * (its flash comparison), kr_read_data and kr_read_data_to_buffer write a small loader into the
 * part's RAM with "W", start it with "G", move the line to a faster rate and do their work
 * through the loader's own binary protocol: CRC-checked frames, flash written by the part's IAP
 * routines, verification by a CRC-32 computed on the part instead of a read-back. At the end of
 * each call the loader hands the line back to the bootloader at the starting rate, so every
 * other function works as before. Results, progress events and error codes are the same as on
 * the bootloader's path.
 *
 * The fast path serves LPC17xx, LPC40xx, LPC11xx/LPC11Uxx, LPC13xx and LPC82x/83x/84x parts on a
 * serial line. It is proven on the simulator, not yet on silicon: it is off until asked for.
 * A call goes the bootloader's way instead, and kr_fast_report says why, when the part is of
 * another family or reached through the USB probe, when its code read protection forbids the
 * go command, when its RAM cannot hold the loader and its buffers, or when the loader does not
 * answer its handshake within 200 ms, or stops answering after a rate change. A loader that
 * stops answering later is given up after its resends and the call fails (never succeeds); END is
 * sent at the rates it may listen at, and the bootloader is brought back, synchronised again
 * with "?" when it does not take up its command handler after the loader's end, so that a retry
 * can redo the work: later calls on the same line take the bootloader's path (kr_fast_configure
 * clears this). When the bootloader answers neither, the failure says so and asks for a reset.
 */
#ifndef KORRIN_FAST_H
#define KORRIN_FAST_H

#include "KorrinARMCortex.h"

#ifdef __cplusplus
extern "C" {
#endif

/* enable non-zero: later calls take the fast path where they can; 0: never. max_baud caps the
 * rate the loader is asked for (0: 921600); the loader refuses rates its divisors miss by more
 * than 2 %, and the next lower of 3000000, 2000000, 1500000, 1000000, 921600, 500000, 460800,
 * 230400 is tried. Result: status 1. */
KR_API kr_status_record* kr_fast_configure(int enable, int max_baud);

/* hold non-zero: a call that ran the loader leaves it running at its rate, and the next call
 * that can take the fast path works through it instead of writing and starting it again (a
 * program followed by its check is one start of the loader). Every other call first ends the
 * loader and brings the bootloader back at the starting rate, as the end of each call does
 * without the hold, so what follows sees the bootloader as before; so do kr_disconnect,
 * kr_fast_configure and kr_fast_hold(0). A call whose loader fails ends it as without the hold.
 * Result: status 1; for kr_fast_hold(0) that ended a loader, a failure when the bootloader
 * answers neither commands nor "?" after its end (the part needs a reset). */
KR_API kr_status_record* kr_fast_hold(int hold);

/* Which way the last call that could take the fast path went: status 1 the loader ran
 * (result_data bytes 0-3: its rate, most significant first), 2 the bootloader's path, 0 no such
 * call since kr_fast_configure; message: the reason or the rate, in words. */
KR_API kr_status_record* kr_fast_report(void);

/* The CRC-32 (zlib's, as the bootloader's "S" gives it) of count ranges of flash or RAM,
 * computed on the part by the loader in one start of it: ranges holds count pairs of first
 * address and byte count, each range all flash or all RAM; crcs receives count words. Every byte
 * of a range counts (none is left out as kr_verify leaves out the checksum and protection
 * words), so a host compares them with what it knows the memory must hold. Progress: event 6
 * after each range, value its first address. Result: status 1 and crcs filled; 2 when the
 * loader did not run (the fast path is off, or the part takes the bootloader's path:
 * kr_fast_report and the message say why) and nothing was computed; else the failure, as
 * kr_verify reports it. */
KR_API kr_status_record* kr_fast_crc(const uint32_t* ranges, int count, uint32_t* crcs,
                                     kr_progress_callback progress, intptr_t user);

/* The bytes of count ranges of flash or RAM, read by the loader in one start of it (where a
 * kr_read_data_to_buffer per range would start it once for each): ranges holds count pairs of
 * first address and byte count, each range all flash or all RAM; out receives the ranges' bytes
 * one after the other, as many as the counts add up to. The loader's frames carry a CRC, so a
 * byte garbled on the way back is read again, never delivered. Progress: event 7 after each
 * range, value its first address. Result: status 1 and out filled; 2 when the loader did not
 * run (as kr_fast_crc) and nothing was read; else the failure, as kr_read_data_to_buffer
 * reports it. */
KR_API kr_status_record* kr_fast_read_ranges(const uint32_t* ranges, int count, uint8_t* out,
                                             kr_progress_callback progress, intptr_t user);

#ifdef __cplusplus
}
#endif

#endif
