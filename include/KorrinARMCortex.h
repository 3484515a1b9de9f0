/*
 * KorrinARMCortex: in-system programming of NXP LPC ARM Cortex-M microcontrollers through the
 * ROM bootloader's UART ISP protocol, over a serial port or a USB probe link.
 *
 * This header is the library's manual. Link with -lKorrinARMCortex (pkg-config: korrin; CMake:
 * find_package(KorrinARMCortex CONFIG), target Korrin::KorrinARMCortex), or load
 * libKorrinARMCortex.so at run time: every function is also exported under its name with a
 * leading underscore (_kr_connect for kr_connect), with the same address.
 *
 * A session
 * ---------
 *   1. Optionally kr_select_debug_mode (diagnostic log), kr_set_timeouts,
 *      kr_set_autobaud_configuration.
 *   2. kr_connect with a kr_connect_params record: opens the port, drives the target into its
 *      bootloader, selects the device (kr_select_device) and synchronises.
 *   3. One call per operation: kr_read_signature, kr_erase, kr_program, kr_verify, kr_read_data,
 *      kr_blank_check, kr_read_security_bits, ...
 *   4. kr_reset (start the application) and/or kr_disconnect.
 * The connection stays open across calls until kr_disconnect, kr_raw_disconnect or a later
 * connect. kr_raw_connect opens the same ports as a plain byte pipe, without the bootloader.
 *
 * The status record
 * -----------------
 * Every function that reports a status returns a pointer to the library's one status record
 * (kr_status_record, never null). The record belongs to the library and stays valid while the
 * library is loaded; read what you need before the next call, which writes the same record.
 *   status       1 success. A few operations use other positive values as results
 *                (kr_blank_check: 2 blank, 3 not blank). Negative: an error code (table below).
 *                0: a code the library has no text for.
 *   result_data  operation results, described with each function. A 32-bit value stored here
 *                is written most significant byte first (big-endian), whatever the host's order.
 *   message      NUL-terminated text: on failure the error code's text, and for most failures one
 *                space and a detail text after it (written below in double quotes, usually in
 *                parentheses, e.g. "Unable to communicate. (transmit/receive)"); on success of
 *                a text query the answer (version, signature, serial number).
 * The record is never cleared as a whole: each operation writes only the fields it names, so on
 * success most operations leave message and result_data as the previous call left them.
 *
 * Error codes and their texts:
 *   -1  "An error occurred."
 *   -2  "Unable to communicate."
 *   -3  "Unable to connect at the specified baud rate. Try reducing the baud rate."
 *   -5  "Invalid value or command sent. Please try the operation again."
 *   -6  "Unrecognized device."
 *   -7  "There is no connection to the device."
 *   -9  "Error creating file."
 *   -10 "Error programing the Hex file."
 *   -11 "Checksum error in Hex file."
 *   -12 "Error programming checksum adjuster byte."
 *   -14 "Error filling memory."
 *   -15 "Unable to open Hex file."
 *   -16 "Device does not support operation."
 *   -17 "Error verifying. There is a difference in the Hex file value and the stored value."
 *   -18 "Operation Failed."
 *   -19 "Failed to allocate memory."
 *   -20 "The operation was cancelled."
 *   -23 "Just In Time error."
 *
 * Connection. A function marked "Needs a connection" fails with -7 and no detail when no port or
 * probe link is open (kr_connect or kr_raw_connect). A function marked "Needs a device" works on
 * the device and bank last chosen with kr_select_device or kr_connect; before any selection the
 * library knows no flash, and sector operations answer -16 "(no flash memory)".
 *
 * Threads. The library keeps one status record, one set of settings and one connection, takes
 * no locks and creates no threads: call it from one thread at a time. The one call meant for a
 * second thread is kr_raw_cancelreceive. Long operations run on the caller's thread and call the
 * progress callback on it; they end early only through that callback.
 *
 * Files and programs. File names are paths in the host's encoding. Files are opened with up to 5
 * attempts. External programs (JIT module, hex generator) run through /bin/sh -c; temporary files
 * go to $TMPDIR (default /tmp).
 *
 * Ports and links. A serial port is named by its path (/dev/ttyUSB0) or by its name under /dev
 * (ttyUSB0). Its DTR line drives the target's RST pin and RTS its ISP pin, through inverting
 * level shifters (an asserted line is a low pin); kr_connect_params.hwconfig says how they are
 * wired. Interface types 7 and 8 select the USB probe link (two independent instances); the
 * probe driver library libUSBDriver.so is loaded by name through the dynamic loader's search
 * path, and the probe firmware interfaces/VUZEDIZ2.hex and the download tool dfu-util are taken
 * from the folder of the host program's executable. Any other interface type is the serial port.
 */
#ifndef KORRIN_ARM_CORTEX_H
#define KORRIN_ARM_CORTEX_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define KR_API __declspec(dllexport)
#else
#define KR_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The status codes of the table above by name, and the two results of kr_blank_check: the
 * status field stays an int32_t, so a host compares it with these or with the plain numbers. */
