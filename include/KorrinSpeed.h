/*
 * KorrinSpeed: fewer round trips on the bootloader's own protocol, an extension of
 * KorrinARMCortex.h (its functions are exported by the same library, plain and with a leading
 * underscore, but belong to no ISP interface: hosts that keep to KorrinARMCortex.h never see
 * them, and the library behaves as it always has until they are called).
 *
 * kr_connect raises the rate only as part of a new handshake, and a bootloader left in command
 * mode by an earlier connection cannot be asked for a new rate that way: the rate of the
 * connection that identified the part is raised with kr_speed_set_baud instead, on the same
 * connection. kr_speed_configure lets flash programming send fewer, larger blocks.
 */
#ifndef KORRIN_SPEED_H
#define KORRIN_SPEED_H

#include "KorrinARMCortex.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Asks the bootloader of the open serial connection for baud_rate ("B baud_rate 1") and, once it
 * has taken it, sets the port to that rate; the connection goes on there. baud_rate is one of
 * 9600, 19200, 38400, 57600, 115200, 230400, 460800. Needs a connection with the bootloader in
 * command mode.
 * Result: status 1, result_data bytes 0-3 the rate now in use (as kr_connect gives it).
 * Errors: -7 (no connection); -16 (a link without a baud rate, the USB probe); -5 "(baud rate)"
 * (not a listed rate, or above what the port takes: nothing sent); -18 "Operation Failed." with
 * no detail (the bootloader refused the rate, or its answer did not come: the port stays at its
 * rate); -2 "(transmit/receive)" (the command could not be sent); -2 "(configuration)" (the port
 * could not be set to the new rate after the bootloader took it). */
KR_API kr_status_record* kr_speed_set_baud(int baud_rate);

/* large_copies non-zero: kr_program, kr_program2 and kr_program3 write the flash in the largest
 * copy to flash ("C") the part takes that its RAM above the bootloader's area holds (4096 bytes
 * on LPC17xx), each sent as one "W" whose UUencoded data carry a checksum after every 20 lines
 * and at the end, as the bootloader's protocol allows; a block that holds only blank bytes is
 * still skipped, and progress event 3 comes once per such block. 0: the blocks of
 * KorrinARMCortex.h (the catalogue's copy size, in 512-byte writes). Parts whose flash window
 * is not a whole number of the larger blocks keep their own size. The UUencoded lines then go
 * one behind the other: the first 16 bytes of a line (what the bootloader's receive FIFO holds
 * while it pauses the host with DC3) leave before the echo of the line before it has come, the
 * rest once that echo and the byte after it have, so the bootloader does not wait for the host
 * between lines, and a DC3 behind an echo still holds everything beyond those 16 bytes until
 * DC1. Result: status 1. */
KR_API kr_status_record* kr_speed_configure(int large_copies);

/* Status 1; result_data bytes 0-3 (most significant first): the bytes of flash each block of
 * kr_program covers on the selected device and bank as kr_speed_configure left it, the offsets
 * of progress event 3 being multiples of it; 0 without a flash bank. No connection needed. */
KR_API kr_status_record* kr_speed_copy_size(void);

#ifdef __cplusplus
}
#endif

#endif
