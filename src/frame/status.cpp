#include "frame/status.h"

#include <cstring>

#include "frame/report.h"

namespace korrin {

kr_status_record status;

namespace {

struct error_entry {
    int32_t code;
    const char* message;
};

// Searched in this order; the closing pair takes part in the search, so code 0 empties the message.
constexpr error_entry error_table[] = {
    {error_communication, "Unable to communicate."},
    {error_baud_rate, "Unable to connect at the specified baud rate. Try reducing the baud rate."},
    {error_invalid_value, "Invalid value or command sent. Please try the operation again."},
    {error_failed, "Operation Failed."},
    {error_unrecognized_device, "Unrecognized device."},
    {error_general, "An error occurred."},
    {error_unsupported, "Device does not support operation."},
    {error_no_connection, "There is no connection to the device."},
    {error_opening_hex, "Unable to open Hex file."},
    {error_hex_checksum, "Checksum error in Hex file."},
    {error_programming_hex, "Error programing the Hex file."},
    {error_no_memory, "Failed to allocate memory."},
    {error_filling_memory, "Error filling memory."},
    {error_checksum_adjuster, "Error programming checksum adjuster byte."},
    {error_cancelled, "The operation was cancelled."},
    {error_verifying,
     "Error verifying. There is a difference in the Hex file value and the stored value."},
    {error_creating_file, "Error creating file."},
    {error_jit, "Just In Time error."},
    {0, ""},
};

void append_message(const char* text) {
    size_t used = std::strlen(status.message);
    size_t room = sizeof status.message - 1 - used;
    size_t n = std::strlen(text);
    if (n > room)
        n = room;
    std::memcpy(status.message + used, text, n);
    status.message[used + n] = '\0';
}

} // namespace

void set_message(const char* text) {
    status.message[0] = '\0';
    if (text)
        append_message(text);
}

kr_status_record* report_error(int code, const char* detail) {
    status.status = 0;
    for (const error_entry& entry : error_table) {
        if (entry.code == code) {
            status.status = code;
            set_message(entry.message);
            break;
        }
    }
    if (status.status != 0 && detail) {
        append_message(" ");
        append_message(detail);
    }
    file_failure(status.status);
    return &status;
}

kr_status_record* report_transfer_failure(int result, const char* failed_detail,
                                          const char* refused_detail) {
    if (result == result_comm_failed)
        return report_error(error_communication, transmit_receive_detail);
    if (result == result_failed)
        return report_error(error_failed, failed_detail);
    if (result == result_read_refused && refused_detail) {
        name_failure(KR_FAILURE_SECURITY);
        return report_error(error_failed, refused_detail);
    }
    return report_error(result, nullptr);
}

kr_status_record* report_success() {
    forget_failure_facts();
    status.status = 1;
    return &status;
}

void put_result_u32(int offset, uint32_t value) {
    if (offset < 0 || offset + 4 > static_cast<int>(sizeof status.result_data))
        return;
    status.result_data[offset] = static_cast<uint8_t>(value >> 24);
    status.result_data[offset + 1] = static_cast<uint8_t>(value >> 16);
    status.result_data[offset + 2] = static_cast<uint8_t>(value >> 8);
    status.result_data[offset + 3] = static_cast<uint8_t>(value);
}

} // namespace korrin