typedef enum kr_status_code {
    KR_SUCCESS = 1,
    KR_BLANK = 2,     /* kr_blank_check: the sectors are blank */
    KR_NOT_BLANK = 3, /* kr_blank_check: a programmed word was found */
    KR_UNKNOWN_CODE = 0,
    KR_ERROR_GENERAL = -1,
    KR_ERROR_COMMUNICATION = -2,
    KR_ERROR_BAUD_RATE = -3,
    KR_ERROR_INVALID_VALUE = -5,
    KR_ERROR_UNRECOGNIZED_DEVICE = -6,
    KR_ERROR_NO_CONNECTION = -7,
    KR_ERROR_CREATING_FILE = -9,
    KR_ERROR_PROGRAMMING_HEX = -10,
    KR_ERROR_HEX_CHECKSUM = -11,
    KR_ERROR_CHECKSUM_ADJUSTER = -12,
    KR_ERROR_FILLING_MEMORY = -14,
    KR_ERROR_OPENING_HEX = -15,
    KR_ERROR_UNSUPPORTED = -16,
    KR_ERROR_VERIFYING = -17,
    KR_ERROR_FAILED = -18,
    KR_ERROR_NO_MEMORY = -19,
    KR_ERROR_CANCELLED = -20,
    KR_ERROR_JIT = -23
} kr_status_code;

/* Status record. Layout is fixed: status at 0, result_data at 4, message at 132; 532 bytes.
 * status: 1 success, a negative error code, or 0 for a code the library does not know.
 * 32-bit values in result_data are stored most significant byte first.
 * message holds at most 399 characters and its NUL. */
typedef struct kr_status_record {
    int32_t status;
    uint8_t result_data[128];
    char message[400];
} kr_status_record;

#pragma pack(push, 1)
/* Parameters of kr_connect: byte-packed, little-endian, 1155 bytes. Reserved bytes are ignored.
 * Zero the record (memset) before filling it.
 *   osc_mhz          the target's oscillator (crystal) frequency in MHz; the bootloader is told
 *                    it in kHz, cut to whole MHz (12.0 sends 12000, 14.7456 sends 14000). May be
 *                    0.0 unless highspeed is set.
 *   port             the serial port (see "Ports and links" above); unused on the USB probe.
 *   baud_rate        the rate to synchronise at, e.g. 115200.
 *   device_id        the catalogue number of the part (kr_select_device; `korrin devices`
 *                    lists them), with bank the flash bank to work on.
 *   highspeed        after synchronising, switch both sides to baud_rate_limit (at most 460800)
 *                    when that is one of 9600, 19200, 38400, 57600, 115200, 230400, 460800 and
 *                    above baud_rate; otherwise stay at baud_rate. Requires osc_mhz; only on the
 *                    serial port and on parts whose catalogue record allows it.
 *   half_duplex      the line echoes every character: commands go one character at a time.
 *   hwconfig         DTR (RST) and RTS (ISP) wiring: 0 both lines released, no reset sequence;
 *                    1 reset into ISP at connect (RST and ISP asserted, t1_ms, RST released,
 *                    t2_ms, ISP released) and a reset into the application at close (both
 *                    asserted, then released); 2 as 1, but ISP stays asserted while connected;
 *                    3 both lines asserted after set-up, no reset at close; 4 an entry sequence
 *                    at 57600 baud (lines pulsed, three 0xFF bytes sent) for boards that need
 *                    it; 5 the lines are never touched.
 *   t1_ms, t2_ms     the waits of those sequences, in milliseconds.
 *   post_open_delay_ms  a wait after the port is set up, before synchronising.
 *   interface_type   7 or 8 USB probe link, any other value serial port.
 *   linefeed_flags   bit 2: line ends follow each part's convention; else bit 0: commands end in
 *                    CR only (default CR LF), bit 1: replies end in CR only (default CR LF). The
 *                    USB probe always uses CR LF both ways.
 *   probe_serial     the USB probe's serial number; empty: the first probe found. */
typedef struct kr_connect_params {
    double osc_mhz;              /*    0: oscillator frequency in MHz */
    char port[50];               /*    8: serial port name, NUL-terminated */
    int32_t baud_rate;           /*   58 */
    int32_t device_id;           /*   62: catalogue number of the device */
    int32_t highspeed;           /*   66: non-zero: raise the baud rate after synchronising */
    int32_t clocks;              /*   70: written to the diagnostic log only */
    int32_t half_duplex;         /*   74 */
    int32_t hwconfig;            /*   78: DTR/RTS wiring, 0 to 5 */
    int32_t t1_ms;               /*   82: wait after asserting RST and ISP */
    int32_t t2_ms;               /*   86: wait after releasing RST */
    uint8_t reserved1;           /*   90 */
    int32_t baud_rate_limit;     /*   91: upper limit for the high-speed baud rate */
    int32_t use_icp;             /*   95: written to the diagnostic log only */
    int32_t interface_type;      /*   99: 7 or 8 USB probe, anything else serial port */
    uint8_t reserved2[1024];     /*  103 */
    int32_t bank;                /* 1127: flash bank to select */
    int32_t linefeed_flags;      /* 1131: bit 2 automatic; bit 0 no TX line feed; bit 1 no RX */
    int32_t post_open_delay_ms;  /* 1135 */
    char probe_serial[16];       /* 1139: USB probe serial number; empty: first probe found */
} kr_connect_params;

