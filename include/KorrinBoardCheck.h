/*
 * KorrinBoardCheck: the steps of a board check, an extension of KorrinARMCortex.h (its functions
 * are exported by the same library, plain and with a leading underscore, but belong to no ISP
 * interface: hosts that keep to KorrinARMCortex.h never see them).
 *
 * The fast path (KorrinFast.h) relies on things the bootloader's manuals do not all promise:
 * that the command handler answers again after code started with "G" returns, that the RAM
 * loader hears and answers at the rates it sets, that it reads the user's flash at address 0.
 * These functions run each of them once, on their own, so that a host can show a user with a
 * real board which one holds there. None of them changes flash except
 * kr_board_check_loader_write_test.
 *
 * Every function needs an open serial connection with the bootloader in command mode (the
 * loader functions: a loader started by kr_board_check_loader_start and not yet ended) and
 * gives: status 1 the step passed, 0 it failed, 2 it could not be tried; message: what was
 * seen, in words; result_data: the figures named below, each most significant byte first.
 * Errors: -7 no connection; -16 a link the step cannot use (the USB probe); -5 a value out of
 * range, or a loader function without a running loader.
 */
#ifndef KORRIN_BOARD_CHECK_H
#define KORRIN_BOARD_CHECK_H

#include "KorrinARMCortex.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes a routine that returns at once (BX LR) where the loader would go in RAM, starts it
 * with "G" and asks the command handler for an unlock. Passes when the handler answers, at once
 * or after a new "?" synchronisation (the message says which); fails when "G" is refused or
 * nothing answers after it; 2 when code read protection forbids "G" or the part's RAM above
 * the bootloader's area is not known. */
KR_API kr_status_record* kr_board_check_go(void);

/* Writes and starts the loader and waits 200 ms for its handshake, as the fast path does, but
 * leaves it at the starting rate. Passes with result_data bytes 0-3 the loader's version, 4-7
 * its block size, 8-11 the memory-mapping register's value the loader found (its handshake
 * reports it; 0xFFFFFFFF where the part has none) and 12-15 what that shows at address 0 while
 * the bootloader runs: 0 the boot ROM, 1 the user's RAM, 2 the user's flash, 3 the user's flash
 * for want of a register; fails when it does not answer (the bootloader is then brought back); 2
 * when the fast path would take the bootloader's path for this part (the message says why). */
KR_API kr_status_record* kr_board_check_loader_start(void);

/* Asks the running loader for baud_rate, proves it with two pings there, and goes back to the
 * starting rate the same way. Passes with result_data bytes 0-3 the rate the loader's divisors
 * make; bytes 4-7 are 1 while the loader still runs, 0 once it was ended (below). 2 when the
 * loader refuses the rate (its divisors miss it by more than 2 %: the fast path takes the next
 * lower one); fails when the pings at it are not answered (the loader's 100 ms trial then takes
 * it back to the starting rate). A loader heard at neither rate is ended, and later loader
 * functions answer -5. */
KR_API kr_status_record* kr_board_check_loader_rate(int baud_rate);

/* The running loader's CRC-32 (zlib's) of count bytes from address start, all flash or all RAM.
 * Passes with result_data bytes 0-3 the CRC; fails when the loader does not answer. */
KR_API kr_status_record* kr_board_check_loader_crc(uint32_t start, uint32_t count);

/* Erases flash sector number sector of the selected bank, writes a pattern into it, checks it by
 * the loader's CRC, then erases it again and writes back what it held, checked the same way.
 * Passes with result_data bytes 0-3 the CRC of the sector's contents before and after; fails
 * naming what went wrong and whether the sector was left as it was. */
KR_API kr_status_record* kr_board_check_loader_write_test(int sector);

/* Ends the running loader back into the bootloader at the starting rate and asks the command
 * handler for an unlock. Passes when the loader confirmed its end and the handler answers (the
 * message says whether a new "?" synchronisation was needed). */
KR_API kr_status_record* kr_board_check_loader_end(void);

#ifdef __cplusplus
}
#endif

#endif
