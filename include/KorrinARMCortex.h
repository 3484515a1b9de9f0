/*
 * KorrinARMCortex: in-system programming of NXP LPC ARM Cortex-M microcontrollers through the
 * ROM bootloader's UART ISP protocol, over a serial port or a USB probe link.
 *
 * Every function that reports a status returns a pointer to the library's one status record.
 * The record belongs to the library and stays valid while the library is loaded; read it before
 * the next call. The library is not reentrant: call it from one thread at a time (the only call
 * meant for a second thread is kr_raw_cancelreceive).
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

/* Status record. Layout is fixed: status at 0, result_data at 4, message at 132; 532 bytes.
 * status: 1 success, a negative error code, or 0 for a code the library does not know.
 * 32-bit values in result_data are stored most significant byte first. */
typedef struct kr_status_record {
    int32_t status;
    uint8_t result_data[128];
    char message[400];
} kr_status_record;

#pragma pack(push, 1)
/* Parameters of kr_connect: byte-packed, little-endian, 1155 bytes. Reserved bytes are ignored. */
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

/* One production task of kr_program2 / kr_program3: 1164 bytes, little-endian. */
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
 * piece, 8 erased page, 9 JIT module message (value points to its text). */
typedef int (*kr_progress_callback)(int event, intptr_t value, int extra, intptr_t user);

/* Library frame. */
KR_API kr_status_record* kr_version(void);
KR_API kr_status_record* kr_longversion(void);
KR_API kr_status_record* kr_enable_softice(void);
KR_API void kr_set_autobaud_configuration(int read_timeout_ms, int write_timeout_ms, int attempts);

/* Timeouts, in seconds. The short timeout is at least 4 s, the long one at least 15 s. */
KR_API void kr_set_timeouts(int short_timeout_s, int long_timeout_s);
KR_API void kr_set_default_timeouts(void);

/* Diagnostic log: mode 0 off, other values on; a null name keeps the previous one, a longer one
 * than 259 characters is cut to 259. Every byte in the file is scrambled: plain byte b is stored
 * as (167 * b + 0x5A) mod 256, so b = 23 * (stored - 0x5A) mod 256. */
KR_API kr_status_record* kr_select_debug_mode(int mode, const char* log_file_name);

/* Device selection. */
KR_API kr_status_record* kr_select_device(int device_id, unsigned int bank);

/* Connection. kr_connect opens the port, puts the target into its bootloader, selects the device
 * and synchronises (params_size must be 1155). On success result_data holds the baud rate in use
 * (bytes 0-3, 0 on links without one), the port handle (4-7) and, in byte 8, 1 when an external
 * flash bootloader answered. kr_disconnect closes the port (the target may be reset on closing).
 * kr_cancelautobaud has no effect and returns status 1. */
KR_API kr_status_record* kr_connect(const kr_connect_params* params, int params_size);
KR_API kr_status_record* kr_disconnect(void);
KR_API kr_status_record* kr_cancelautobaud(void);

/* Identification, as text in message: the part identification number; the boot code version
 * "<major>.<minor>"; the serial number as four words separated by spaces. */
KR_API kr_status_record* kr_read_signature(void);
KR_API kr_status_record* kr_bootloader_version(void);
KR_API kr_status_record* kr_serial_number(void);

/* Erase. mode -3: the whole device (progress event 2 once before it); -2: the sectors the Intel
 * HEX file hex_file touches, which are flagged in blocks (when not null) on the way; any other
 * value: the sectors flagged non-zero in blocks (128 entries, one per sector). Event 1 comes
 * before each sector. Flash from the device's boot ROM on is never erased. reserved is not used;
 * progress may be null, and returning 0 from it cancels (-20). */
KR_API kr_status_record* kr_erase(int mode, int* blocks, int reserved,
                                  kr_progress_callback progress, intptr_t user,
                                  const char* hex_file);
/* Erase the pages flagged non-zero in pages (2048 entries), event 8 before each; pages at or
 * above the boot ROM are skipped. Parts without page erase answer -16 "Not supported". */
KR_API kr_status_record* kr_erase_pages(const int* pages, int reserved,
                                        kr_progress_callback progress, intptr_t user);

/* Blank check of one sector, given by its exact first and last address: status 2 blank; 3 not
 * blank, with bits 23-16, 15-8, 7-0 of the first programmed address in result_data bytes 0-2. */
KR_API kr_status_record* kr_blank_check(unsigned int start, unsigned int end);
/* CRC-32 of sector block, or of the whole bank for block -3 (0xFFFFFFFD), in result_data
 * bytes 0-3, most significant first. Only parts with the CRC command. */
KR_API kr_status_record* kr_read_crc(unsigned int block);
/* No catalogued part has MISR: always -16. */
KR_API kr_status_record* kr_read_misr(void);