/* One production task of kr_program2 / kr_program3: 1164 bytes, little-endian; an array of them
 * has one every 1164 bytes. Tasks run in array order, after the HEX file and the JIT module, and
 * overwrite what earlier sources put at the same addresses. Bytes at addresses in neither the
 * selected bank's flash nor the device's RAM are dropped.
 *   type 1  data: length bytes (1 to 128) of data go to address onward.
 *   type 2  an Intel HEX file, path.
 *   type 3  a binary file, path: its bytes go to address onward, one address per byte.
 *   type 4  a hex generator: path is a shell command line whose standard output (at most 65535
 *           bytes) is read as Intel HEX.
 *   Any other type is skipped. */
typedef struct kr_production_task {
    uint32_t address;            /*    0: first device address (types 1 and 3) */
    uint32_t type;               /*    4: 1 data, 2 hex file, 3 binary file, 4 hex generator */
    uint32_t length;             /*    8: bytes in data (type 1), at most 128 */
    uint8_t data[128];           /*   12 */
    char path[1024];             /*  140: file path or generator command line, NUL-terminated */
} kr_production_task;
#pragma pack(pop)

/* Progress callback of long operations: return non-zero to go on, 0 to cancel.
 * event 1 erase sector, 2 whole-device erase, 3 programmed block, 6 verified block, 7 read
 * piece, 8 erased page, 9 JIT module message (value points to its text).
 * It is called as progress(event, value, extra, user) on the caller's thread, with the user value
 * given to the operation:
 *   event  raised by                         value                             extra
 *   1      kr_erase, before each sector      sector number                     0
 *   2      kr_erase, before a whole-device   0                                 0
 *          erase
 *   3      kr_program*, after each flash     flash: offset from the bank       0
 *          block or RAM chunk written        start; RAM: chunk address
 *   6      kr_verify, after each flash       as event 3                        0
 *          block or RAM piece compared
 *   7      kr_read_data*, after a piece      its address                       1024 / 512
 *   8      kr_erase_pages, before each page  page number                       0
 *   9      kr_program / kr_program3, the     pointer to the NUL-terminated     0
 *          JIT module's message              text, valid during the call
 * Returning 0 ends the operation with -20 and no detail; what was done before stays done. */
/* The events of the progress callback by name (the table above). */
typedef enum kr_progress_event {
    KR_PROGRESS_SECTOR_ERASE = 1,
    KR_PROGRESS_DEVICE_ERASE = 2,
    KR_PROGRESS_PROGRAMMED = 3,
    KR_PROGRESS_VERIFIED = 6,
    KR_PROGRESS_READ = 7,
    KR_PROGRESS_PAGE_ERASE = 8,
    KR_PROGRESS_JIT_MESSAGE = 9
} kr_progress_event;

typedef int (*kr_progress_callback)(int event, intptr_t value, int extra, intptr_t user);

/* ---- Library frame -------------------------------------------------------------------------
 * No connection needed.
 * kr_version: status 1, message "8.19.4884".
 * kr_longversion: status 1, message "<name> v<version> (<build date>) <notice>", e.g.
 *   "KorrinARMCortex v8.19.4884 (18-Dec-2017) Korrin, open-source ...".
 * kr_enable_softice: sets status 1 and nothing else (the previous message stays).
 * kr_set_autobaud_configuration: for the next kr_connect, how long to wait for an answer to each
 *   synchronisation character (default 400 ms), the write timeout meanwhile (150 ms) and how many
 *   characters to send before giving up (20). Values are not checked; no status is set. */
KR_API kr_status_record* kr_version(void);
KR_API kr_status_record* kr_longversion(void);
KR_API kr_status_record* kr_enable_softice(void);
KR_API void kr_set_autobaud_configuration(int read_timeout_ms, int write_timeout_ms, int attempts);

/* Timeouts, in seconds. The short timeout is at least 4 s, the long one at least 15 s.
 * The short timeout bounds every read and write with the target (applied at once when a link
 * is open). The long timeout is kept and logged, but no operation switches to it. Smaller
 * values are raised to those bounds (kr_set_timeouts(1, 1) gives 4 s and 15 s).
 * kr_set_default_timeouts: 4 s and 60 s, the values at load. No status is set. */
KR_API void kr_set_timeouts(int short_timeout_s, int long_timeout_s);
KR_API void kr_set_default_timeouts(void);

/* Diagnostic log: mode 0 off, other values on; a null name keeps the previous one, a longer one
 * than 259 characters is cut to 259. Every byte in the file is scrambled: plain byte b is stored
 * as (167 * b + 0x5A) mod 256, so b = 23 * (stored - 0x5A) mod 256.
 * Once unscrambled the log is text, one entry a line: "tx> " bytes sent, "rx> " bytes received
 * (bytes outside 0x20 to 0x7E as a backslash and two hex digits, "\0d"), "debug> " steps and
 * failures, and the settings at each kr_connect. The file is opened, appended to and closed for
 * every entry, and never truncated; an entry that cannot be written is dropped silently. With
 * the USB probe link the mode is passed on to the probe too. No connection needed. Result:
 * status 1, message empty. */
KR_API kr_status_record* kr_select_debug_mode(int mode, const char* log_file_name);

/* Device selection. Selects the catalogue record whose number is device_id and its flash bank
 * bank (a bank beyond the part's last one, or negative, selects the last; parts without flash
 * use bank 0). Every later operation works on that part and bank; kr_connect selects again
 * from its parameters. No connection needed.
 * Result: status 1, message and result_data unchanged.
 * Errors: -5 "(device not found)" (the previous selection stays). */
KR_API kr_status_record* kr_select_device(int device_id, unsigned int bank);

