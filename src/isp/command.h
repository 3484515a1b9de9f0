// The bootloader's command and response layer: sending command lines with their echo, reading
// reply lines, classifying them, and recovering the bootloader's parser after a failed exchange.
//
// A command procedure is: send the command with its echo read, read the first reply line,
// classify it, then read any value lines. The failure convention every command follows unless it
// says otherwise: the command or its echo could not be sent -> reset_parser, -2; the first reply
// line did not come -> reset_parser, -18; it is not the expected code -> -18 without a reset.
// An echo that differs from the command counts as a failed echo.
// run_command and command_exchange carry that convention so each command stays a few lines.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <span>

#include "frame/codes.h"

namespace korrin {

struct session;

// Reply tokens: "OK" 2, "Synchronized" 3, "RESEND" 24, a return code (0 to 19) as code + 4
// (reply_of), anything else 0.
enum isp_reply : int {
    reply_none = 0,
    reply_ok = 2,
    reply_synchronized = 3,
    reply_resend = 24,
};

constexpr int reply_of(boot_return_code code) {
    return code + 4;
}

// The return code a reply line stood for, or -1 when it was not a return code.
constexpr int return_code_of(int reply) {
    return reply >= reply_of(CMD_SUCCESS) && reply <= reply_of(CODE_READ_PROTECTION_ENABLED)
               ? reply - reply_of(CMD_SUCCESS)
               : -1;
}

// A command line, terminator included, is built in command_buffer_size bytes: at most 97
// characters of command text, CR, LF and the NUL.
constexpr int command_buffer_size = 100;
constexpr int max_command_text = command_buffer_size - 3;

// Size of the echo buffers passed to send_command and send_line: room for the echo of the
// longest command line with its CR and LF, and a NUL. Also the usual size of a reply line.
constexpr int isp_line_size = command_buffer_size;

// True when lines to the bootloader end in CR LF, false for CR alone: the device's own convention
// when line feeds are automatic, else the host's choice.
bool send_crlf(session& s);

// Formats and sends a command line with the line terminator in force and, when echo is not
// null, reads its echo into echo (isp_line_size bytes; the text without CR and LF). With
// half_duplex each character is written on its own and its echo read before the next.
// 1 = sent (and echoed), 0 = a write or the echo failed, or the text is longer than
// max_command_text (nothing is sent then). The echo is not compared with the line: callers that
// care look at it.
int send_command(session& s, char* echo, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int send_command_v(session& s, char* echo, const char* format, va_list args);

// The same for a ready-made text that must not pass through a format (UUencoded lines may hold
// "%").
int send_line(session& s, char* echo, const char* text);

// UUencoded data lines sent one behind the other, so that the bootloader never waits for the
// host between them: the first bytes of a line (as many as the bootloader's receive FIFO holds
// while it pauses the host with DC3) go out before the echo of the line before it is read, the
// rest once that echo has ended and the byte after it has come, which is a DC3 when the
// bootloader pauses there. Without full duplex (half_duplex) each line waits for its echo.
struct line_stream {
    bool echo_pending = false; // a line is out whose echo has not been read
};

// Sends text as the next line of the stream. 1 = sent, and the echo of the line before read;
// 0 = a write or that echo failed, or the text is too long.
int stream_line(session& s, line_stream& stream, const char* text);

// Reads the echo of the stream's last line. 1 = read (or none was pending), 0 = failed.
int end_line_stream(session& s, line_stream& stream);

// Reads one reply line into line without its CR and LF. 1 = a line came; 0 = a byte could not be
// read before the CR, or the line does not fit line (it is then cut at the buffer's end and the
// rest is left unread). A missing LF after the CR is tolerated: after 200 ms the line counts as
// complete, and a byte other than LF is pushed back to start the next line. Where the host said
// replies end in CR alone (linefeed flags bit 1 without bit 2) and trusts that (KorrinLines.h),
// an LF is looked for only as it would come on the CR's heels (2 ms), and an LF before a line's
// first character is dropped.
int read_reply_line(session& s, std::span<char> line);

// The isp_reply of a whole line, compared exactly (no trimming); 0 if it is none of the tokens.
int lookup_reply(const char* line);

// ESC (when the device wants it), 100 ms, receive side flushed (push-back store included).
void reset_parser(session& s);

// One exchange: the command with its echo, then its first reply line into reply. 1 = the reply
// line came; -2 = the command or its echo failed, or the echo differs from the command (the
// bootloader received another line); reply_missing = no reply line came. The parser is reset on
// all three failures.
int command_exchange(session& s, std::span<char> reply, int reply_missing, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// command_exchange for a command that must answer return code 0: 1, -2, reply_missing, or -18
// when another reply came (no parser reset then).
int run_command(session& s, int reply_missing, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// How long a reply may take is decided here and nowhere else. A command that makes the target
// work before it answers (an erase of many sectors or pages) has its first reply line awaited
// for the read timeout in force plus work_ms, the work the part's figures give, taken twice
// for parts slower than those figures; the timeouts in force are back afterwards. Otherwise as
// run_command.
int run_command_after_work(session& s, uint32_t work_ms, int reply_missing, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The first reply line of a command after which the target may not answer at all (a go whose
// "0" the started code can cut off), awaited for go_reply_wait_ms only: read_reply_line's
// results, with the timeouts in force back afterwards.
constexpr int go_reply_wait_ms = 500;
int read_go_reply_line(session& s, std::span<char> line);

// A value line after a success code, read as an unsigned decimal number. 1 = read; 0 = no line
// came (the caller resets the parser as its convention says).
int read_value_line(session& s, uint32_t* value);

// The leading decimal digits of text as an unsigned 32-bit number; 0 when there are none or the
// number does not fit.
uint32_t parse_decimal(const char* text);

} // namespace korrin
