// The numbers that cross a boundary, by name: the status codes the host sees, the results the
// protocol routines hand back, the bootloader's return codes and the progress events.
#pragma once

#include "KorrinARMCortex.h"

namespace korrin {

// Status codes of the error table (frame/status.cpp holds their messages), by the names the
// public header gives them.
enum error_code : int {
    error_general = KR_ERROR_GENERAL,
    error_communication = KR_ERROR_COMMUNICATION,
    error_baud_rate = KR_ERROR_BAUD_RATE,
    error_invalid_value = KR_ERROR_INVALID_VALUE,
    error_unrecognized_device = KR_ERROR_UNRECOGNIZED_DEVICE,
    error_no_connection = KR_ERROR_NO_CONNECTION,
    error_creating_file = KR_ERROR_CREATING_FILE,
    error_programming_hex = KR_ERROR_PROGRAMMING_HEX,
    error_hex_checksum = KR_ERROR_HEX_CHECKSUM,
    error_checksum_adjuster = KR_ERROR_CHECKSUM_ADJUSTER,
    error_filling_memory = KR_ERROR_FILLING_MEMORY,
    error_opening_hex = KR_ERROR_OPENING_HEX,
    error_unsupported = KR_ERROR_UNSUPPORTED,
    error_verifying = KR_ERROR_VERIFYING,
    error_failed = KR_ERROR_FAILED,
    error_no_memory = KR_ERROR_NO_MEMORY,
    error_cancelled = KR_ERROR_CANCELLED,
    error_jit = KR_ERROR_JIT,
};

// Results of the protocol routines: 1, or a status code of the table, or result_read_refused.
constexpr int result_done = 1;
constexpr int result_comm_failed = error_communication;
constexpr int result_failed = error_failed;
// A read the bootloader refused with CODE_READ_PROTECTION_ENABLED. It has no entry in the error
// table: operations report it as error_failed with a detail saying so.
constexpr int result_read_refused = -21;

// The bootloader's return codes, as NXP's manuals name them.
enum boot_return_code : int {
    CMD_SUCCESS = 0,
    INVALID_COMMAND = 1,
    SRC_ADDR_ERROR = 2,
    DST_ADDR_ERROR = 3,
    SRC_ADDR_NOT_MAPPED = 4,
    DST_ADDR_NOT_MAPPED = 5,
    COUNT_ERROR = 6,
    INVALID_SECTOR = 7,
    SECTOR_NOT_BLANK = 8,
    SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION = 9,
    COMPARE_ERROR = 10,
    BUSY = 11,
    PARAM_ERROR = 12,
    ADDR_ERROR = 13,
    ADDR_NOT_MAPPED = 14,
    CMD_LOCKED = 15,
    INVALID_CODE = 16,
    INVALID_BAUD_RATE = 17,
    INVALID_STOP_BIT = 18,
    CODE_READ_PROTECTION_ENABLED = 19,
};

// The events a progress callback receives as its first argument, as the public header numbers
// them.
enum progress_event : int {
    progress_sector_erase =
        KR_PROGRESS_SECTOR_ERASE, // before each sector; value: the sector number
    progress_device_erase = KR_PROGRESS_DEVICE_ERASE, // before an erase of the whole device
    progress_programmed = KR_PROGRESS_PROGRAMMED,     // after each flash block or RAM chunk
    progress_verified = KR_PROGRESS_VERIFIED,         // after each flash block or RAM chunk
    progress_read = KR_PROGRESS_READ,                 // value: the piece's address; extra: its size
    progress_page_erase = KR_PROGRESS_PAGE_ERASE,     // before each page; value: the page number
    progress_jit_message = KR_PROGRESS_JIT_MESSAGE,   // value: the JIT module's message text
};

} // namespace korrin