/* Connection. kr_connect opens the port, puts the target into its bootloader, selects the device
 * and synchronises (params_size must be 1155). On success result_data holds the baud rate in use
 * (bytes 0-3, 0 on links without one), the port handle (4-7) and, in byte 8, 1 when an external
 * flash bootloader answered. kr_disconnect closes the port (the target may be reset on closing).
 * kr_cancelautobaud has no effect and returns status 1.
 *
 * kr_connect, in order: selects the transport of params->interface_type; logs the settings;
 * selects the device (kr_select_device); opens and sets up the port (on the serial port this
 * runs the hwconfig reset sequence into ISP mode); waits post_open_delay_ms; sends "?" until the
 * target answers, then completes "Synchronized" and sends the oscillator frequency; optionally
 * switches to a higher baud rate. A target already synchronised by an earlier connection (it
 * echoes "?") is taken as it is, without a new handshake. The port handle is the open file
 * descriptor (serial port) or the probe driver's handle.
 * Errors of kr_connect:
 *   -16 "Only COM connections supported."     params_size is not 1155 (or params is null)
 *   -5  "Oscillator frequency must be valid to use high speed communications mode"
 *   -18 the transport's error text             the transport could not be selected or prepared
 *   -5  "(device not found)"                   device_id is not in the catalogue
 *   -2  the transport's error text             the port or probe could not be opened
 *   -2  "(configuration)"                      the port could not be set up (closed again)
 *   -18 " Failed to autobaud - step 1."        no answer to "?" (port closed again)
 *   -2  "(transmit/receive)"                   "Synchronized" could not be sent (port closed)
 *   -3  "(failed to autobaud - step 2)"        wrong or missing synchronisation answer (closed)
 *   -2 / -18, no detail                        the high-speed switch failed (port left open)
 * A wrong echo of the frequency is logged but does not fail the connection.
 *
 * kr_disconnect: Needs a connection. Closes the port or probe link. With hwconfig 1 or 2 the
 * serial port resets the target on closing (RST and ISP asserted, then both released, so the
 * application starts), unless kr_reset / kr_reset2 asked to leave it running. Status 1. */
KR_API kr_status_record* kr_connect(const kr_connect_params* params, int params_size);
KR_API kr_status_record* kr_disconnect(void);
KR_API kr_status_record* kr_cancelautobaud(void);

/* Identification, as text in message: the part identification number; the boot code version
 * "<major>.<minor>"; the serial number as four words separated by spaces.
 * All three need a connection; none changes result_data.
 * kr_read_signature: the part identification number as the bootloader sends it, in decimal
 *   (LPC1768: "637615927", 0x26013F37). Tried up to 6 times. Errors: -2 "(transmit/receive)",
 *   -18 "(reading signature)".
 * kr_bootloader_version: e.g. "4.1". Errors: -2 "(transmit/receive)", -18 "(bootloader version)".
 * kr_serial_number: the four serial number words in decimal, lowest address first, separated
 *   by single spaces; on LPC5410x parts (read through a RAM routine) four 8-digit upper-case
 *   hexadecimal words. Errors: -16 "Not
 *   supported (serial number)" on parts without one (checked before the connection),
 *   -2 "(transmit/receive)", -18 "(serial number)", -18 "(serial number - security violation in
 *   device)". */
KR_API kr_status_record* kr_read_signature(void);
KR_API kr_status_record* kr_bootloader_version(void);
KR_API kr_status_record* kr_serial_number(void);

/* Erase. mode -3: the whole device (progress event 2 once before it); -2: the sectors the Intel
 * HEX file hex_file touches, which are flagged in blocks (when not null) on the way; any other
 * value: the sectors flagged non-zero in blocks (128 entries, one per sector). Event 1 comes
 * before each sector. Flash from the device's boot ROM on is never erased. reserved is not used;
 * progress may be null, and returning 0 from it cancels (-20).
 * Needs a device and a connection. Sectors ("blocks") are numbered from 0 at the selected bank's
 * start, in the catalogue's sector layout. Each sector command is tried up to 6 times. Sectors
 * erased before a failure or a cancel stay erased. Flagged sectors beyond the bank are refused
 * before anything is erased. In mode -2 the file's data records mark every sector that holds a
 * record's first or last byte; addresses outside the bank mark nothing. With flags from the host,
 * a null blocks array flags nothing.
 * Result: status 1, message and result_data unchanged.
 * Errors: -16 "(no flash memory)" (the bank has no sectors, or no device is selected),
 * -15 "Reselect the Hex file." (mode -2, the file cannot be read), -15 "Invalid Hex file: line N:
 * ..." (mode -2, not sound Intel HEX, as kr_program refuses it; nothing erased), -5 "(nothing to
 * erase)",
 * -16 "(erasing block N)" (a flagged sector beyond the bank), -18 "(erasing device)" or
 * "(send/receive)" (whole device), -18 "(Failed to erase block N.)", -20. */
KR_API kr_status_record* kr_erase(int mode, int* blocks, int reserved,
                                  kr_progress_callback progress, intptr_t user,
                                  const char* hex_file);
