// kr_program_eeprom_from_buffer and kr_read_eeprom_to_buffer: each chunk goes through the RAM
// work buffer, moved by a routine that calls the chip's IAP EEPROM commands. Also the five EEPROM
// functions of the interface that have no effect.
#include <algorithm>
#include <cstring>

#include "KorrinARMCortex.h"
#include "devices/catalogue.h"
#include "frame/export.h"
#include "frame/session.h"
#include "frame/status.h"
#include "isp/execution.h"
#include "isp/memory_transfer.h"
#include "log/log.h"
#include "operations/memories.h"
#include "transport/transport.h"

namespace korrin {

namespace {

// push {r4, lr}; sub sp, #24; ldr r4, =entry; movs r0, #command; str r0, [sp, #4]; then the
// EEPROM address, RAM address, length and clock from the literals into [sp, #8] to [sp, #20];
// mov r1, sp; add r0, sp, #4; blx r4; add sp, #24; pop {r4, pc}.
constexpr std::array<uint8_t, 36> eeprom_code = {
    0x10, 0xB5, 0x86, 0xB0, 0x07, 0x4C, 0x00, 0x20, 0x01, 0x90, 0x07, 0x48,
    0x02, 0x90, 0x07, 0x48, 0x03, 0x90, 0x07, 0x48, 0x04, 0x90, 0x07, 0x48,
    0x05, 0x90, 0x69, 0x46, 0x01, 0xA8, 0xA0, 0x47, 0x06, 0xB0, 0x10, 0xBD,
};
constexpr size_t command_byte = 6;

void put_le32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

void log_chunk(session& s, const char* what, uint32_t address, uint32_t length) {
    log_line(log_message, what);
    log_printf("EEPROM address = 0x%8.8lX, RAM address = 0x%8.8lX, Length = %d bytes\n",
               static_cast<unsigned long>(address),
               static_cast<unsigned long>(eeprom_data_address(s)), static_cast<int>(length));
}

int download_and_run(session& s, uint8_t command, uint32_t address, uint32_t length) {
    const auto routine = eeprom_routine(command, address, eeprom_data_address(s), length);
    const int written =
        write_memory(s, eeprom_routine_address(s), routine.data(), routine.size(), 0);
    if (written != 1)
        return written;
    return run_at(s, eeprom_routine_address(s), 1);
}

// The checks every EEPROM operation makes first; null when they pass.
kr_status_record* refuse_eeprom_operation(session& s) {
    if (!s.link.is_open())
        return report_error(error_no_connection, nullptr);
    if (device_of(s.target).has_eeprom == 0)
        return report_error(error_unsupported, "Not supported");
    return nullptr;
}

// A range that runs past the 32-bit address space would wrap round to EEPROM address 0.
bool range_wraps(unsigned int address, unsigned int size) {
    return static_cast<uint64_t>(address) + size > (uint64_t{1} << 32);
}

} // namespace

std::array<uint8_t, 56> eeprom_routine(uint8_t command, uint32_t eeprom_address,
                                       uint32_t ram_address, uint32_t length) {
    std::array<uint8_t, 56> routine{};
    std::copy(eeprom_code.begin(), eeprom_code.end(), routine.begin());
    routine[command_byte] = command;
    put_le32(&routine[36], iap_entry);
    put_le32(&routine[40], eeprom_address);
    put_le32(&routine[44], ram_address);
    put_le32(&routine[48], length);
    put_le32(&routine[52], iap_clock_khz);
    return routine;
}

uint32_t eeprom_routine_address(session& s) {
    const device_record& device = device_of(s.target);
    return work_buffer_address(device);
}

uint32_t eeprom_data_address(session& s) {
    return eeprom_routine_address(s) + eeprom_data_offset;
}

int eeprom_write_chunk(session& s, const uint8_t* data, uint32_t address, uint32_t length) {
    // write_memory sends whole words but reads only data[0 .. length - 1]; the routine's length
    // keeps the EEPROM bytes after the chunk untouched.
    const int written = write_memory(s, eeprom_data_address(s), data, length, 0);
    if (written != 1)
        return written;
    log_chunk(s, "Downloading IAP routine for EEPROM programming", address, length);
    return download_and_run(s, iap_write_eeprom, address, length);
}

int eeprom_read_chunk(session& s, uint8_t* data, uint32_t address, uint32_t length) {
    log_chunk(s, "Downloading IAP routine for EEPROM reading", address, length);
    const int ran = download_and_run(s, iap_read_eeprom, address, length);
    if (ran != 1 || length == 0)
        return ran;
    const uint32_t first = eeprom_data_address(s);
    return read_memory(s, first, first + length - 1, data);
}

} // namespace korrin

