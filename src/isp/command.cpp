#include "isp/command.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "devices/catalogue.h"
#include "frame/report.h"
#include "frame/session.h"
#include "log/log.h"
#include "platform/clock.h"
#include "transport/deadline.h"
#include "transport/flow_control.h"
#include "transport/transport.h"

namespace korrin {

namespace {

constexpr char cr = '\r';
constexpr char lf = '\n';
constexpr uint8_t esc = 0x1B;

// A line feed that should follow a CR gets this long to arrive: in an echo its absence fails
// the command, after a reply it is only noted.
constexpr int echo_lf_wait_ms = 50;
constexpr int reply_lf_wait_ms = 200;
// Replies said to end in CR alone: an LF is looked for only as long as it takes to come on the
// CR's heels.
constexpr int cr_only_lf_wait_ms = 2;

constexpr const char* lf_missing_push_back =
    "Line feed missing, pushing character back to rx buffer";
constexpr const char* push_back_full =
    "Warning: failed to push character back (push back buffer full)";

bool device_uses_crlf(session& s) {
    return device_of(s.target).crlf_lines == 1;
}

// A bootloader that takes UUencoded data paces the host with DC3 and DC1 (the flow control
// its manual asks the host to support); a binary-mode one may send both bytes as data.
void follow_flow_control(session& s) {
    set_text_flow_control(s.link, device_of(s.target).binary_transfer == 0);
}

} // namespace

bool send_crlf(session& s) {
    return s.lines.auto_linefeed != 0 ? device_uses_crlf(s) : s.lines.tx_linefeed != 0;
}

namespace {

// Only a host that said its target ends replies in CR alone, and asked for that to be trusted,
// is spared the wait for a line feed: the bootloaders' own convention, whatever they expect of
// the host, is CR LF.
bool expect_lf_after_reply(session& s) {
    return s.lines.auto_linefeed != 0 || s.lines.rx_linefeed != 0 || s.lines.trust_cr == 0;
}

// The echo is the line as the bootloader received it: with the CR trusted, a line feed the host
// sent comes back in it whatever the bootloader ends its own replies with.
bool expect_lf_in_echo(session& s) {
    if (s.lines.auto_linefeed != 0) {
        return device_uses_crlf(s);
    }
    return s.lines.rx_linefeed != 0 || (s.lines.trust_cr != 0 && s.lines.tx_linefeed != 0);
}

// The transport's read timeout is read_ms for what read does; the timeouts in force before are
// back afterwards.
template <typename read_fn> int with_read_timeout(transport_link& link, int read_ms, read_fn read) {
    const timeout_scope scope(link, read_ms);
    return read();
}

// Margin on the work a command's reply waits for: the catalogue gives typical figures.
constexpr uint32_t work_margin = 2;

int read_timeout_after_work(session& s, uint32_t work_ms) {
    int read_now = 0;
    int write_now = 0;
    s.link.get_timeouts(&read_now, &write_now);
    const uint64_t wait = static_cast<uint64_t>(read_now) + uint64_t{work_margin} * work_ms;
    return static_cast<int>(std::min<uint64_t>(wait, INT32_MAX));
}

void push_back(session& s, uint8_t byte) {
    log_line(log_message, lf_missing_push_back);
    if (!s.link.unread_byte(byte)) {
        log_line(log_message, push_back_full);
    }
}

// The echo of one sent line, collected character by character into the caller's buffer.
struct echo_reader {
    session& s;
    std::span<char> text;
    size_t position = 0;
    // The short wait for the LF after the echoed CR; the time-outs before come back when it ends.
    std::optional<timeout_scope> lf_wait;

    void log_received(size_t length) const {
        if (s.lines.half_duplex == 0) { // half-duplex reads are logged byte by byte
            log_bytes(log_rx, reinterpret_cast<const uint8_t*>(text.data()),
                      static_cast<int>(length));
        }
    }

    int fail() {
        text[position] = '\0';
        log_received(position);
        s.lines.cr_pending = 0;
        lf_wait.reset();
        return 0;
    }

    // The line ends at the current position; the CR before it becomes the end of the text.
    int complete_after_current() {
        log_received(position + 1);
        text[position - 1] = '\0';
        s.lines.cr_pending = 0;
        return 2;
    }