/* Erase the pages flagged non-zero in pages (2048 entries), event 8 before each; pages at or
 * above the boot ROM are skipped. Parts without page erase answer -16 "Not supported".
 * Needs a device and a connection. Pages are numbered from 0 at the bank's start, in the part's
 * page size; a page beyond the bank is refused by the bootloader and ends the erase. Skipped
 * boot ROM pages are logged. Each page command is tried up to 6 times.
 * Result: status 1, message and result_data unchanged.
 * Errors: -16 "(no flash memory)", -16 with message exactly "Not supported" (no table text),
 * -5 "(nothing to erase)" (pages is null), -18 "(Failed to erase page N.)", -20. */
KR_API kr_status_record* kr_erase_pages(const int* pages, int reserved,
                                        kr_progress_callback progress, intptr_t user);

/* Blank check of one sector, given by its exact first and last address: status 2 blank; 3 not
 * blank, with bits 23-16, 15-8, 7-0 of the first programmed address in result_data bytes 0-2.
 * Needs a device and a connection. A sector holding the start of the boot ROM answers 3 with its
 * own start address, without asking the target. The command is sent once. Errors: -16 "(no flash
 * memory)", -5 "(start address greater than end address)", -5 "(block not found)" (not exactly
 * one sector), -2 "(transmit/receive)", -18 "(blank check)". On parts whose reads of sector 0
 * need the flash mapped at address 0, a failure of that mapping is returned as its code. */
KR_API kr_status_record* kr_blank_check(unsigned int start, unsigned int end);
/* CRC-32 of sector block, or of the whole bank for block -3 (0xFFFFFFFD), in result_data
 * bytes 0-3, most significant first. Only parts with the CRC command.
 * The CRC is the bootloader's (the common CRC-32 that zlib computes). Needs a device and a
 * connection; tried up to 6 times. Errors: -16, no detail (a part without the CRC command,
 * reported before the connection check), -16 "(crc for block N)" (beyond the bank),
 * -18 "(Failed to get crc for 0xSTART to 0xEND)". */
KR_API kr_status_record* kr_read_crc(unsigned int block);
/* No catalogued part has MISR: always -16. */
KR_API kr_status_record* kr_read_misr(void);

/* Code read protection. kr_read_security_bits: result_data byte 0 = 0 none, 1 level 1, 2 level 2
 * or 3, found from what the bootloader still allows. kr_program_security_bits writes the 32-bit
 * CRP word crp_word points to into the flash block that holds it, without an erase; the word is
 * not checked, so choose one of the chip's published codes.
 * kr_read_security_bits: Needs a connection. The level comes from a probe: the CRP word can be
 *   read (none), else four bytes can be written to RAM (level 1), else level 2 or 3. Result:
 *   status 1. Errors: -18 "(reading signature before security)", -18 "(CRP is not supported on
 *   this device. LPC1751 with date code >= 1013 [signature 0x25001118] needed)".
 * kr_program_security_bits: Needs a device and a connection (without one, reading the block
 *   fails). The word goes, least significant
 *   byte first, to the bank's CRP offset (0x2FC): the copy block holding it is read, the word
 *   set and the block copied back over flash, so the rest of the block keeps its content. The
 *   word is then read back (a read refused for security counts as the word in force only for
 *   CRP1, CRP2 and CRP3, which forbid reads). The new level takes effect at the target's next
 *   reset. Result: status 1. Errors: -16 "(no flash memory)", -5 "(no CRP word)" (null
 *   pointer), -19 "size : N bytes", -18 "(programming crp - security violation in device)"
 *   (reads refused: already protected), -18 "(programming crp - flash at the CRP word holds
 *   0xXXXXXXXX, not erased)" (programming only clears bits; nothing written), -18 "(programming
 *   crp - CRP word reads back as 0xXXXXXXXX)", -18 "(programming crp - failed to read back the
 *   CRP word)", -18 "(programming crp - failed to send data to the device)", -2
 *   "(transmit/receive)". */
KR_API kr_status_record* kr_read_security_bits(void);
KR_API kr_status_record* kr_program_security_bits(const int* crp_word);

/* Security and configuration functions of other device families. On every catalogued part they
 * do nothing and return status 1, with the read functions' result bytes set to 0 (clocks bit:
 * byte 0; additional security bits: 0-2; boot vector and status byte: 0-1; configuration: 0-3).
 * They need no device and no connection and read no arguments: declared without parameters,
 * they may be called through a pointer of any parameter list, which the caller cleans up. */
KR_API kr_status_record* kr_read_clocks_bit(void);
KR_API kr_status_record* kr_program_clocks_bit(void);
KR_API kr_status_record* kr_program_addl_security_bits(void);
KR_API kr_status_record* kr_erase_addl_security_bits(void);
KR_API kr_status_record* kr_read_addl_security_bits(void);
KR_API kr_status_record* kr_read_boot_vector_status_byte(void);
KR_API kr_status_record* kr_read_configuration(void);
KR_API kr_status_record* kr_erase_boot_vector_status_byte(void);
KR_API kr_status_record* kr_program_boot_vector(void);
KR_API kr_status_record* kr_program_status_byte(void);
KR_API kr_status_record* kr_clear_configuration_protection(void);
KR_API kr_status_record* kr_program_configuration(void);
KR_API kr_status_record* kr_program_i2c_address(void);
KR_API kr_status_record* kr_set_password(void);
KR_API kr_status_record* kr_verify_password(void);
KR_API kr_status_record* kr_reset_password(void);

