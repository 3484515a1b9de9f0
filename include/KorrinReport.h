/*
 * KorrinReport: what the last connection attempt found and why the last failed call failed, as
 * numbers, an extension of KorrinARMCortex.h (its functions are exported by the same library,
 * plain and with a leading underscore, but belong to no ISP interface: hosts that keep to
 * KorrinARMCortex.h never see them).
 *
 * The status record's message is for people: its detail texts say the same things in words, but
 * a host that decides what to do next (connect again, try a lower rate, give up on a protected
 * part, show the first difference) reads these reports instead of the text. Both records belong
 * to the library, stay valid while it is loaded and are written by the calls they describe; copy
 * what you need before the next call. Neither function needs a connection or sets a status.
 */
#ifndef KORRIN_REPORT_H
#define KORRIN_REPORT_H

#include "KorrinARMCortex.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How far the last kr_connect came. */
typedef enum kr_connect_result {
    KR_CONNECT_NOT_TRIED = 0,          /* no kr_connect since the library was loaded */
    KR_CONNECT_CONNECTED = 1,          /* the bootloader waits in command mode */
    KR_CONNECT_INVALID_PARAMETERS = 2, /* the record's size, or high speed without a crystal */
    KR_CONNECT_NO_DEVICE = 3,          /* the record's device_id is no catalogued part */
    KR_CONNECT_PORT_SETUP_FAILED = 4,  /* the link could not be chosen, prepared or set up */
    KR_CONNECT_OPEN_FAILED = 5,        /* the port or probe could not be opened */
    KR_CONNECT_NO_ANSWER = 6,          /* nothing usable came back to "?" (see the bytes seen) */
    KR_CONNECT_NOT_SYNCHRONISED = 7,   /* "Synchronized" or its "OK" did not come right */
    KR_CONNECT_LINE_FAILED = 8,        /* a write failed during the handshake */
    KR_CONNECT_RATE_FAILED = 9         /* the switch to the high rate failed on the line */
} kr_connect_result;

/* What answered a successful handshake. */
typedef enum kr_handshake {
    KR_HANDSHAKE_NONE = 0,            /* no handshake completed */
    KR_HANDSHAKE_SYNCHRONISED = 1,    /* a bootloader fresh out of reset: "Synchronized" */
    KR_HANDSHAKE_IN_COMMAND_MODE = 2, /* a bootloader an earlier connection left synchronised:
                                         it echoed "?" */
    KR_HANDSHAKE_AT_OTHER_RATE = 3,   /* in command mode at the high rate an earlier high-speed
                                         connection left it at (only with highspeed) */
    KR_HANDSHAKE_EXTERNAL_LOADER = 4  /* an external flash loader answered instead of the ROM */
} kr_handshake;

/* The last kr_connect: 280 bytes, the host's byte order.
 *   result, status     how far it came (kr_connect_result) and the status it returned.
 *   handshake          what answered (kr_handshake), when the handshake completed.
 *   baud_rate          the rate the line was left at (0 on a link without one, or on failure).
 *   refused_baud_rate  the high rate the bootloader refused (its "B" answered with a return
 *                      code); the line stays at the starting rate. 0: none refused.
 *   bytes_seen         how many bytes the target sent from the first "?" to the end of the
 *                      attempt; the first 256 of them are in bytes. None: nothing came back (a
 *                      wiring or power fault); bytes without "Synchronized" in them: the rate, the
 *                      crystal or noise. */
typedef struct kr_connect_report {
    int32_t result;            /*  0 */
    int32_t status;            /*  4 */
    int32_t handshake;         /*  8 */
    int32_t baud_rate;         /* 12 */
    int32_t refused_baud_rate; /* 16 */
    uint32_t bytes_seen;       /* 20 */
    uint8_t bytes[256];        /* 24 */
} kr_connect_report;

/* Why the last failed call failed. */
typedef enum kr_failure_kind {
    KR_FAILURE_NONE = 0,          /* no call has failed since the library was loaded */
    KR_FAILURE_LINE = 1,          /* the line lost or garbled an exchange, or the target did not
                                     answer in time: worth doing again */
    KR_FAILURE_REFUSED = 2,       /* the bootloader refused a command: return_code says why */
    KR_FAILURE_BAD_INPUT = 3,     /* an argument or an input file the library cannot use */
    KR_FAILURE_CANCELLED = 4,     /* the progress callback asked to stop */
    KR_FAILURE_SECURITY = 5,      /* the part's code read protection forbids it */
    KR_FAILURE_DIFFERENCE = 6,    /* a verification found a difference, at address */
    KR_FAILURE_UNSUPPORTED = 7,   /* the part (or the link) cannot do it */
    KR_FAILURE_NO_CONNECTION = 8, /* no port or link was open */
    KR_FAILURE_NOTHING_TO_DO = 9, /* the input holds nothing for the part's memories: nothing
                                     was sent */
    KR_FAILURE_UNRESPONSIVE = 10, /* the part answers nothing until it is reset into its
                                     bootloader: a retry only waits out time-outs */
    KR_FAILURE_PORT = 11,         /* the port or link could not be chosen, opened or set up */
    KR_FAILURE_OTHER = 12         /* memory, files, the JIT module */
} kr_failure_kind;

/* The last call that failed (status below 1): 52 bytes, the host's byte order. A call that
 * succeeds leaves it as it was.
 *   status        the failed call's status code (KorrinARMCortex.h's table).
 *   kind          kr_failure_kind.
 *   return_code   the bootloader's return code of the refused command (19 for
 *                 CODE_READ_PROTECTION_ENABLED with KR_FAILURE_SECURITY); -1: none.
 *   has_address   1 when address holds the device address of the first difference.
 *   sectors_erased, sectors_written   sector n of the selected bank is bit (n % 8) of byte n / 8:
 *                 the sectors kr_erase* and kr_program* erased, and those a "C" copied data into,
 *                 before the failure (on the bootloader's path; the fast path's loader writes
 *                 flash itself and marks nothing). Zero for other calls. */
typedef struct kr_failure_report {
    int32_t status;              /*  0 */
    int32_t kind;                /*  4 */
    int32_t return_code;         /*  8 */
    int32_t has_address;         /* 12 */
    uint32_t address;            /* 16 */
    uint8_t sectors_erased[16];  /* 20 */
    uint8_t sectors_written[16]; /* 36 */
} kr_failure_report;

/* The reports. Never null. */
KR_API const kr_connect_report* kr_report_connect(void);
KR_API const kr_failure_report* kr_report_failure(void);

#ifdef __cplusplus
}

static_assert(sizeof(kr_connect_report) == 280, "connect report layout");
static_assert(offsetof(kr_connect_report, bytes) == 24, "connect report layout");
static_assert(sizeof(kr_failure_report) == 52, "failure report layout");
static_assert(offsetof(kr_failure_report, sectors_written) == 36, "failure report layout");
#endif

#endif
