#include "isp/memory_transfer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>

#include "devices/catalogue.h"
#include "frame/report.h"
#include "frame/session.h"
#include "isp/command.h"
#include "isp/crc32.h"
#include "isp/sector_commands.h"
#include "isp/uu_codec.h"
#include "log/log.h"
#include "platform/clock.h"
#include "transport/deadline.h"
#include "transport/transport.h"

namespace korrin {

namespace {

constexpr int no_memory = error_no_memory;
constexpr int echo_off_attempts = 6;
constexpr uint8_t pad_byte = 0xFF;
constexpr size_t piece_size = uu_bytes_per_line;

bool binary_mode(session& s) {
    return device_of(s.target).binary_transfer == 1 || s.link.binary_link() != 0;
}

unsigned long ul(uint64_t value) {
    return static_cast<unsigned long>(value);
}

// The caller's data seen as size rounded up to whole words: bytes beyond its own size read as
// pad_byte, so the caller's buffer is never read past its end.
struct word_data {
    const uint8_t* data;
    uint32_t size;

    // Copies the piece at offset (at most piece_size bytes) into out.
    std::span<const uint8_t> piece(uint32_t offset, uint32_t count,
                                   std::array<uint8_t, piece_size>& out) const {
        const uint32_t own = offset < size ? std::min(count, size - offset) : 0;
        if (own != 0) {
            std::memcpy(out.data(), data + offset, own);
        }
        std::fill(out.begin() + own, out.begin() + count, pad_byte);
        return std::span<const uint8_t>(out.data(), count);
    }

    // The data from offset on, offset then counting as 0.
    word_data from(uint32_t offset) const {
        return offset < size ? word_data{data + offset, size - offset} : word_data{data, 0};
    }
};

// Leaves a binary write: the echo goes back on; its failure result wins over the write's own.
int end_binary_write(session& s, bool reset, int result) {
    if (reset) {
        reset_parser(s);
    }
    const int echo = set_echo(s, 1);
    return echo != result_done ? echo : result;
}

// Waits until bytes the target may still send (at most bytes of them) have come, and drops what
// came.
void let_line_settle(session& s, uint64_t bytes) {
    const uint64_t on_line_ms = bytes * s.link.byte_time_ns / 1000000;
    sleep_ms(static_cast<uint32_t>(on_line_ms) + 100);
    s.link.flush(0);
}

// A bootloader that a failed exchange inside a binary write left waiting for data, or holding
// part of a line, is brought back to its command mode: line ends complete either (it ignores
// empty lines), and what they make it answer is read away. Its echo then goes off again, since
// "A 1" may have got through when its answer did not; the echo of "A 0" is skipped if it comes.
bool resync_binary(session& s, uint32_t block) {
    std::array<uint8_t, 64> line_ends{};
    line_ends.fill('\n');
    const uint32_t count = block + 16;
    for (uint32_t sent = 0; sent < count; sent += line_ends.size()) {
        if (!s.link.write_bytes(line_ends.data(), static_cast<int>(line_ends.size()))) {
            return false;
        }
    }
    let_line_settle(s, uint64_t{count} + line_ends.size());
    if (!send_command(s, nullptr, "A 0")) {
        return false;
    }
    char line[isp_line_size];
    for (int k = 0; k < 2; ++k) {
        if (!read_reply_line(s, line)) {
            return false;
        }
        if (std::strcmp(line, "A 0") != 0) {
            return lookup_reply(line) == reply_of(CMD_SUCCESS);
        }
    }
    return false;
}

// One binary write to RAM: size bytes (whole words) at ram_address, in "W" blocks of block bytes.
struct binary_write {
    uint32_t ram_address;
    const word_data& data;
    uint32_t size;
    uint32_t block;

    uint32_t block_at(uint32_t offset) const { return std::min(block, size - offset); }