    // 0 = failed, 1 = character stored and the line goes on, 2 = echo line complete.
    int read_char() {
        // A stored character needs the place after it for the NUL.
        if (position + 1 >= text.size()) {
            return fail();
        }
        auto* place = reinterpret_cast<uint8_t*>(&text[position]);
        if (!s.link.read_exact(place, 1, s.lines.half_duplex == 0 ? 1 : 0)) {
            return fail();
        }
        const char c = text[position];
        if (position == 0 && c == lf && !expect_lf_after_reply(s)) {
            return 1; // the late LF of a reply that was said to end in CR alone
        }
        if (s.lines.cr_pending == 0) {
            if (c != cr) {
                ++position;
                return 1;
            }
            if (expect_lf_in_echo(s)) {
                lf_wait.emplace(s.link, echo_lf_wait_ms);
                s.lines.cr_pending = 1;
                ++position;
                return 1;
            }
            log_received(position + 1);
            text[position] = '\0';
            return 2;
        }
        lf_wait.reset();
        if (c != lf) {
            push_back(s, static_cast<uint8_t>(c));
        }
        return complete_after_current();
    }
};

int write_one(session& s, const char* data, int count) {
    return s.link.write_bytes(reinterpret_cast<const uint8_t*>(data), count);
}

// Writes a finished line (terminator included) and reads its echo when echo is not null.
int send_finished_line(session& s, char* echo, const char* line, int length) {
    fast::end_held_loader(s);
    follow_flow_control(s);
    if (echo == nullptr) {
        return write_one(s, line, length);
    }
    echo_reader reader{s, std::span<char>(echo, isp_line_size), 0, {}};
    s.lines.cr_pending = 0;
    if (s.lines.half_duplex != 0) {
        bool complete = false;
        for (int i = 0; i < length; ++i) {
            if (!write_one(s, line + i, 1)) {
                return 0;
            }
            if (!complete) {
                const int got = reader.read_char();
                if (got == 0) {
                    return 0;
                }
                complete = got == 2;
            }
        }
        while (!complete) {
            const int got = reader.read_char();
            if (got == 0) {
                return 0;
            }
            complete = got == 2;
        }
        return 1;
    }
    if (!write_one(s, line, length)) {
        return 0;
    }
    expect_received_bytes(s.link, length);
    for (;;) {
        const int got = reader.read_char();
        if (got == 0) {
            return 0;
        }
        if (got == 2) {
            return 1;
        }
    }
}

// What a bootloader that pauses the host keeps of what is already on the line: its UART's
// receive FIFO.
constexpr int bootloader_fifo_bytes = 16;

int read_whole_echo(session& s, char* echo) {
    echo_reader reader{s, std::span<char>(echo, isp_line_size), 0, {}};
    for (;;) {
        const int got = reader.read_char();
        if (got != 1) {
            return got == 2 ? 1 : 0;
        }
    }
}

// Text plus the terminator in force; 0 when the text is too long for the command buffer.
// text and the terminator in force into line: the line's length, 0 when text is too long.
int terminated_line(session& s, std::string_view text,
                    std::array<char, command_buffer_size>& line) {
    if (text.size() > static_cast<size_t>(max_command_text)) {
        return 0;
    }
    std::memcpy(line.data(), text.data(), text.size());
    size_t length = text.size();
    line[length++] = cr;
    if (send_crlf(s)) {
        line[length++] = lf;
    }
    return static_cast<int>(length);
}

int send_text(session& s, char* echo, std::string_view text) {
    if (echo != nullptr) {
        echo[0] = '\0';
    }
    std::array<char, command_buffer_size> line{};
    const int length = terminated_line(s, text, line);
    return length != 0 && send_finished_line(s, echo, line.data(), length);
}

// The bootloader acts on the line it received, and its echo is that line: an echo that differs
// from the command means the line changed it on the way (a lost or garbled digit can turn
// "R 27648 512" into "R 7648 512"), and the answer that follows belongs to another command.
// Such an exchange fails like one whose echo did not come, before its answer is taken.
int exchange_v(session& s, std::span<char> reply, int reply_missing, uint32_t work_ms,
               const char* format, va_list args) {
    std::array<char, command_buffer_size> text{};
    va_list for_text;
    va_copy(for_text, args);
    const int length = std::vsnprintf(text.data(), text.size(), format, for_text);
    va_end(for_text);
    note_return_code(0);
    char echo[isp_line_size];
    if (!send_command_v(s, echo, format, args)) {
        reset_parser(s);
        return result_comm_failed;
    }
    if (length < 0 || std::strcmp(echo, text.data()) != 0) {
        log_line(log_message, "Echo differs from the command sent");
        reset_parser(s);
        return result_comm_failed;
    }
    const int got = work_ms == 0 ? read_reply_line(s, reply)
                                 : with_read_timeout(s.link, read_timeout_after_work(s, work_ms),
                                                     [&] { return read_reply_line(s, reply); });
    if (!got) {
        reset_parser(s);
        return reply_missing;
    }
    return result_done;
}

int run_v(session& s, int reply_missing, uint32_t work_ms, const char* format, va_list args) {
    char reply[isp_line_size];
    const int result = exchange_v(s, reply, reply_missing, work_ms, format, args);
    if (result != result_done) {
        return result;
    }
    const int code = return_code_of(lookup_reply(reply));
    note_return_code(code);
    return code == CMD_SUCCESS ? result_done : result_failed;
}

struct reply_token {
    const char* text;
    int code;
};

constexpr std::array<reply_token, 23> reply_tokens = {{
    {"OK", reply_ok},
    {"Synchronized", reply_synchronized},
    {"RESEND", reply_resend},
    {"0", reply_of(CMD_SUCCESS)},
    {"1", reply_of(INVALID_COMMAND)},
    {"2", reply_of(SRC_ADDR_ERROR)},
    {"3", reply_of(DST_ADDR_ERROR)},
    {"4", reply_of(SRC_ADDR_NOT_MAPPED)},
    {"5", reply_of(DST_ADDR_NOT_MAPPED)},
    {"6", reply_of(COUNT_ERROR)},
    {"7", reply_of(INVALID_SECTOR)},
    {"8", reply_of(SECTOR_NOT_BLANK)},
    {"9", reply_of(SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION)},
    {"10", reply_of(COMPARE_ERROR)},
    {"11", reply_of(BUSY)},
    {"12", reply_of(PARAM_ERROR)},
    {"13", reply_of(ADDR_ERROR)},
    {"14", reply_of(ADDR_NOT_MAPPED)},
    {"15", reply_of(CMD_LOCKED)},
    {"16", reply_of(INVALID_CODE)},
    {"17", reply_of(INVALID_BAUD_RATE)},
    {"18", reply_of(INVALID_STOP_BIT)},
    {"19", reply_of(CODE_READ_PROTECTION_ENABLED)},
}};

// Longest reply line read_reply_line takes, whatever the caller's buffer; the protocol's lines
// are at most 61 characters.
constexpr size_t max_reply_text = 254;

} // namespace

int stream_line(session& s, line_stream& stream, const char* text) {
    if (s.lines.half_duplex != 0) {
        char echo[isp_line_size];
        return end_line_stream(s, stream) && send_line(s, echo, text);
    }
    std::array<char, command_buffer_size> line{};
    const int length = terminated_line(s, text, line);
    if (length == 0) {
        return 0;
    }
    follow_flow_control(s);
    const int head = stream.echo_pending ? std::min(length, bootloader_fifo_bytes) : length;
    if (!write_one(s, line.data(), head)) {
        return 0;
    }
    if (stream.echo_pending) {
        char echo[isp_line_size];
        s.lines.cr_pending = 0;
        if (!read_whole_echo(s, echo)) {
            return 0;
        }
        // The first byte behind the echo, the head's own echo or a DC3 that holds what follows
        // until DC1, before anything more goes out, a whole short line's next line included.
        uint8_t next = 0;
        if (!s.link.read_exact(&next, 1, 1)) {
            return 0;
        }
        if (!s.link.unread_byte(next)) {
            log_line(log_message, push_back_full);
            return 0;
        }
        if (head < length && !write_one(s, line.data() + head, length - head)) {
            return 0;
        }
    }
    expect_received_bytes(s.link, length);
    stream.echo_pending = true;
    return 1;
}

int end_line_stream(session& s, line_stream& stream) {
    if (!stream.echo_pending) {
        return 1;
    }
    stream.echo_pending = false;
    char echo[isp_line_size];
    s.lines.cr_pending = 0;
    return read_whole_echo(s, echo);
}

int send_command_v(session& s, char* echo, const char* format, va_list args) {
    if (echo != nullptr) {
        echo[0] = '\0';
    }
    std::array<char, command_buffer_size> text{};
    const int length = std::vsnprintf(text.data(), text.size(), format, args);
    if (length < 0 || length > max_command_text) {
        return 0;
    }
    return send_text(s, echo, std::string_view(text.data(), static_cast<size_t>(length)));
}

int send_command(session& s, char* echo, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = send_command_v(s, echo, format, args);
    va_end(args);
    return result;
}

int send_line(session& s, char* echo, const char* text) {
    if (text == nullptr) {
        return 0;
    }
    return send_text(s, echo, text);
}

int read_reply_line(session& s, std::span<char> line) {
    if (line.empty()) {
        return 0;
    }
    line[0] = '\0';
    follow_flow_control(s);
    const size_t limit = std::min(line.size() - 1, max_reply_text);
    const bool lf_expected = expect_lf_after_reply(s);
    // The raw bytes as received, CR and LF included, for the log; the caller gets the text.
    std::array<uint8_t, max_reply_text + 2> raw{};
    size_t length = 0;
    auto finish = [&](size_t text_length, size_t logged) {
        std::memcpy(line.data(), raw.data(), text_length);
        line[text_length] = '\0';
        log_bytes(log_rx, raw.data(), static_cast<int>(logged));
    };
    for (;;) {
        if (!s.link.read_exact(&raw[length], 1, 1)) {
            finish(length, length);
            return 0;
        }
        if (raw[length] == static_cast<uint8_t>(cr)) {
            break;
        }
        // Not waited for, a line feed the target sends after all starts the next line.
        if (!lf_expected && length == 0 && raw[0] == static_cast<uint8_t>(lf)) {
            continue;
        }
        if (length == limit) { // no room for this character: the line is too long
            finish(length, length + 1);
            return 0;
        }
        ++length;
    }
    if (!lf_expected) {
        // A target that ends its replies in CR LF after all: an LF that comes with the CR is
        // taken here, and one that comes later is dropped by the next line's reader.
        const int got_lf = with_read_timeout(
            s.link, cr_only_lf_wait_ms, [&] { return s.link.read_exact(&raw[length + 1], 1, 1); });
        if (!got_lf) {
            finish(length, length + 1);
            return 1;
        }
        if (raw[length + 1] != static_cast<uint8_t>(lf)) {
            if (!s.link.unread_byte(raw[length + 1])) {
                log_line(log_message, push_back_full);
            }
            finish(length, length + 1);
            return 1;
        }
        finish(length, length + 2);
        return 1;
    }
    const int got_next = with_read_timeout(
        s.link, reply_lf_wait_ms, [&] { return s.link.read_exact(&raw[length + 1], 1, 1); });
    if (!got_next) {
        log_line(log_message, "Line feed missing, continuing...");
        finish(length, length + 1);
        return 1;
    }
    if (raw[length + 1] != static_cast<uint8_t>(lf)) {
        push_back(s, raw[length + 1]);
    }
    finish(length, length + 2);
    return 1;
}

int lookup_reply(const char* line) {
    if (line == nullptr) {
        return reply_none;
    }
    for (const reply_token& token : reply_tokens) {
        if (std::strcmp(line, token.text) == 0) {
            return token.code;
        }
    }
    return reply_none;
}

void reset_parser(session& s) {
    log_line(log_message, "Sending ESC character to reset bootloader");
    s.link.write_bytes(&esc, 1);
    sleep_ms(100);
    s.link.flush(0);
}

int command_exchange(session& s, std::span<char> reply, int reply_missing, const char* format,
                     ...) {
    va_list args;
    va_start(args, format);
    const int result = exchange_v(s, reply, reply_missing, 0, format, args);
    va_end(args);
    return result;
}

int run_command(session& s, int reply_missing, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = run_v(s, reply_missing, 0, format, args);
    va_end(args);
    return result;
}

int run_command_after_work(session& s, uint32_t work_ms, int reply_missing, const char* format,
                           ...) {
    va_list args;
    va_start(args, format);
    const int result = run_v(s, reply_missing, work_ms, format, args);
    va_end(args);
    return result;
}

int read_go_reply_line(session& s, std::span<char> line) {
    return with_read_timeout(s.link, go_reply_wait_ms, [&] { return read_reply_line(s, line); });
}

int read_value_line(session& s, uint32_t* value) {
    char line[isp_line_size];
    if (!read_reply_line(s, line)) {
        return 0;
    }
    *value = parse_decimal(line);
    return 1;
}

uint32_t parse_decimal(const char* text) {
    uint64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + static_cast<uint64_t>(*text - '0');
        if (value > UINT32_MAX) {
            return 0;
        }
    }
    return static_cast<uint32_t>(value);
}

} // namespace korrin
