// kr_read_data and kr_read_data_to_buffer: read an inclusive address range of the device through
// the bootloader's "R", into an Intel HEX file (64-byte records) or into the caller's buffer.
// Nothing is handed out that was not read from the device: ranges from the boot ROM on (outside
// the RAM), which the transfer layer fills with blank bytes, are refused, and a HEX file appears
// only complete.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "KorrinARMCortex.h"
#include "devices/catalogue.h"
#include "fast/fast_operations.h"
#include "files/hex_writer.h"
#include "files/staged_file.h"
#include "frame/export.h"
#include "frame/report.h"
#include "frame/session.h"
#include "frame/status.h"
#include "isp/execution.h"
#include "isp/memory_transfer.h"
#include "isp/vector_mapping.h"
#include "operations/progress.h"
#include "operations/protection.h"
#include "transport/transport.h"

namespace korrin {

namespace {

constexpr uint32_t file_piece_size = 64; // one data record
constexpr int pieces_per_progress = 10;
constexpr int file_progress_extra = 1024;
constexpr uint32_t buffer_piece_size = 512;
static_assert(buffer_piece_size % file_piece_size == 0, "the HEX file's pieces are whole records");
constexpr int create_attempts = 5;

// The checks both reads make, in this order; null when the read may go ahead.
kr_status_record* refuse_read(session& s, uint32_t start, uint32_t end) {
    const device_record& device = device_of(s.target);
    if (!s.link.is_open())
        return report_error(error_no_connection, nullptr);
    if (start > end)
        return report_error(error_invalid_value,
                            "The start address is greater than the end address");
    // The transfer layer gives blank bytes from the boot ROM on without asking the device; as
    // data read they would be a lie.
    uint32_t from = 0;
    uint32_t to = 0;
    if (unread_stretch(s, start, end, from, to)) {
        char detail[128];
        std::snprintf(detail, sizeof detail,
                      "(reading data - 0x%08lX to 0x%08lX lies at or above the boot ROM at "
                      "0x%08lX, which is not read)",
                      static_cast<unsigned long>(from), static_cast<unsigned long>(to),
                      static_cast<unsigned long>(device.bootrom_address));
        return report_error(error_failed, detail);
    }
    return nullptr;
}

kr_status_record* report_read_failure(int result) {
    return report_transfer_failure(result, nullptr,
                                   "(reading data - security violation in device)");
}

// Writes the record lines of the pieces read, an address record wherever the upper 16 bits of
// the address change.
struct hex_output {
    std::FILE* file;
    uint32_t upper; // of the last extended linear address record written
    bool failed = false;

    void line(const hex_record_text& text, int length) {
        if (std::fwrite(text.data(), 1, static_cast<size_t>(length), file) !=
                static_cast<size_t>(length) ||
            std::fputc('\n', file) == EOF)
            failed = true;
    }
    void address_record(uint32_t address) {
        hex_record_text text;
        upper = address >> 16;
        line(text, hex_address_record(static_cast<uint16_t>(upper), text));
    }
    void data_record(uint32_t address, std::span<const uint8_t> data) {
        if ((address >> 16) != upper)
            address_record(address);
        hex_record_text text;
        line(text, hex_data_record(address & 0xFFFF, data, text));
    }
};

} // namespace

} // namespace korrin

extern "C" kr_status_record* kr_read_data(uint32_t start, uint32_t end, const char* file_name,
                                          kr_progress_callback progress, intptr_t user) {
    using namespace korrin;
    session& s = library_session();
    if (kr_status_record* refused = refuse_read(s, start, end))
        return refused;
    // When the protection state cannot be read, the reads themselves show a refusal (-21).
    if (read_crp_level(s, nullptr) > 0) {
        name_failure(KR_FAILURE_SECURITY);
        return report_error(error_failed, "(reading data - security violation in device)");
    }

    // A failure or cancel leaves an existing file as it was and no partial one beside it.
    staged_file file;
    if (file_name == nullptr || !file.open(file_name, create_attempts))
        return report_error(error_creating_file, file_name);
    hex_output out{file.get(), 0};
    out.address_record(start);
    fast::range_reader reader(s, start, end);

    // The device is read in the buffer read's large pieces, each a whole number of records:
    // every read command costs a turnaround, which a 64-byte read pays eight times as often.
    const uint64_t length = uint64_t{end} - start + 1;
    uint8_t piece[buffer_piece_size];
    uint64_t records = 0;
    for (uint64_t off = 0; off < length; off += buffer_piece_size) {
        const uint32_t first = static_cast<uint32_t>(start + off);
        const uint32_t size =
            static_cast<uint32_t>(std::min<uint64_t>(buffer_piece_size, length - off));
        const int result = reader.read(first, first + size - 1, piece);
        if (result != 1)
            return report_read_failure(result);
        for (uint32_t at = 0; at < size; at += file_piece_size) {
            const uint32_t count = std::min(file_piece_size, size - at);
            // Progress counts whole records, as a read of one record at a time would.
            if (count == file_piece_size && ++records % pieces_per_progress == 0 &&
                !progress_goes_on(progress, progress_read, first + at, file_progress_extra, user))
                return report_error(error_cancelled, nullptr);
            out.data_record(first + at, {piece + at, count});
        }
    }
    hex_record_text eof{};
    std::copy(hex_end_of_file_record.begin(), hex_end_of_file_record.end(), eof.begin());
    out.line(eof, static_cast<int>(hex_end_of_file_record.size()));
    // A file the system could not take whole is no success.
    if (out.failed || !file.commit())
        return report_error(error_creating_file, file_name);
    return report_success();
}
KR_EXPORT_ALIAS(kr_read_data)

extern "C" kr_status_record* kr_read_data_to_buffer(uint32_t start, uint32_t end, uint8_t* buffer,
                                                    kr_progress_callback progress, intptr_t user) {
    using namespace korrin;
    session& s = library_session();
    if (kr_status_record* refused = refuse_read(s, start, end))
        return refused;
    if (buffer == nullptr)
        return report_error(error_invalid_value, "(no buffer)");

    // The last piece stops at the end of the range: a whole piece from there could run past the
    // end of the memory, which the bootloader refuses.
    const uint64_t length = uint64_t{end} - start + 1;
    fast::range_reader reader(s, start, end);
    uint8_t piece[buffer_piece_size];
    for (uint64_t off = 0; off < length; off += buffer_piece_size) {
        const uint32_t first = static_cast<uint32_t>(start + off);
        const uint32_t last =
            static_cast<uint32_t>(std::min<uint64_t>(uint64_t{first} + buffer_piece_size - 1, end));
        const int result = reader.read(first, last, piece);
        if (result != 1)
            return report_read_failure(result);
        std::memcpy(buffer + off, piece, static_cast<size_t>(last - first) + 1);
        if (!progress_goes_on(progress, progress_read, first, static_cast<int>(buffer_piece_size),
                              user))
            return report_error(error_cancelled, nullptr);
    }
    return report_success();
}
KR_EXPORT_ALIAS(kr_read_data_to_buffer)