    uint32_t crc() const {
        uint32_t crc = 0;
        for (uint32_t offset = 0; offset < size; offset += piece_size) {
            std::array<uint8_t, piece_size> buffer{};
            crc = crc32(data.piece(offset, std::min<uint32_t>(piece_size, size - offset), buffer),
                        crc);
        }
        return crc;
    }
};

// How a step of a binary write failed: its result, and whether the parser wants a reset.
struct binary_failure {
    int result = result_done;
    bool reset = false;
};

// "W" for the block at offset, then its data.
binary_failure send_binary_block(session& s, const binary_write& w, uint32_t offset) {
    const uint32_t count = w.block_at(offset);
    if (!send_command(s, nullptr, "W %lu %lu", ul(w.ram_address + offset), ul(count))) {
        return {result_comm_failed, true};
    }
    char reply[isp_line_size];
    if (!read_reply_line(s, reply)) {
        return {result_failed, true};
    }
    if (lookup_reply(reply) != reply_of(CMD_SUCCESS)) {
        return {result_failed, false};
    }
    for (uint32_t done = 0; done < count; done += piece_size) {
        std::array<uint8_t, piece_size> buffer{};
        const auto piece =
            w.data.piece(offset + done, std::min<uint32_t>(piece_size, count - done), buffer);
        if (!s.link.write_bytes(piece.data(), static_cast<int>(piece.size()))) {
            return {result_comm_failed, true};
        }
    }
    return {};
}

enum class crc_answer { matches, differs, declined, failed };

// How far the answer to an "S" can be trusted to be about the command as sent.
enum class crc_command { echoed, unechoed };

// The rest of an answer to "S" whose first line is reply, against the CRC expected. A return
// code other than 0 is the bootloader declining (code read protection, or a range it does not
// take) only when the command is known to have arrived as sent, its echo being the same line:
// nothing is checked then. Invalid command is the exception: a data phase that came short took
// the command's first bytes. Sent without an echo, the command may have been garbled on the
// way, and a garbled "S" is answered 1, 12 or 13 as readily as the range is declined; the only
// code a well-formed "S" over the write's own RAM gets is the protection's, so that alone
// declines.
crc_answer crc_answer_to(session& s, const char* reply, uint32_t expected, crc_command sent) {
    const int code = lookup_reply(reply);
    if (code != reply_of(CMD_SUCCESS)) {
        const bool declined = sent == crc_command::echoed
                                  ? return_code_of(code) >= 0 && code != reply_of(INVALID_COMMAND)
                                  : code == reply_of(CODE_READ_PROTECTION_ENABLED);
        return declined ? crc_answer::declined : crc_answer::failed;
    }
    uint32_t crc = 0;
    if (!read_value_line(s, &crc)) {
        return crc_answer::failed;
    }
    return crc == expected ? crc_answer::matches : crc_answer::differs;
}

// "S" over what the write left in RAM, with the echo off.
crc_answer check_written(session& s, const binary_write& w) {
    char reply[isp_line_size];
    if (!send_command(s, nullptr, "S %lu %lu", ul(w.ram_address), ul(w.size)) ||
        !read_reply_line(s, reply)) {
        return crc_answer::failed;
    }
    return crc_answer_to(s, reply, w.crc(), crc_command::unechoed);
}

int echo_off_for_binary_write(session& s) {
    int echo_off = 0;
    for (int attempt = 0; attempt < echo_off_attempts && echo_off != result_done; ++attempt) {
        echo_off = s.recovery.retries > 0 && attempt > 0
                       ? (resync_binary(s, 0) ? result_done : result_failed)
                       : set_echo(s, 0);
    }
    return echo_off;
}

// The blocks go with the echo off. Without recovery a failure ends the write. With it, a block
// counts as delivered once the answer to the command after it came right: a failure sends the
// block still open again, a CRC that differs the whole write; "A 1" closes the last block where
// there is no "S".
int write_blocks_binary(session& s, uint32_t ram_address, const word_data& data, uint32_t size,
                        uint32_t block) {
    if (echo_off_for_binary_write(s) != result_done) {
        reset_parser(s);
        return result_failed;
    }
    const binary_write w{ram_address, data, size, block};
    int retries_left = s.recovery.retries;
    const bool checked = retries_left > 0 && device_of(s.target).has_crc == 1;
    uint32_t offset = 0;
    uint32_t open_block = 0; // the block whose data phase no answer has closed yet
    bool crc_confirmed = false;
    for (;;) {
        binary_failure failed;
        if (offset < size) {
            failed = send_binary_block(s, w, offset);
            if (failed.result == result_done) {
                open_block = offset;
                offset += w.block_at(offset);
                continue;
            }
        } else if (checked && !crc_confirmed) {
            const crc_answer answer = check_written(s, w);
            if (answer == crc_answer::declined && s.recovery.recovered != 0) {
                // Data this line may have garbled as it garbled or lost bytes before is not
                // copied to flash unchecked; asking again would be declined again.
                log_line(log_message,
                         "The bootloader declined to check a write on a line that failed before");
                return end_binary_write(s, false, result_failed);
            }
            crc_confirmed = answer == crc_answer::matches || answer == crc_answer::declined;
            if (crc_confirmed) {
                continue;
            }
            failed = {result_failed, false};
            if (answer == crc_answer::differs) {
                open_block = 0; // a garbled byte: somewhere in the whole write
            }
        } else {
            const int echo_on = set_echo(s, 1);
            if (echo_on == result_done || retries_left == 0) {
                return echo_on;
            }
            failed = {echo_on, false};
            if (crc_confirmed) {
                open_block = size; // only the echo is in doubt
            }
        }
        if (failed.result != result_failed || retries_left == 0) {
            return end_binary_write(s, failed.reset, failed.result);
        }
        --retries_left;
        ++s.recovery.recovered;
        log_line(log_message, "Binary write failed on the line, sending its data again");
        if (!resync_binary(s, block)) {
            return end_binary_write(s, true, result_failed);
        }
        offset = open_block;
    }
}

// How a UUencoded write ends: the RESEND answers after which it fails, and on a failure, whether
// the bootloader declined the "W" itself (a return code, not the line) and how many RESENDs came.
struct uu_write_limits {
    int resend_limit = transfer_resend_limit;
};

struct uu_write_outcome {
    int resends = 0;
    bool refused = false;
    uint32_t confirmed = 0; // bytes from the start whose checksum the bootloader answered "OK"
};

// The bootloader wants a checksum after every 20 lines and after the last (UM10360 ch. 32, "W"):
// a "W" of up to write_block_ram bytes carries one, a larger one a checksum per 20 lines. A
// RESEND asks for the lines since the last checksum again.
int write_blocks_uuencoded(session& s, uint32_t ram_address, const word_data& data, uint32_t size,
                           uint32_t block, const uu_write_limits& limits,
                           uu_write_outcome& outcome) {
    char echo[isp_line_size];
    int& resends = outcome.resends;
    for (uint32_t offset = 0; offset < size;) {
        const uint32_t count = std::min(block, size - offset);
        char reply[isp_line_size];
        const int sent = command_exchange(s, reply, result_failed, "W %lu %lu",
                                          ul(ram_address + offset), ul(count));
        if (sent != result_done) {
            return sent;
        }
        if (lookup_reply(reply) != reply_of(CMD_SUCCESS)) {
            outcome.refused = return_code_of(lookup_reply(reply)) >= 0;
            note_return_code(return_code_of(lookup_reply(reply)));
            return result_failed;
        }
        for (uint32_t group = 0; group < count;) {
            const uint32_t group_size = std::min(write_block_ram, count - group);
            uint32_t checksum = 0;
            line_stream stream;
            // One line after the other with the larger copies; else each waits for its echo.
            auto send = [&](const char* text) {
                return s.large_copies ? stream_line(s, stream, text) : send_line(s, echo, text);
            };
            for (uint32_t done = 0; done < group_size; done += piece_size) {
                std::array<uint8_t, piece_size> buffer{};
                const auto piece =
                    data.piece(offset + group + done,
                               std::min<uint32_t>(piece_size, group_size - done), buffer);
                std::array<char, uu_line_capacity> line{};
                uu_encode_line(piece, line);
                if (!send(line.data())) {
                    reset_parser(s);
                    return result_comm_failed;
                }
                for (uint8_t byte : piece) {
                    checksum += byte;
                }
            }
            char checksum_line[16];
            std::snprintf(checksum_line, sizeof checksum_line, "%lu", ul(checksum));
            if (!send(checksum_line) || !end_line_stream(s, stream)) {
                reset_parser(s);
                return result_comm_failed;
            }
            char answer[isp_line_size];
            if (!read_reply_line(s, answer)) {
                reset_parser(s);
                return result_failed;
            }
            switch (lookup_reply(answer)) {
            case reply_ok:
                group += group_size;
                outcome.confirmed = offset + group;
                break;
            case reply_resend:
                if (++resends == limits.resend_limit) {
                    sleep_ms(1000);
                    s.link.flush(0);
                    return result_failed;
                }
                break;
            default:
                reset_parser(s);
                return result_failed;
            }
        }
        offset += count;
    }
    return result_done;
}

int write_blocks_uuencoded(session& s, uint32_t ram_address, const word_data& data, uint32_t size,
                           uint32_t block) {
    uu_write_outcome outcome;
    return write_blocks_uuencoded(s, ram_address, data, size, block, {}, outcome);
}

// The characters of the UUencoded lines that carry size bytes, each line with its CR.
int uu_lines_length(uint32_t size) {
    uint32_t length = 0;
    for (uint32_t left = size; left != 0;) {
        const uint32_t n = std::min<uint32_t>(left, uu_bytes_per_line);
        length += static_cast<uint32_t>(uu_line_length(static_cast<int>(n))) + 1;
        left -= n;
    }
    return static_cast<int>(length);
}

// A bootloader that a failed exchange left inside a UUencoded data phase, or part way through a
// line, is brought back to its command mode: what it may still be sending is let through and
// dropped, ESC abandons the data phase and the line, and "A 1" (the echo is on already) shows it
// taking commands again, its echo and answer whole.
constexpr int uu_resync_attempts = 3;

bool resync_uuencoded(session& s, uint64_t pending_bytes) {
    for (int attempt = 0; attempt < uu_resync_attempts; ++attempt) {
        let_line_settle(s, pending_bytes);
        reset_parser(s);
        if (run_command(s, result_failed, "A 1") == result_done) {
            return true;
        }
    }
    return false;
}

// With recovery on, an echo or answer inside a UUencoded transfer that has not come in this long
// is taken as lost to the line: the bootloader sends each within a few byte times of the host's
// line, and waiting out the host's whole read timeout would cost more than the block.
constexpr int uu_recovery_wait_ms = 1000;

int uu_recovery_wait(session& s) {
    int read_now = 0;
    int write_now = 0;
    s.link.get_timeouts(&read_now, &write_now);
    return std::min(read_now, uu_recovery_wait_ms);
}

// A block's lines double again after this many blocks in a row the line let through.
constexpr uint32_t clean_blocks_to_grow = 4;

uint32_t uu_lines_of(uint32_t bytes) {
    return (bytes + piece_size - 1) / piece_size;
}

// The bytes of the next block, at most block: whole lines, whole words.
uint32_t paced_block(const uu_pacing& pace, uint32_t block) {
    const uint32_t full = uu_lines_of(block);
    if (pace.lines == 0 || pace.lines >= full) {
        return block;
    }
    return static_cast<uint32_t>(pace.lines * piece_size) & ~3u;
}

void pace_after_block(uu_pacing& pace, uint32_t block, bool clean) {
    const uint32_t full = uu_lines_of(block);
    const uint32_t lines = pace.lines == 0 ? full : std::min(pace.lines, full);
    if (!clean) {
        pace.lines = std::max<uint32_t>(1, lines / 2);
        pace.clean = 0;
        return;
    }
    if (lines < full && ++pace.clean == clean_blocks_to_grow) {
        pace.lines = std::min(full, lines * 2);
        pace.clean = 0;
    }
}

// With recovery on, each block goes as a "W" of its own, so that one the line failed can be
// written again whole whatever the bootloader made of it: RAM takes the same bytes twice as
// readily as once. Of a "W" that carries several checksums, the groups answered "OK" stay, and
// the next "W" starts after them. A garbled "OK" or "RESEND", an echo that never ended (its CR lost on the way
// there or back), or a "W" whose echo differs sends the block again once the bootloader is back
// in its command mode; RESENDs and such failures of one block in a row count against the retries
// asked for. Only a "W" the bootloader declined with a return code fails at once.
int write_uuencoded_recovering(session& s, uint32_t ram_address, const word_data& data,
                               uint32_t size, uint32_t block) {
    const int retries = s.recovery.retries;
    uu_pacing& pace = s.recovery.writes;
    const timeout_scope waits(s.link, uu_recovery_wait(s));
    int failures = 0; // of the block at offset, in a row
    for (uint32_t offset = 0; offset < size;) {
        const uint32_t count = std::min(size - offset, paced_block(pace, block));
        uu_write_outcome outcome;
        const int written = write_blocks_uuencoded(s, ram_address + offset, data.from(offset),
                                                   count, count, {retries + 1 - failures}, outcome);
        pace_after_block(pace, block, written == result_done && outcome.resends == 0);
        if (written == result_done) {
            offset += count;
            failures = 0;
            continue;
        }
        // The groups the bootloader took stay in RAM: the write goes on after them.
        if (outcome.confirmed > 0) {
            offset += outcome.confirmed;
            failures = 0;
        }
        failures += outcome.resends + 1;
        if (outcome.refused || failures > retries) {
            return written;
        }
        ++s.recovery.recovered;
        log_line(log_message, "UUencoded write failed on the line, sending the block again");
        // The bootloader sends no more than an answer or an echo meanwhile.
        if (!resync_uuencoded(s, 0)) {
            return written;
        }
    }
    return result_done;
}

namespace {

void note_sectors_written(session& s, uint32_t address, uint32_t size) {
    const uint64_t last = uint64_t{address} + (size != 0 ? size - 1 : 0);
    const sector_row* row = s.target.layout;
    for (uint32_t k = 0; row != nullptr && k < count_sectors(s.target); ++k) {
        if (row[k].start <= last && address <= row[k].end)
            note_sector_written(static_cast<int>(k));
    }
}

} // namespace

int copy_work_buffer_to_flash(session& s, uint32_t address, uint32_t ram_address, uint32_t size) {
    const int prepared = prepare_sectors_for_copy(s, address, size);
    if (prepared != result_done) {
        return prepared;
    }
    const int copied =
        bank_arg_needed(s.target) == 1
            ? run_command(s, result_failed, "C %lu %lu %lu %d", ul(address), ul(ram_address),
                          ul(size), static_cast<int>(s.target.bank_index))
            : run_command(s, result_failed, "C %lu %lu %lu", ul(address), ul(ram_address),
                          ul(size));
    if (copied == result_done)
        note_sectors_written(s, address, size);
    return copied;
}

// The line has the characters its length character announces, no more, no fewer, each one
// that UUencoding sends (space to "`").
bool uu_line_is_whole(const char* line, int n) {
    const size_t length = std::strlen(line);
    if (length != static_cast<size_t>(uu_line_length(n))) {
        return false;
    }
    return std::all_of(line, line + length, [](char c) { return c >= ' ' && c <= '`'; });
}

// One "R" chunk in UUencoded lines into work; 1, or the failure result. *received: the bytes
// the lines announced (the rest of the chunk stays 0). *lines_whole, where asked for: every
// line was whole (uu_line_is_whole). A character the line lost inside a line shifts the rest of
// it, and two it garbled may leave the chunk's sum of bytes as it was: the sum does not always
// see either, the line's length and its characters most often do.
int receive_uu_lines(session& s, uint8_t* work, uint32_t chunk, uint32_t* received_out,
                     bool* lines_whole = nullptr) {
    std::memset(work, 0, chunk);
    uint32_t received = 0;
    expect_received_bytes(s.link, uu_lines_length(chunk));
    for (uint32_t counter = 0; counter < chunk; counter += uu_bytes_per_line) {
        char line[isp_line_size];
        if (!read_reply_line(s, line)) {
            reset_parser(s);
            return result_failed;
        }
        const int n = uu_line_byte_count(line);
        if (n < 1 || n > uu_bytes_per_line || received + static_cast<uint32_t>(n) > chunk) {
            log_printf("Invalid uuencoded line length of %d bytes\n", n);
            reset_parser(s);
            return result_failed;
        }
        const int decoded =
            uu_decode_line(std::span<uint8_t>(work + received, static_cast<size_t>(n)), n, line);
        if (lines_whole != nullptr && (decoded != n || !uu_line_is_whole(line, n))) {
            *lines_whole = false;
        }
        received += static_cast<uint32_t>(n);
    }
    *received_out = received;
    return result_done;
}

// The checksum of a received chunk. The bootloader's own RAM changes while it sends, so bytes
// from there come back as 0 and make the chunk uncheckable.
struct chunk_check {
    uint32_t sum = 0;
    bool checkable = true;
};

chunk_check check_chunk(session& s, uint8_t* work, uint32_t received, uint64_t read_address) {
    const device_record& device = device_of(s.target);
    const uint64_t own_first = device.ram_start;
    const uint64_t own_end = work_buffer_address(device);
    chunk_check check;
    for (uint32_t i = 0; i < received; ++i) {
        check.sum += work[i];
        const uint64_t address = read_address + i;
        if (address >= own_first && address < own_end) {
            work[i] = 0;
            check.checkable = false;
        }
    }
    return check;
}

void log_bootrom_skip(uint32_t first, uint32_t last) {
    char text[128];
    std::snprintf(text, sizeof text,
                  "Address range 0x%8.8lX to 0x%8.8lX contains the bootROM, therefore skipping it",
                  ul(first), ul(last));
    log_line(log_message, text);
}

enum class chunk_arrival { whole, lost };

// A binary "R" chunk into work. Its bytes carry no checksum: with recovery asked for, a chunk
// of flash (which holds still, unlike the bootloader's RAM) is checked with "S" where the part
// has it, and one that differs counts as lost like one that came short.
chunk_arrival receive_binary_chunk(session& s, uint8_t* work, uint32_t chunk,
                                   uint64_t read_address) {
    if (!s.link.read_exact(work, static_cast<int>(chunk), 0)) {
        s.link.flush(0);
        return chunk_arrival::lost;
    }
    const bank_descriptor& bank = bank_of(s.target);
    const bool in_flash = read_address >= bank.start && read_address + chunk - 1 <= bank.end;
    if (s.recovery.retries == 0 || device_of(s.target).has_crc != 1 || !in_flash) {
        return chunk_arrival::whole;
    }
    char reply[isp_line_size];
    if (command_exchange(s, reply, result_failed, "S %lu %lu", ul(read_address), ul(chunk)) !=
        result_done) {
        return chunk_arrival::lost;
    }
    switch (crc_answer_to(s, reply, crc32(std::span<const uint8_t>(work, chunk)),
                          crc_command::echoed)) {
    case crc_answer::matches:
    case crc_answer::declined:
        return chunk_arrival::whole;
    case crc_answer::failed:
        s.link.flush(0);
        return chunk_arrival::lost;
    case crc_answer::differs:
        break;
    }
    return chunk_arrival::lost;
}

// With recovery on, one UUencoded "R" chunk into work: 1; result_read_refused or result_failed
// when the bootloader declined the command; or uu_chunk_lost when the line failed it: an echo or
// answer that did not come whole, lines that came short or garbled, a checksum that differs. The
// lines are answered "OK" even then: the chunk is asked for again with an "R" of its own, which
// may be shorter, rather than with "RESEND"; uu_chunk_differs: the lines and the "OK" went
// whole, so the bootloader is back in its command mode, but the data's checksum differs.
constexpr int uu_chunk_lost = 0;
constexpr int uu_chunk_differs = 2;

int read_uu_chunk_recovering(session& s, uint8_t* work, uint32_t chunk, uint64_t read_address) {
    char reply[isp_line_size];
    if (command_exchange(s, reply, result_failed, "R %lu %lu", ul(read_address), ul(chunk)) !=
        result_done) {
        return uu_chunk_lost;
    }
    const int code = lookup_reply(reply);
    note_return_code(return_code_of(code));
    if (code == reply_of(CODE_READ_PROTECTION_ENABLED)) {
        return result_read_refused;
    }
    if (code != reply_of(CMD_SUCCESS)) {
        return return_code_of(code) >= 0 ? result_failed : uu_chunk_lost;
    }
    uint32_t received = 0;
    bool lines_whole = true;
    if (receive_uu_lines(s, work, chunk, &received, &lines_whole) != result_done) {
        return uu_chunk_lost;
    }
    const chunk_check check = check_chunk(s, work, received, read_address);
    uint32_t expected = 0;
    char echo[isp_line_size];
    if (!read_value_line(s, &expected) || !send_command(s, echo, "OK")) {
        return uu_chunk_lost;
    }
    // Nothing follows the echo of "OK": what the line made of it is gone with the flush, and a
    // byte still on its way makes the next command's echo differ, which this path recovers from.
    s.link.flush(0);
    const bool whole =
        received == chunk && lines_whole && (expected == check.sum || !check.checkable);
    return whole ? result_done : uu_chunk_differs;
}

// The part of a chunk read at read_address that falls in [first, last], into out.
void copy_chunk_out(const uint8_t* work, uint32_t chunk, uint64_t read_address, uint32_t first,
                    uint32_t last, uint8_t* out) {
    for (uint32_t i = 0; i < chunk; ++i) {
        const uint64_t address = read_address + i;
        if (address >= first && address <= last) {
            out[address - first] = work[i];
        }
    }
}

} // namespace

bool left_unread(session& s, uint32_t first) {
    uint32_t from = 0;
    uint32_t to = 0;
    return unread_stretch(s, first, first, from, to);
}

bool unread_stretch(session& s, uint32_t first, uint32_t last, uint32_t& from, uint32_t& to) {
    const device_record& device = device_of(s.target);
    if (device.bootrom_address == 0 || last < device.bootrom_address)
        return false;
    from = std::max(first, device.bootrom_address);
    to = last;
    // Some parts have their RAM above the boot ROM's address; the RAM is read all the same.
    if (from < device.ram_start || from > device.ram_end) {
        if (from < device.ram_start && to >= device.ram_start)
            to = device.ram_start - 1;
        return true;
    }
    if (last <= device.ram_end)
        return false;
    from = device.ram_end + 1;
    return true;
}

int set_echo(session& s, int on) {
    char echo[isp_line_size];
    const int sent = on == 1 ? send_command(s, nullptr, "A 1") : send_command(s, echo, "A 0");
    if (!sent) {
        return result_comm_failed;
    }
    char reply[isp_line_size];
    if (!read_reply_line(s, reply) || lookup_reply(reply) != reply_of(CMD_SUCCESS)) {
        return result_failed;
    }
    return result_done;
}

int write_memory(session& s, uint32_t address, const uint8_t* data, uint32_t size,
                 int copy_to_flash) {
    if (size == 0) {
        return result_done;
    }
    const bool copy = copy_to_flash != 0 && count_sectors(s.target) != 0;
    const uint32_t words_size = static_cast<uint32_t>((static_cast<uint64_t>(size) + 3) & ~3ull);
    const device_record& device = device_of(s.target);
    const uint32_t work_buffer = work_buffer_address(device);
    const uint32_t ram_address = copy ? work_buffer : address;
    // A host that asked for large copies gets each copy's data in one "W".
    const uint32_t flash_block = s.large_copies ? words_size : write_block_flash;
    const uint32_t block = std::min(copy ? flash_block : write_block_ram, words_size);
    const word_data words{data, size};

    const int written = binary_mode(s)
                            ? write_blocks_binary(s, ram_address, words, words_size, block)
                        : s.recovery.retries > 0
                            ? write_uuencoded_recovering(s, ram_address, words, words_size, block)
                            : write_blocks_uuencoded(s, ram_address, words, words_size, block);
    if (written != result_done || !copy) {
        return written;
    }
    return copy_work_buffer_to_flash(s, address, work_buffer, words_size);
}

int read_memory(session& s, uint32_t first, uint32_t last, uint8_t* out) {
    if (last < first) {
        return result_failed;
    }
    const uint64_t length = static_cast<uint64_t>(last) - first + 1;
    if (left_unread(s, first)) {
        log_bootrom_skip(first, last);
        std::memset(out, blank_byte, length);
        return result_done;
    }
    std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[read_chunk_size]);
    if (!work) {
        return no_memory;
    }
    std::memset(out, 0, length);