/* Programming: writes an image built from an Intel HEX file, a JIT module's output and
 * production tasks into the selected flash bank (which must have been erased) and into RAM.
 * hex_file: path, "" for none. add_adjusters: every flash sector holding data gets a last byte
 * that makes its bytes sum to 0xAB. use_fill: unused flash holds fill_value (low 8 bits) rather
 * than the blank value. jit_module: command of the JIT module, null or "" for none; its
 * jit_arguments (may be null) and its time-out in seconds. tasks: task_count records applied in
 * order after the other sources. options bit value 2: the first eight RAM words get a vector
 * checksum. reserved and finish_option are ignored. progress (may be null) gets event 3 after
 * each flash block (value: offset from the bank start) and RAM chunk (value: address), and event
 * 9 with the JIT module's message (value points to the text); returning 0 cancels.
 * On success result_data bytes 0-3 hold the end of the RAM written (0 when none).
 *
 * kr_program has no production tasks, kr_program2 no JIT module, kr_program3 both. Needs a device
 * and a connection. The image covers the selected bank's flash and the device's RAM; data
 * elsewhere is dropped. When the first 28 bytes of flash hold data, the word at 0x1C is set so
 * that the first eight words sum to 0 (the valid-code checksum the boot ROM looks for), unless
 * the part keeps a checksum word the file supplies. Only flash blocks (the part's copy size)
 * and RAM chunks that hold data are written, flash from the highest block down. Erasing is not
 * part of programming (kr_erase). Flash written before a failure stays written.
 * The JIT module is run as "<jit_module> <command file>": the command file lists the path of
 * the data file it must write (Intel HEX), the path of a message file it may write one line to,
 * then the words of jit_arguments one per line; exit code 1 means success.
 * Errors:
 *   -19 "size : N bytes" / none        the images cannot be allocated
 *   -15 "Reselect the Hex file."       hex_file cannot be opened
 *   -23 the JIT module's error text    e.g. "Timed out waiting for JIT Module to complete",
 *                                      "JIT Module encountered error during execution"
 *   -15 "Unable to open the JIT data file."
 *   -10 "The direct entry production task requires data to program."   a type 1 task, length 0
 *   -10 "The direct entry production task holds at most 128 bytes of data."
 *   -15 "Unable to open the production task hex file." / "... binary file."
 *   -15 "The hex generator production task failed or didn't generate output."
 *   -15 "Invalid Hex file: line 3: checksum 0B, the record's bytes need 0A." and the like: an
 *       input that is not sound Intel HEX (every line up to the end-of-file record a whole
 *       record of a known type, up to 255 data bytes, its checksum right) is refused, before
 *       anything is sent; "Invalid JIT data file: ...", "Invalid production task hex file: ...",
 *       "Invalid hex generator output: ..." (or "Hex generator output cut at 65535 bytes: ...")
 *   -18 "(hex file prologue)"          the bootloader would not unlock
 *   -2  "(transmit/receive)"           a block could not be sent
 *   -18 "(programming - failed to send data to the device)"   the bootloader refused a block
 *   -18 "Nothing to program. Is the hex file inside the device memory range?"
 *   -20                                the progress callback cancelled */
KR_API kr_status_record* kr_program(const char* hex_file, int add_adjusters, int use_fill,
                                    int fill_value, int reserved, const char* jit_module,
                                    const char* jit_arguments, int jit_timeout, int finish_option,
                                    int options, kr_progress_callback progress, intptr_t user);
KR_API kr_status_record* kr_program2(const char* hex_file, int add_adjusters, int use_fill,
                                     int fill_value, int reserved, int task_count,
                                     const kr_production_task* tasks, int finish_option,
                                     int options, kr_progress_callback progress, intptr_t user);
KR_API kr_status_record* kr_program3(const char* hex_file, int add_adjusters, int use_fill,
                                     int fill_value, int reserved, int task_count,
                                     const kr_production_task* tasks, const char* jit_module,
                                     const char* jit_arguments, int jit_timeout,
                                     int finish_option, int options,
                                     kr_progress_callback progress, intptr_t user);

/* Start the application. flags: bit 0 Thumb mode (else ARM); bit 1 start through a routine that
 * loads the stack pointer and entry from the vector table at address; bits 16-31 milliseconds to
 * wait after the start. leave_running 1: the next close does not reset the target. kr_reset2
 * writes the start routine at ram_address, kr_reset at the device's RAM work buffer.
 * Needs a device and a connection. Without bit 1 the bootloader jumps to address itself (its go
 * command; Cortex-M parts need bit 0 set). The bootloader answers the go before it jumps; a go
 * it refuses fails and leaves it in ISP, a missing answer counts as a start. After a start the
 * bootloader no longer answers, so disconnect next. Result: status 1. Errors: -16, no detail (a
 * part that cannot be started this way), -2 "(transmit/receive)", -18 "(go refused by the
 * bootloader: N NAME)" (N the bootloader's return code, such as 14 ADDR_NOT_MAPPED), or the
 * failing command's code with no detail. */
KR_API kr_status_record* kr_reset(int leave_running, uint32_t address, uint32_t flags);
KR_API kr_status_record* kr_reset2(int leave_running, uint32_t address, uint32_t flags,
                                   uint32_t ram_address);

