// kr_read_security_bits and kr_program_security_bits: the code-read-protection (CRP) word in the
// bank's first flash block, and the security functions of other device families, which have
// nothing to do on the parts of this catalogue.
#include "operations/protection.h"
#include "frame/session.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "KorrinARMCortex.h"
#include "devices/catalogue.h"
#include "frame/export.h"
#include "frame/report.h"
#include "frame/status.h"
#include "isp/command.h"
#include "isp/execution.h"
#include "isp/memory_transfer.h"
#include "isp/sector_commands.h"
#include "isp/vector_mapping.h"
#include "log/log.h"
#include "isp/part_id.h"
#include "transport/transport.h"

namespace korrin {

namespace {

constexpr int unlock_attempts = 6;
constexpr size_t part_id_text_size = 40;
// Flash is programmed by clearing bits: a byte written as 0xFF leaves the flash byte as it is.
constexpr uint8_t unchanged_flash = 0xFF;

// The CRP words of NXP's manuals under which the bootloader refuses every read (CRP1, CRP2,
// CRP3). Once one of them is in force, a read refused for security (return code 19) is the
// word's own doing.
constexpr uint32_t read_refusing_words[] = {0x12345678, 0x87654321, 0x43218765};

uint32_t le32(const uint8_t* at) {
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

// The CRP word as the bootloader reads it from flash; the result of the read.
int read_crp_word(session& s, uint32_t* value) {
    const bank_descriptor& bank = bank_of(s.target);
    const uint32_t address = bank.start + bank.crp_offset;
    uint8_t bytes[4] = {};
    const int read = read_memory_mapped(s, address, address + 3, bytes);
    *value = le32(bytes);
    return read;
}

bool refuses_reads(uint32_t word) {
    for (uint32_t w : read_refusing_words) {
        if (w == word) {
            return true;
        }
    }
    return false;
}

} // namespace

int detect_crp_level(session& s) {
    log_line(log_message, "Testing for code read protection");
    const device_record& device = device_of(s.target);
    uint32_t word = 0;
    int level = 2;
    if (read_crp_word(s, &word) == result_done) {
        log_line(log_message, "Able to read from flash therefore CRP not enabled");
        level = 0;
    } else {
        const uint8_t zeros[4] = {};
        if (write_memory(s, work_buffer_address(device), zeros, 4, 0) == result_done) {
            log_line(log_message, "Able to write to ram therefore CRP level 1");
            level = 1;
        } else {
            log_line(log_message, "Not able to write to ram therefore CRP level 2 or 3");
        }
    }
    static const char* const outcome[] = {"CRP not set", "CRP set to level 1",
                                          "CRP set to level 2 or 3"};
    log_line(log_message, outcome[level]);
    return level;
}

namespace {

constexpr const char* crp_not_supported_detail =
    "(CRP is not supported on this device. LPC1751 with date code >= 1013 [signature "
    "0x25001118] needed)";

} // namespace

int read_crp_level(session& s, const char** failure_detail) {
    char part_id[part_id_text_size] = {};
    const char* detail = nullptr;
    int level = error_failed;
    if (read_part_id(s, part_id, sizeof part_id) != result_done) {
        detail = "(reading signature before security)";
    } else if (std::strcmp(part_id, part_id_without_crp) == 0) {
        detail = crp_not_supported_detail;
    } else {
        level = detect_crp_level(s);
    }
    if (failure_detail != nullptr) {
        *failure_detail = detail;
    }
    return level;
}

namespace {

kr_status_record* read_security_bits(session& s) {
    if (!s.link.is_open()) {
        return report_error(error_no_connection, nullptr);
    }
    const char* detail = nullptr;
    const int level = read_crp_level(s, &detail);
    if (level < 0) {
        // Only the part identification before it can fail on the line; the rest is the part's.
        if (detail == crp_not_supported_detail)
            name_failure(KR_FAILURE_UNSUPPORTED);
        return report_error(error_failed, detail);
    }
    status.result_data[0] = static_cast<uint8_t>(level);
    return report_success();
}

// The copy reported success; the word read back shows whether the flash holds it. A read the
// bootloader refuses for security shows the new word already in force where that word forbids
// reads.
kr_status_record* check_crp_word(session& s, uint32_t word) {
    uint32_t found = 0;
    const int read = read_crp_word(s, &found);
    if (read == result_done && found == word) {
        return report_success();
    }
    if (read == result_done) {
        char detail[80];
        std::snprintf(detail, sizeof detail, "(programming crp - CRP word reads back as 0x%8.8X)",
                      static_cast<unsigned>(found));
        return report_error(error_failed, detail);
    }
    if (read == result_read_refused && refuses_reads(word)) {
        log_line(log_message, "CRP word cannot be read back: reads are refused, so it is in force");
        return report_success();
    }
    if (read == result_read_refused) {
        name_failure(KR_FAILURE_SECURITY);
        return report_error(error_failed, "(programming crp - security violation in device)");
    }
    if (read == result_comm_failed) {
        return report_error(error_communication, transmit_receive_detail);
    }
    return report_error(error_failed, "(programming crp - failed to read back the CRP word)");
}

// The CRP word is rewritten by reading the copy block that holds it, setting the word and writing
// the block back over itself without an erase. On most parts that is the bank's first block; where
// copy blocks are smaller than the word's offset (256 or 512 bytes) it is a later one.
kr_status_record* program_security_bits(session& s, const int* crp_word) {
    log_line(log_message, "Programming CRP");
    const device_record& device = device_of(s.target);
    const bank_descriptor& bank = bank_of(s.target);
    const uint32_t block_size = device.copy_block_size;
    if (block_size == 0 || count_sectors(s.target) == 0) {
        return report_error(error_unsupported, "(no flash memory)");
    }
    if (crp_word == nullptr) {
        return report_error(error_invalid_value, "(no CRP word)");
    }
    const uint32_t block_offset = bank.crp_offset - bank.crp_offset % block_size;
    const uint32_t word_offset = bank.crp_offset - block_offset;
    if (word_offset > block_size - 4) {
        return report_error(error_unsupported, nullptr);
    }
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[block_size]);
    if (!block) {
        char detail[48];
        std::snprintf(detail, sizeof detail, "size : %u bytes", static_cast<unsigned>(block_size));
        return report_error(error_no_memory, detail);
    }
    const uint32_t block_start = bank.start + block_offset;
    const int read = read_memory_mapped(s, block_start, block_start + block_size - 1, block.get());
    if (read != result_done) {
        return report_transfer_failure(read,
                                       "(programming crp - failed to send data to the device)",
                                       "(programming crp - security violation in device)");
    }
    // Words a read of the bank's first bytes leaves out come back as 0; written back as 0 they
    // would clear the initial stack pointer. As 0xFF they stay as the flash holds them.
    if (block_offset == 0) {
        const uint32_t skipped = 4 * bank.read_skip_words;
        std::memset(block.get(), unchanged_flash, skipped < block_size ? skipped : block_size);
    }
    const auto word = static_cast<uint32_t>(*crp_word);
    // Programming only clears bits: a word there already that has a bit cleared which the new
    // one needs set cannot become the new word, and the copy would leave the AND of both.
    const uint32_t old_word = le32(block.get() + word_offset);
    if ((old_word & word) != word) {
        char detail[96];
        std::snprintf(detail, sizeof detail,
                      "(programming crp - flash at the CRP word holds 0x%8.8X, not erased)",
                      static_cast<unsigned>(old_word));
        return report_error(error_failed, detail);
    }
    for (int i = 0; i < 4; ++i) {
        block[word_offset + i] = static_cast<uint8_t>(word >> (8 * i));
    }
    // The copy needs the bootloader unlocked. Parts whose reads below 512 run a mapping routine
    // happen to be unlocked by its go command; the others are not, so unlock here for all.
    int written = unlock_with_retries(s, unlock_attempts);
    if (written == result_done) {
        written = write_memory(s, block_start, block.get(), block_size, 1);
    }
    if (written == result_comm_failed) {
        return report_error(error_communication, transmit_receive_detail);
    }
    if (written != result_done) {
        return report_error(error_failed, "(programming crp - failed to send data to the device)");
    }
    return check_crp_word(s, word);
}

// The security functions of other families: status 1, and the bytes a read would fill set to 0.
kr_status_record* no_effect(int zero_bytes) {
    std::memset(status.result_data, 0, static_cast<size_t>(zero_bytes));
    return report_success();
}

} // namespace

} // namespace korrin