    uint64_t read_address = first & ~3u;
    uint64_t total = (length + (first - read_address) + 3) & ~3ull;
    const bank_descriptor& bank = bank_of(s.target);
    const uint64_t skipped = 4ull * bank.read_skip_words;
    if (skipped != 0 && first == bank.start) {
        read_address += skipped;
        total = total > skipped ? total - skipped : 0;
    }

    const bool binary = binary_mode(s);
    int retries_left = s.recovery.retries;
    char echo[isp_line_size];
    int resends = 0;
    uint64_t requested = 0;
    uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(total, read_chunk_size));
    const bool uu_recovering = !binary && retries_left > 0;
    int chunk_failures = 0; // of the chunk at read_address, in a row
    std::unique_ptr<uint8_t[]> reading; // an earlier reading of that chunk, reading_size bytes
    uint32_t reading_size = 0;
    std::optional<timeout_scope> waits;
    if (uu_recovering) {
        waits.emplace(s.link, uu_recovery_wait(s));
    }
    while (requested < total) {
        if (uu_recovering) {
            chunk = static_cast<uint32_t>(std::min<uint64_t>(
                paced_block(s.recovery.reads, read_chunk_size), total - requested));
            const int got = read_uu_chunk_recovering(s, work.get(), chunk, read_address);
            pace_after_block(s.recovery.reads, read_chunk_size, got == result_done);
            if (got == uu_chunk_lost || got == uu_chunk_differs) {
                if (chunk_failures == retries_left) {
                    reset_parser(s);
                    return result_failed;
                }
                ++chunk_failures;
                ++s.recovery.recovered;
                log_line(log_message, "UUencoded read failed on the line, reading the chunk again");
                if (got == uu_chunk_lost && !resync_uuencoded(s, uu_lines_length(chunk))) {
                    return result_failed;
                }
                continue;
            }
            if (got != result_done) {
                return got;
            }
            // On a line that has shown faults, a chunk counts once two readings agree: the
            // chunk's sum of bytes misses two garbled characters whose changes cancel, and the
            // bootloader of these parts has no CRC command to ask instead.
            if (s.recovery.recovered > 0) {
                if (!reading) {
                    reading.reset(new (std::nothrow) uint8_t[read_chunk_size]);
                    if (!reading) {
                        return no_memory;
                    }
                }
                const bool agrees =
                    reading_size == chunk && std::memcmp(reading.get(), work.get(), chunk) == 0;
                if (!agrees) {
                    const bool had_reading = reading_size == chunk;
                    std::memcpy(reading.get(), work.get(), chunk);
                    reading_size = chunk;
                    if (had_reading) {
                        if (chunk_failures == retries_left) {
                            reset_parser(s);
                            return result_failed;
                        }
                        ++chunk_failures;
                        ++s.recovery.recovered;
                        log_line(log_message, "UUencoded read differs from the one before, "
                                              "reading the chunk again");
                    }
                    continue;
                }
            }
            reading_size = 0;
            chunk_failures = 0;
            copy_chunk_out(work.get(), chunk, read_address, first, last, out);
            requested += chunk;
            read_address += chunk;
            continue;
        }
        char reply[isp_line_size];
        const int sent =
            command_exchange(s, reply, result_failed, "R %lu %lu", ul(read_address), ul(chunk));
        const int code = sent == result_done ? lookup_reply(reply) : reply_none;
        // An echo or an answer the line garbled: the chunk may be on its way all the same.
        const bool garbled = sent != result_done || return_code_of(code) < 0;
        if (binary && garbled && retries_left > 0) {
            --retries_left;
            ++s.recovery.recovered;
            log_line(log_message, "Binary read command failed on the line, asking again");
            let_line_settle(s, chunk);
            continue;
        }
        if (sent != result_done) {
            return sent;
        }
        note_return_code(return_code_of(code));
        if (code == reply_of(CODE_READ_PROTECTION_ENABLED)) {
            return result_read_refused;
        }
        if (code != reply_of(CMD_SUCCESS)) {
            return result_failed;
        }
        if (binary) {
            const chunk_arrival arrival = receive_binary_chunk(s, work.get(), chunk, read_address);
            if (arrival == chunk_arrival::lost && retries_left > 0) {
                --retries_left;
                ++s.recovery.recovered;
                log_line(log_message, "Binary read failed on the line, reading the chunk again");
                continue;
            }
            if (arrival != chunk_arrival::whole) {
                reset_parser(s);
                return result_failed;
            }
        } else {
            // The bootloader answers "RESEND" by sending the same lines again, without a new "R".
            for (;;) {
                uint32_t received = 0;
                const int lines = receive_uu_lines(s, work.get(), chunk, &received);
                if (lines != result_done) {
                    return lines;
                }
                const chunk_check check = check_chunk(s, work.get(), received, read_address);
                uint32_t expected = 0;
                if (!read_value_line(s, &expected)) {
                    reset_parser(s);
                    return result_failed;
                }
                if (expected == check.sum || !check.checkable) {
                    break;
                }
                if (++resends == transfer_resend_limit) {
                    log_line(log_message,
                             "Giving up - had to request resend of chunk too many times...");
                    if (!send_command(s, echo, "OK")) {
                        reset_parser(s);
                        return result_comm_failed;
                    }
                    return result_failed;
                }
                if (!send_command(s, echo, "RESEND")) {
                    reset_parser(s);
                    return result_comm_failed;
                }
            }
            if (!send_command(s, echo, "OK")) {
                reset_parser(s);
                return result_comm_failed;
            }
            sleep_ms(10);
            s.link.flush(0);
        }
        copy_chunk_out(work.get(), chunk, read_address, first, last, out);
        requested += chunk;
        read_address += chunk;
        chunk = static_cast<uint32_t>(std::min<uint64_t>(read_chunk_size, total - requested));
    }
    return result_done;
}

} // namespace korrin