/* Verify the selected flash bank and the RAM against an Intel HEX file; an empty name reads no
 * file. Flash is compared only where the file holds data, never at the valid-code checksum word,
 * the code read protection word, the words reads of the bank start leave out, nor, with
 * skip_adjusters non-zero, at the last byte of each sector (its checksum adjuster). RAM is
 * compared over the whole span from the lowest to the highest data byte. The first difference
 * gives -17 with its device address. Progress: event 6 after each 512-byte flash block (value:
 * offset from the bank start) and each RAM piece (value: its address).
 * Needs a device and a connection. Reads are tried up to 6 times.
 * Result: status 1 when everything compared is equal.
 * Errors: -16 "(no flash memory)" (a part without flash), -19, -15 "Reselect the Hex file.",
 * -15 "Invalid Hex file: line N: ..." (not sound Intel HEX, as kr_program refuses it),
 * -17 "(address 0x0000ABCD)" (the first difference, device address in eight hex digits),
 * -2 "(transmit/receive)", -18 "(reading device - security violation in device)" (code read
 * protection), -18 "(nothing to verify - flash and RAM are not used in hex file)", -20. */
KR_API kr_status_record* kr_verify(const char* hex_file, int skip_adjusters,
                                   kr_progress_callback progress, intptr_t user);

/* Read device memory from start to end inclusive. kr_read_data writes an Intel HEX file (an
 * existing file is replaced): 64-byte data records, an extended linear address record wherever
 * the upper 16 bits change, and the end-of-file record; it refuses a device with code read
 * protection. Progress: event 7 after every tenth record (value: its address, extra 1024). On a
 * failure the file keeps the records written so far, without the end-of-file record.
 * kr_read_data_to_buffer reads the device in 512-byte pieces from start (up to the range's
 * length rounded up to 512, past end) but stores only the end - start + 1 bytes of the range at
 * buffer; event 7 after each piece (value: its address, extra 512).
 * Any readable address may be read (flash, RAM, boot ROM). Needs a device and a connection.
 * Result: status 1, message and result_data unchanged.
 * Errors: -16, no detail (a part that cannot be read), -5 "The start address is greater than the
 * end address", -5 "(no buffer)" (null buffer), -18 "(reading data - security violation in
 * device)" (code read protection), -9 with the file name as detail (the file cannot be
 * created), -2 "(transmit/receive)", another read failure's code, -20. */
KR_API kr_status_record* kr_read_data(uint32_t start, uint32_t end, const char* file_name,
                                      kr_progress_callback progress, intptr_t user);
KR_API kr_status_record* kr_read_data_to_buffer(uint32_t start, uint32_t end, uint8_t* buffer,
                                                kr_progress_callback progress, intptr_t user);

/* EEPROM (parts that have one): size bytes from or to EEPROM address onward, moved in chunks
 * through the RAM work buffer by a routine that calls the chip's IAP EEPROM commands. A write
 * failing inside the chip is not detected. Status -16 "Not supported" on parts without EEPROM.
 * Needs a device and a connection. Writes go in chunks of the part's RAM chunk size (900 bytes
 * on most parts), reads in chunks of 512. Chunks done before a failure stay done. data may be
 * null only when size is 0. Result: status 1, message and result_data unchanged.
 * Errors: -16 "Not supported", -5 "(no buffer)", -5 "(address range)" (address + size past
 * 2^32), -18 "(programming EEPROM) - command" / "(reading EEPROM) - command", -18 "(reading
 * EEPROM - security violation in device)", -2 "(transmit/receive)", -19. */
KR_API kr_status_record* kr_program_eeprom_from_buffer(const uint8_t* data, unsigned int address,
                                                       unsigned int size);
KR_API kr_status_record* kr_read_eeprom_to_buffer(uint8_t* data, unsigned int address,
                                                  unsigned int size);

/* Kept for hosts that call them: no effect, no connection needed, status 1. */
KR_API kr_status_record* kr_read_eeprom_security_bits(void);
KR_API kr_status_record* kr_program_eeprom_security_bits(void);
KR_API kr_status_record* kr_erase_eeprom_pages(void);
KR_API kr_status_record* kr_read_eeprom_crc(void);
KR_API kr_status_record* kr_program_eeprom(void);

/* FAIM (LPC84x) in 4-byte words: size/4 words from word 0, bytes in buffer order; a remainder
 * of 1 to 3 bytes is ignored. Programming reads the FAIM first and writes only changed words.
 * Needs a device and a connection. The new FAIM settings take effect at the part's next reset.
 * Result: status 1, message and result_data unchanged. Errors: -16 "Not supported" (no FAIM),
 * -5 "(no buffer)", -18 "(programming FAIM) - command" / "(reading FAIM) - command",
 * -2 "(transmit/receive)", -19. */
KR_API kr_status_record* kr_program_faim_from_buffer(const uint8_t* data, unsigned int size);
KR_API kr_status_record* kr_read_faim_to_buffer(uint8_t* data, unsigned int size);

/* Makes bank (0 or 1 on two-bank parts) the one the target boots from. The bank the library
 * works on (kr_select_device) does not change. -5 for a bank the part does not have.
 * Needs a device and a connection. Result: status 1. Errors: -5 "invalid flash bank number",
 * -18 "(activating flash bank)", -2 "(transmit/receive)". */
KR_API kr_status_record* kr_activate_flash_bank(int bank);

