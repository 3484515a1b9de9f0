// Running code on the target: the go command, the short Thumb routines written into its RAM, and
// the start of the application through its vector table.
#include "isp/execution.h"
#include "isp/vector_mapping.h"

#include <cstdio>
#include <cstring>

#include "devices/catalogue.h"
#include "frame/report.h"
#include "frame/session.h"
#include "isp/command.h"
#include "isp/memory_transfer.h"
#include "isp/sector_commands.h"
#include "log/log.h"
#include "platform/clock.h"
#include "transport/deadline.h"
#include "transport/transport.h"

namespace korrin {

namespace {

constexpr uint32_t go_settle_ms = 100;
constexpr uint64_t drain_ms = 100;
constexpr uint32_t serial_routine_result_offset = 256;

void put_le32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get_le32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

template <size_t n>
std::array<uint8_t, n> with_literal(const uint8_t (&code)[n - 4], uint32_t literal) {
    std::array<uint8_t, n> routine{};
    std::memcpy(routine.data(), code, n - 4);
    put_le32(routine.data() + n - 4, literal);
    return routine;
}

char mode_letter(int thumb) {
    return thumb ? 'T' : 'A';
}

// Whatever the started code or the bootloader sends in the first 100 ms is read and dropped, so
// it cannot be taken for the answer to the next command.
void drain_receive(session& s) {
    log_printf("Flushing RX by reading for 100ms...\n");
    const timeout_scope scope(s.link, 1, 1);
    int drained = 0;
    for (const deadline end(drain_ms); !end.passed();) {
        uint8_t byte = 0;
        if (s.link.read_exact(&byte, 1, 0))
            ++drained;
        sleep_ms(0);
    }
    log_printf("Flushed %d characters from RX\n", drained);
}

struct go_return_code {
    int code;
    const char* name;
};

// The return codes NXP's manuals list for the go command.
constexpr go_return_code go_return_codes[] = {
    {CMD_SUCCESS, "CMD_SUCCESS"}, {PARAM_ERROR, "PARAM_ERROR"},
    {ADDR_ERROR, "ADDR_ERROR"},   {ADDR_NOT_MAPPED, "ADDR_NOT_MAPPED"},
    {CMD_LOCKED, "CMD_LOCKED"},   {CODE_READ_PROTECTION_ENABLED, "CODE_READ_PROTECTION_ENABLED"},
};

// The bootloader answers a go before it jumps: "0", or the return code of its refusal, after
// which it stays in ISP. What follows a "0" belongs to the started code, which may also cut
// the "0" short; so only a return code other than 0 counts, and a missing or garbled answer
// is taken as the start it most likely was.
int check_go_reply(session& s) {
    char reply[isp_line_size];
    if (!read_go_reply_line(s, reply)) {
        log_line(log_message, "No answer to the go command; taken as started");
        return 1;
    }
    const int code = return_code_of(lookup_reply(reply));
    if (code <= CMD_SUCCESS)
        return 1;
    s.refused_go_code = code;
    note_return_code(code);
    log_printf("Go refused by the bootloader: %d %s\n", s.refused_go_code,
               go_return_code_name(s.refused_go_code));
    return result_failed;
}

int send_go(session& s, uint32_t address, int thumb) {
    char echo[isp_line_size];
    unsigned long target = address;
    int sent =
        bank_arg_needed(s.target) == 1
            ? send_command(s, echo, "G %lu %c %d", target, mode_letter(thumb), s.target.bank_index)
            : send_command(s, echo, "G %lu %c", target, mode_letter(thumb));
    if (!sent) {
        reset_parser(s);
        return result_comm_failed;
    }
    return check_go_reply(s);
}

} // namespace

int last_go_refusal(session& s) {
    return s.refused_go_code;
}

const char* go_return_code_name(int code) {
    for (const go_return_code& known : go_return_codes) {
        if (known.code == code)
            return known.name;
    }
    return "unexpected return code";
}

std::array<uint8_t, 16> word_store_routine(uint32_t reg, uint8_t value) {
    // ldr r0, [pc, #8]; mov.w r1, #value; str r1, [r0]; bx lr; padding; literal
    const uint8_t code[] = {0x02, 0x48, 0x4F, 0xF0, value, 0x01,
                            0x01, 0x60, 0x70, 0x47, 0x00,  0x00};
    return with_literal<16>(code, reg);
}

std::array<uint8_t, 12> byte_store_routine(uint32_t reg, uint8_t value) {
    // ldr r0, [pc, #4]; movs r1, #value; strb r1, [r0]; bx lr; literal
    const uint8_t code[] = {0x01, 0x48, value, 0x21, 0x01, 0x70, 0x70, 0x47};
    return with_literal<12>(code, reg);
}

std::array<uint8_t, 24> start_routine(uint32_t vector_table) {
    // ldr r4, =table; ldr r6, [r4]; ldr r5, [r4, #4]; mov r0, r6; msr msp, r0; nop; isb; blx r5
    const uint8_t code[] = {0x04, 0x4C, 0x26, 0x68, 0x65, 0x68, 0x30, 0x46, 0x80, 0xF3,
                            0x08, 0x88, 0x00, 0xBF, 0xBF, 0xF3, 0x6F, 0x8F, 0xA8, 0x47};
    return with_literal<24>(code, vector_table);
}

std::array<uint8_t, 28> serial_number_routine(uint32_t destination) {
    // ldr r2, =0x01800100; ldr r1, =destination; four times ldmia r2!, {r3}; stmia r1!, {r3};
    // bx lr
    const uint8_t code[] = {0x04, 0x4A, 0x05, 0x49, 0x00, 0x20, 0x02, 0xE0, 0x08, 0xCA, 0x08, 0xC1,
                            0x40, 0x1C, 0x04, 0x28, 0xFA, 0xDB, 0x70, 0x47, 0x00, 0x01, 0x80, 0x01};
    return with_literal<28>(code, destination);
}

int run_at(session& s, uint32_t address, int thumb) {
    s.refused_go_code = 0;
    int unlocked = unlock(s);
    if (unlocked != 1)
        return unlocked;
    int sent = send_go(s, address, thumb);
    if (sent != 1)
        return sent;
    sleep_ms(go_settle_ms);
    s.link.flush(0);
    drain_receive(s);
    return 1;
}

int go_command(session& s, uint32_t address, int thumb) {
    s.refused_go_code = 0;
    int unlocked = unlock(s);
    if (unlocked != 1)
        return unlocked;
    if (mapping_condition(s) && map_vectors(s, 0) != 1)
        return result_failed;
    if (bank_arg_needed(s.target) != 1 && device_of(s.target).go_zero_sends_t == 1 &&
        address == 0) {
        // This part starts its application with "T", which the bootloader does not echo.
        if (!send_command(s, nullptr, "T")) {
            reset_parser(s);
            return result_comm_failed;
        }
    } else {
        int sent = send_go(s, address, thumb);
        if (sent != 1)
            return sent;
    }
    sleep_ms(go_settle_ms);
    s.link.flush(0);
    return 1;
}

int start_via_vector_table(session& s, uint32_t vector_table, uint32_t ram_address) {
    s.refused_go_code = 0;
    if (probe_selected(s.link))
        return run_at(s, vector_table, 1);
    std::array<uint8_t, 24> routine = start_routine(vector_table);
    log_printf("Executing routine to read stack pointer and execution address starting at "
               "0x%8.8lX\n",
               static_cast<unsigned long>(vector_table));
    log_line(log_message, "Then initialize stack pointer and jump to execution address");
    int written = write_memory(s, ram_address, routine.data(), routine.size(), 0);
    if (written != 1)
        return written;
    return run_at(s, ram_address, 1);
}

int poke_word(session& s, uint32_t address, uint32_t value) {
    // A missing reply counts as a failure to communicate here.
    return run_command(s, result_comm_failed, "Q %lu %lu", static_cast<unsigned long>(address),
                       static_cast<unsigned long>(value));
}

int read_serial_via_ram(session& s, char* text, size_t text_size) {
    const device_record& device = device_of(s.target);
    uint32_t work = work_buffer_address(device);
    uint32_t destination = work + serial_routine_result_offset;
    std::array<uint8_t, 28> routine = serial_number_routine(destination);
    log_line(log_message, "Reading LPC54xxx serial number from RAM");
    int result = write_memory(s, work, routine.data(), routine.size(), 0);
    if (result != 1)
        return result;
    result = run_at(s, work, 1);
    if (result != 1)
        return result;
    sleep_ms(go_settle_ms);
    uint8_t words[16] = {};
    result = read_memory(s, destination, destination + 15, words);
    if (result != 1)
        return result;
    std::snprintf(text, text_size, "%8.8X %8.8X %8.8X %8.8X", get_le32(words), get_le32(words + 4),
                  get_le32(words + 8), get_le32(words + 12));
    return 1;
}

} // namespace korrin
