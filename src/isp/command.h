// The bootloader's command and response layer: sending command lines with their echo, reading
// reply lines, classifying them, and recovering the bootloader's parser after a failed exchange.
#pragma once

namespace korrin {

// Reply tokens: "OK" 2, "Synchronized" 3, "RESEND" 24, return code n (0..19) n + 4, else 0.
enum isp_reply : int {
    reply_none = 0,
    reply_ok = 2,
    reply_synchronized = 3,
    reply_code_0 = 4,
    reply_code_19 = 23,
    reply_resend = 24,
};

// Sizes of the buffers the callers pass for echo and reply lines.
constexpr int isp_line_size = 80;
constexpr int command_buffer_size = 100;

// Formats and sends a command line with the line terminator in force and, when echo is not
// null, reads its echo into echo (isp_line_size bytes). 1 = sent (and echoed), 0 = failed.
int send_command(char* echo, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The same for a ready-made text that must not pass through a format.
int send_line(char* echo, const char* text);

// Reads one reply line into line (isp_line_size bytes) without its CR and LF. 1 = a line came.
int read_reply_line(char* line);

int lookup_reply(const char* line);

// ESC (when the device wants it), 100 ms, receive side flushed.
void reset_parser();

} // namespace korrin
