// kr_program_faim_from_buffer and kr_read_faim_to_buffer: the FAIM of LPC84x parts, one 4-byte
// word per "O" command ("O 0 <word>" reads, "O 1 <word>" writes), the word's bytes raw on the
// line in buffer order. A write reads the FAIM first and rewrites only the words that differ,
// since every FAIM write wears the memory.
#include <cstring>
#include <memory>
#include <new>

#include "KorrinARMCortex.h"
#include "devices/catalogue.h"
#include "frame/export.h"
#include "frame/session.h"
#include "frame/status.h"
#include "isp/command.h"
#include "log/log.h"
#include "operations/memories.h"
#include "transport/transport.h"

namespace korrin {

namespace {

// "O <mode> <word>" and its reply "0". A send failure or a missing reply is -2.
int faim_command(session& s, int mode, uint32_t word) {
    char reply[isp_line_size];
    const int sent = command_exchange(s, reply, result_comm_failed, "O %d %d", mode, static_cast<int>(word));
    if (sent != 1)
        return sent;
    return lookup_reply(reply) == reply_of(CMD_SUCCESS) ? result_done : result_failed;
}

int write_word(session& s, uint32_t word, const uint8_t* bytes) {
    const int sent = faim_command(s, 1, word);
    if (sent != 1)
        return sent;
    if (!s.link.write_bytes(bytes, faim_word_size)) {
        reset_parser(s);
        return result_failed;
    }
    uint8_t echo[faim_word_size];
    if (!s.link.read_exact(echo, faim_word_size, 0))
        return result_failed;
    char reply[isp_line_size];
    if (!read_reply_line(s, reply)) {
        reset_parser(s);
        return result_comm_failed;
    }
    return lookup_reply(reply) == reply_of(CMD_SUCCESS) ? result_done : result_failed;
}

void log_changed_word(uint32_t word, const uint8_t* now, const uint8_t* was) {
    log_printf("FAIM page %d changed writing: %2.2X %2.2X %2.2X %2.2X - read: %2.2X %2.2X %2.2X "
               "%2.2X\n",
               static_cast<int>(word), now[0], now[1], now[2], now[3], was[0], was[1], was[2],
               was[3]);
}

kr_status_record* refuse_faim_operation(session& s, const void* data, unsigned int size) {
    if (!s.link.is_open())
        return report_error(error_no_connection, nullptr);
    if (device_of(s.target).has_faim == 0)
        return report_error(error_unsupported, "Not supported");
    if (data == nullptr && size >= faim_word_size)
        return report_error(error_invalid_value, "(no buffer)");
    return nullptr;
}

kr_status_record* report_faim_result(int result, const char* command_detail) {
    if (result == 1)
        return report_success();
    return report_transfer_failure(result, command_detail);
}

} // namespace

int faim_read(session& s, uint8_t* data, uint32_t size) {
    for (uint32_t word = 0; word < size / faim_word_size; ++word) {
        const int sent = faim_command(s, 0, word);
        if (sent != 1)
            return sent;
        if (!s.link.read_exact(data + faim_word_size * word, faim_word_size, 0)) {
            reset_parser(s);
            return result_failed;
        }
    }
    return 1;
}

int faim_write(session& s, const uint8_t* data, uint32_t size) {
    const uint32_t words = size / faim_word_size;
    std::unique_ptr<uint8_t[]> present(new (std::nothrow) uint8_t[words * faim_word_size]);
    if (!present) {
        log_printf("Failed to allocate memory to read FAIM\n");
        return error_no_memory;
    }
    log_printf("Reading FAIM contents to determine what has changed\n");
    const int read = faim_read(s, present.get(), size);
    if (read != 1) {
        log_printf("Failed to read from FAIM, so can't write\n");
        return read;
    }
    for (uint32_t word = 0; word < words; ++word) {
        const uint8_t* now = data + faim_word_size * word;
        const uint8_t* was = present.get() + faim_word_size * word;
        if (std::memcmp(now, was, faim_word_size) == 0)
            continue;
        log_changed_word(word, now, was);
        const int written = write_word(s, word, now);
        if (written != 1)
            return written;
    }
    return 1;
}

} // namespace korrin

extern "C" kr_status_record* kr_program_faim_from_buffer(const uint8_t* data, unsigned int size) {
    korrin::session& s = korrin::library_session();
    using namespace korrin;
    if (kr_status_record* refused = refuse_faim_operation(s, data, size))
        return refused;
    return report_faim_result(faim_write(s, data, size), "(programming FAIM) - command");
}
KR_EXPORT_ALIAS(kr_program_faim_from_buffer)

extern "C" kr_status_record* kr_read_faim_to_buffer(uint8_t* data, unsigned int size) {
    korrin::session& s = korrin::library_session();
    using namespace korrin;
    if (kr_status_record* refused = refuse_faim_operation(s, data, size))
        return refused;
    return report_faim_result(faim_read(s, data, size), "(reading FAIM) - command");
}
KR_EXPORT_ALIAS(kr_read_faim_to_buffer)