/* Asks the running application to start its bootloader: opens the port at the application's
 * baud_rate, sends command_text and expects "." back, then closes the port and waits 8 s; the
 * host connects afterwards with kr_connect. In command_text, two hex digits XX follow each
 * escape: $XX waits XX x 100 ms, %XX sends the byte XX, &00 discards received bytes, &01 and
 * &02 switch echo checking on (the start) and off, &03 sends a break. While echo checking is on
 * every byte sent must come back. per_char: bytes go one at a time, each echo read before the
 * next. break_only: only a break is sent, nothing is read.
 * Any open connection is closed first; the port is closed again on every path once opened. The
 * DTR and RTS lines follow the current hwconfig (from the last kr_connect or kr_raw_connect).
 * No device needed. Example:
 * "ISP\r$05" sends the three letters and a carriage return, reads their echo and waits 500 ms.
 * Result: status 1 after the 8 s wait.
 * Errors: -16 / -7 / -2 with the transport's error text (selecting, preparing, opening the
 * port), -2 "(configuration)", -2 "(transmit/receive)", -18 "(Start BootROM command - no echo)",
 * -2 "(Start BootROM Command - flushing receive)", -18 "(Start BootROM command - no '.'
 * echoed)", -18 "(Start BootROM command - '.' incorrectly echoed)". */
KR_API kr_status_record* kr_start_bootloader(const char* port, int baud_rate,
                                             const char* command_text, int per_char,
                                             int break_only, int interface_type,
                                             const char* probe_serial);

/* Programs a bootloader updater from hex_file as kr_program does, writes the oscillator
 * frequency in kHz (fraction cut off) to the RAM work buffer and starts the updater at RAM start
 * + 0x204. Only for parts whose catalogue record allows it (none of the catalogued parts do:
 * -16); the connection stays open.
 * Needs a device and a connection. Errors: -16, no detail; kr_program's errors as it reports
 * them; -2 "(transmit/receive)"; -18 "(patching bootloader with oscillator freq)"; -18
 * "(executing bootloader update)". */
KR_API kr_status_record* kr_update_bootloader(const char* hex_file, kr_progress_callback progress,
                                              intptr_t user);

/* Raw terminal: a plain byte pipe, no bootloader protocol. kr_raw_connect line_mode: 1 both RST
 * and ISP released, 2 ISP asserted, 3 RST asserted, 4 both asserted, other values leave them as
 * the port set-up left them; on success result_data holds the baud rate (bytes 0-3, 0 on links
 * without one) and the port handle (4-7). kr_raw_receive places up to count bytes that arrive
 * within the short timeout in buffer and their number in *received (0 is a success).
 * kr_raw_cancelreceive may be called from a second thread: a waiting kr_raw_receive then fails
 * with -2 "(receive)". Both calls return the one status record: read it before the other call
 * can write it.
 * kr_raw_connect sets the settings the later calls use to a plain line: no half duplex, hwconfig
 * 0, t1 120 ms, t2 240 ms (until the next kr_connect); line feed settings are kept. Errors:
 * -16 / -7 / -2 with the transport's error text (selecting, preparing, opening), -2
 * "(configuration)". The other four calls need a connection.
 * kr_raw_disconnect: closes the link; status 1.
 * kr_raw_transmit: writes count bytes; -2 "(transmit)" when they cannot all be written (or count
 *   is negative, or data is null with a non-zero count).
 * kr_raw_receive: waits until count bytes are there or the read timeout has passed (the
 *   short timeout, 4 s by default), bytes given back by the library first; *received (when not
 *   null) is set on failure too, so bytes that came before a cancel are not lost. -2
 *   "(receive)" on failure or cancel. On the USB probe kr_raw_cancelreceive has no effect. */
KR_API kr_status_record* kr_raw_connect(const char* port, int baud_rate, int line_mode,
                                        int interface_type, const char* probe_serial);
KR_API kr_status_record* kr_raw_disconnect(void);
KR_API kr_status_record* kr_raw_transmit(const uint8_t* data, int count);
KR_API kr_status_record* kr_raw_receive(uint8_t* buffer, int count, uint32_t* received);
KR_API kr_status_record* kr_raw_cancelreceive(void);

#ifdef __cplusplus
}

static_assert(sizeof(kr_status_record) == 532, "status record layout");
static_assert(offsetof(kr_status_record, result_data) == 4, "status record layout");
static_assert(offsetof(kr_status_record, message) == 132, "status record layout");
static_assert(sizeof(kr_connect_params) == 1155, "connect_params layout");
static_assert(offsetof(kr_connect_params, port) == 8, "connect_params layout");
static_assert(offsetof(kr_connect_params, baud_rate) == 58, "connect_params layout");
static_assert(offsetof(kr_connect_params, reserved1) == 90, "connect_params layout");
static_assert(offsetof(kr_connect_params, baud_rate_limit) == 91, "connect_params layout");
static_assert(offsetof(kr_connect_params, interface_type) == 99, "connect_params layout");
static_assert(offsetof(kr_connect_params, bank) == 1127, "connect_params layout");
static_assert(offsetof(kr_connect_params, linefeed_flags) == 1131, "connect_params layout");
static_assert(offsetof(kr_connect_params, post_open_delay_ms) == 1135, "connect_params layout");
static_assert(offsetof(kr_connect_params, probe_serial) == 1139, "connect_params layout");
static_assert(sizeof(kr_production_task) == 1164, "production_task layout");
static_assert(offsetof(kr_production_task, data) == 12, "production_task layout");
static_assert(offsetof(kr_production_task, path) == 140, "production_task layout");
#endif

#endif