extern "C" kr_status_record*
kr_program_eeprom_from_buffer(const uint8_t* data, unsigned int address, unsigned int size) {
    using namespace korrin;
    session& s = library_session();
    if (kr_status_record* refused = refuse_eeprom_operation(s))
        return refused;
    if (data == nullptr && size != 0)
        return report_error(error_invalid_value, "(no buffer)");
    if (range_wraps(address, size))
        return report_error(error_invalid_value, "(address range)");
    const uint64_t chunk = std::max<uint32_t>(device_of(s.target).ram_chunk_size, 1);
    const uint64_t end = static_cast<uint64_t>(address) + size;
    for (uint64_t a = address; a < end; a += chunk) {
        const auto n = static_cast<uint32_t>(std::min(chunk, end - a));
        const int result = eeprom_write_chunk(s, data, static_cast<uint32_t>(a), n);
        if (result != 1)
            return report_transfer_failure(result, "(programming EEPROM) - command");
        data += n;
    }
    return report_success();
}
KR_EXPORT_ALIAS(kr_program_eeprom_from_buffer)

extern "C" kr_status_record* kr_read_eeprom_to_buffer(uint8_t* data, unsigned int address,
                                                      unsigned int size) {
    using namespace korrin;
    session& s = library_session();
    if (kr_status_record* refused = refuse_eeprom_operation(s))
        return refused;
    if (data == nullptr && size != 0)
        return report_error(error_invalid_value, "(no buffer)");
    if (range_wraps(address, size))
        return report_error(error_invalid_value, "(address range)");
    // At least one pass, so a size of 0 still runs the routine once (with length 0).
    uint32_t done = 0;
    do {
        const uint32_t n = std::min(size - done, eeprom_read_chunk_size);
        const int result = eeprom_read_chunk(s, data, address + done, n);
        if (result != result_done)
            return report_transfer_failure(result, "(reading EEPROM) - command",
                                           "(reading EEPROM - security violation in device)");
        done += n;
        data += n;
    } while (done < size);
    return report_success();
}
KR_EXPORT_ALIAS(kr_read_eeprom_to_buffer)

// Kept for hosts that call them: they take no arguments, send nothing and report success.
extern "C" kr_status_record* kr_read_eeprom_security_bits() {
    return korrin::report_success();
}
KR_EXPORT_ALIAS(kr_read_eeprom_security_bits)

extern "C" kr_status_record* kr_program_eeprom_security_bits() {
    return korrin::report_success();
}
KR_EXPORT_ALIAS(kr_program_eeprom_security_bits)

extern "C" kr_status_record* kr_erase_eeprom_pages() {
    return korrin::report_success();
}
KR_EXPORT_ALIAS(kr_erase_eeprom_pages)

extern "C" kr_status_record* kr_read_eeprom_crc() {
    return korrin::report_success();
}
KR_EXPORT_ALIAS(kr_read_eeprom_crc)

extern "C" kr_status_record* kr_program_eeprom() {
    return korrin::report_success();
}
KR_EXPORT_ALIAS(kr_program_eeprom)