/* Code read protection. kr_read_security_bits: result_data byte 0 = 0 none, 1 level 1, 2 level 2
 * or 3, found from what the bootloader still allows. kr_program_security_bits writes the 32-bit
 * CRP word crp_word points to into the flash block that holds it, without an erase; the word is
 * not checked, so choose one of the chip's published codes. */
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
 * On success result_data bytes 0-3 hold the end of the RAM written (0 when none). */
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
 * writes the start routine at ram_address, kr_reset at the device's RAM work buffer. */
KR_API kr_status_record* kr_reset(int leave_running, uint32_t address, uint32_t flags);
KR_API kr_status_record* kr_reset2(int leave_running, uint32_t address, uint32_t flags,
                                   uint32_t ram_address);

/* Verify the selected flash bank and the RAM against an Intel HEX file; an empty name reads no
 * file. Flash is compared only where the file holds data, never at the valid-code checksum word,
 * the code read protection word, the words reads of the bank start leave out, nor, with
 * skip_adjusters non-zero, at the last byte of each sector (its checksum adjuster). RAM is
 * compared over the whole span from the lowest to the highest data byte. The first difference
 * gives -17 with its device address. Progress: event 6 after each 512-byte flash block (value:
 * offset from the bank start) and each RAM piece (value: its address). */
KR_API kr_status_record* kr_verify(const char* hex_file, int skip_adjusters,
                                   kr_progress_callback progress, intptr_t user);

/* Read device memory from start to end inclusive. kr_read_data writes an Intel HEX file (an
 * existing file is replaced): 64-byte data records, an extended linear address record wherever
 * the upper 16 bits change, and the end-of-file record; it refuses a device with code read
 * protection. Progress: event 7 after every tenth record (value: its address, extra 1024). On a
 * failure the file keeps the records written so far, without the end-of-file record.
 * kr_read_data_to_buffer reads the device in 512-byte pieces from start (up to the range's
 * length rounded up to 512, past end) but stores only the end - start + 1 bytes of the range at
 * buffer; event 7 after each piece (value: its address, extra 512). */
KR_API kr_status_record* kr_read_data(uint32_t start, uint32_t end, const char* file_name,
                                      kr_progress_callback progress, intptr_t user);
KR_API kr_status_record* kr_read_data_to_buffer(uint32_t start, uint32_t end, uint8_t* buffer,
                                                kr_progress_callback progress, intptr_t user);

/* EEPROM (parts that have one): size bytes from or to EEPROM address onward, moved in chunks
 * through the RAM work buffer by a routine that calls the chip's IAP EEPROM commands. A write
 * failing inside the chip is not detected. Status -16 "Not supported" on parts without EEPROM. */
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
 * of 1 to 3 bytes is ignored. Programming reads the FAIM first and writes only changed words. */
KR_API kr_status_record* kr_program_faim_from_buffer(const uint8_t* data, unsigned int size);
KR_API kr_status_record* kr_read_faim_to_buffer(uint8_t* data, unsigned int size);

/* Makes bank (0 or 1 on two-bank parts) the one the target boots from. The bank the library
 * works on (kr_select_device) does not change. -5 for a bank the part does not have. */
KR_API kr_status_record* kr_activate_flash_bank(int bank);

/* Asks the running application to start its bootloader: opens the port at the application's
 * baud_rate, sends command_text and expects "." back, then closes the port and waits 8 s; the
 * host connects afterwards with kr_connect. In command_text, two hex digits XX follow each
 * escape: $XX waits XX x 100 ms, %XX sends the byte XX, &00 discards received bytes, &01 and
 * &02 switch echo checking on (the start) and off, &03 sends a break. While echo checking is on
 * every byte sent must come back. per_char: bytes go one at a time, each echo read before the
 * next. break_only: only a break is sent, nothing is read. */
KR_API kr_status_record* kr_start_bootloader(const char* port, int baud_rate,
                                             const char* command_text, int per_char,
                                             int break_only, int interface_type,
                                             const char* probe_serial);

/* Programs a bootloader updater from hex_file as kr_program does, writes the oscillator
 * frequency in kHz (fraction cut off) to the RAM work buffer and starts the updater at RAM start
 * + 0x204. Only for parts whose catalogue record allows it (none of the catalogued parts do:
 * -16); the connection stays open. */
KR_API kr_status_record* kr_update_bootloader(const char* hex_file, kr_progress_callback progress,
                                              intptr_t user);

/* Raw terminal: a plain byte pipe, no bootloader protocol. kr_raw_connect line_mode: 1 both RST
 * and ISP released, 2 ISP asserted, 3 RST asserted, 4 both asserted, other values leave them as
 * the port set-up left them; on success result_data holds the baud rate (bytes 0-3, 0 on links
 * without one) and the port handle (4-7). kr_raw_receive places up to count bytes that arrive
 * within the short timeout in buffer and their number in *received (0 is a success).
 * kr_raw_cancelreceive may be called from a second thread: a waiting kr_raw_receive then fails
 * with -2 "(receive)". Both calls return the one status record: read it before the other call
 * can write it. */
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