extern "C" kr_status_record* kr_read_security_bits(void) {
    korrin::session& s = korrin::library_session();
    return korrin::read_security_bits(s);
}
KR_EXPORT_ALIAS(kr_read_security_bits)

extern "C" kr_status_record* kr_program_security_bits(const int* crp_word) {
    korrin::session& s = korrin::library_session();
    return korrin::program_security_bits(s, crp_word);
}
KR_EXPORT_ALIAS(kr_program_security_bits)

#define KR_NO_EFFECT(name, zero_bytes)                                                             \
    extern "C" kr_status_record* name(void) {                                                      \
        return korrin::no_effect(zero_bytes);                                                      \
    }                                                                                              \
    KR_EXPORT_ALIAS(name)

KR_NO_EFFECT(kr_read_clocks_bit, 1)
KR_NO_EFFECT(kr_program_clocks_bit, 0)
KR_NO_EFFECT(kr_program_addl_security_bits, 0)
KR_NO_EFFECT(kr_erase_addl_security_bits, 0)
KR_NO_EFFECT(kr_read_addl_security_bits, 3)
KR_NO_EFFECT(kr_read_boot_vector_status_byte, 2)
KR_NO_EFFECT(kr_read_configuration, 4)
KR_NO_EFFECT(kr_erase_boot_vector_status_byte, 0)
KR_NO_EFFECT(kr_program_boot_vector, 0)
KR_NO_EFFECT(kr_program_status_byte, 0)
KR_NO_EFFECT(kr_clear_configuration_protection, 0)
KR_NO_EFFECT(kr_program_configuration, 0)
KR_NO_EFFECT(kr_program_i2c_address, 0)
KR_NO_EFFECT(kr_set_password, 0)
KR_NO_EFFECT(kr_verify_password, 0)
KR_NO_EFFECT(kr_reset_password, 0)
