// The autobaud handshake and the baud-rate switch. A bootloader fresh out of reset answers the
// synchronisation character with "Synchronized"; one left in command mode by an earlier
// connection only echoes it; an external flash bootloader answers "V", "S" and its name.
#include "isp/autobaud.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "devices/catalogue.h"
#include "frame/report.h"
#include "frame/session.h"
#include "isp/command.h"
#include "log/log.h"
#include "isp/part_id.h"
#include "platform/clock.h"
#include "transport/transport.h"

namespace korrin {

namespace {

constexpr int no_byte = -1;
constexpr int part_id_attempts = 6;
constexpr uint32_t baud_switch_settle_ms = 500;
constexpr const char* external_flash_ident = "NORDAKIT";

// One byte from the line, logged; no_byte when none came within the read timeout.
int read_byte(session& s) {
    uint8_t byte = 0;
    return s.link.read_exact(&byte, 1, 0) ? byte : no_byte;
}

// Nothing recognisable came back. With high speed the bootloader may already be in command mode
// at the high rate of an earlier connection: try a harmless command there.
int probe_high_rate(session& s, int highspeed, double osc_mhz, int baud_rate, int* achieved_baud,
                    int baud_rate_limit) {
    if (highspeed == 0) {
        s.link.flush(0);
        return autobaud_silent;
    }
    int high = pick_high_baud(s, osc_mhz, baud_rate, baud_rate_limit);
    // Without a higher rate there is nothing to probe; a rate of 0 would hang up the line.
    if (high == 0 || !s.link.set_baud_rate(high))
        return autobaud_silent;
    s.link.flush(0);
    char echo[isp_line_size];
    char line[isp_line_size];
    if (send_command(s, echo, "comms check") && std::strncmp(echo, "comms check", 11) == 0) {
        read_reply_line(s, line); // the bootloader rejects the command; its answer does not matter
        *achieved_baud = high;
        return autobaud_in_command_mode;
    }
    if (!s.link.set_baud_rate(baud_rate) || !send_line(s, echo, "") || !read_reply_line(s, line))
        return autobaud_silent;
    return autobaud_initial_rate;
}

int external_flash_identification(session& s) {
    char line[isp_line_size];
    if (!read_reply_line(s, line)) {
        log_line(log_message, "Expected rest of external memory bl ident");
    } else if (std::strcmp(line, external_flash_ident) != 0) {
        log_line(log_message, "Incorrect external memory bl ident");
    } else {
        log_line(log_message, "External flash bootloader detected");
        return autobaud_external_flash;
    }
    reset_parser(s);
    resync_parser(s);
    return autobaud_silent;
}

int autobaud_exchange(session& s, double osc_mhz, int highspeed, int baud_rate, int* achieved_baud,
                      int baud_rate_limit, int attempts) {
    const uint8_t sync_char = '?'; // every catalogued bootloader synchronises on it
    int first = no_byte;
    for (int attempt = 0; attempt < attempts && first == no_byte; ++attempt) {
        if (!s.link.write_bytes(&sync_char, 1))
            return autobaud_silent;
        first = read_byte(s);
    }
    if (first == no_byte) {
        log_printf("Tried to autobaud %d times, nothing received\n", attempts);
        if (highspeed == 0) {
            log_printf("Not using high speed comms, giving up\n");
            return autobaud_silent;
        }
    }

    // A stray character may come first; the answer proper is the byte after it.
    int previous = no_byte;
    int answer = first;
    if (first != sync_char && first != 'S') {
        previous = first;
        int next = read_byte(s);
        if (next != no_byte)
            answer = next;
        else if (highspeed == 0)
            return autobaud_silent;
    }

    if (answer == sync_char) {
        int next = read_byte(s);
        if (next == 'S')
            return autobaud_answering;
        if (next == no_byte && highspeed == 0) {
            // The echo of a bootloader in command mode: clear the half-entered line.
            reset_parser(s);
            resync_parser(s);
            return autobaud_in_command_mode;
        }
        return probe_high_rate(s, highspeed, osc_mhz, baud_rate, achieved_baud, baud_rate_limit);
    }
    if (answer == 'S')
        return previous == 'V' ? external_flash_identification(s) : autobaud_answering;
    return probe_high_rate(s, highspeed, osc_mhz, baud_rate, achieved_baud, baud_rate_limit);
}

} // namespace

int autobaud(session& s, double osc_mhz, int highspeed, int baud_rate, int* achieved_baud,
             int baud_rate_limit, int read_timeout_ms, int write_timeout_ms, int attempts) {
    fast::end_held_loader(s);
    *achieved_baud = baud_rate;
    int outcome = autobaud_silent;
    if (s.link.set_timeouts(read_timeout_ms, write_timeout_ms))
        outcome = autobaud_exchange(s, osc_mhz, highspeed, baud_rate, achieved_baud,
                                    baud_rate_limit, attempts);
    s.link.use_short_timeouts();
    return outcome;
}

int synchronise(session& s, double osc_mhz) {
    char line[isp_line_size];
    if (!read_reply_line(s, line))
        return error_baud_rate;
    // autobaud consumed the "S" of "Synchronized".
    char answer[isp_line_size + 1];
    std::snprintf(answer, sizeof answer, "S%s", line);
    if (lookup_reply(answer) != reply_synchronized)
        return error_baud_rate;
    char echo[isp_line_size];
    if (!send_command(s, echo, "Synchronized"))
        return result_comm_failed;
    if (lookup_reply(echo) != reply_synchronized)
        return error_baud_rate;
    if (!read_reply_line(s, line))
        return error_baud_rate;
    // Some bootloaders put a stray character in front of the "OK".
    if (std::strcmp(line, "OK") != 0 && std::strlen(line) > 1 && std::strcmp(line + 1, "OK") != 0)
        return error_baud_rate;
    // Whole MHz, kept within what the kHz text can carry.
    constexpr double max_mhz = INT32_MAX / 1000;
    double mhz = std::trunc(osc_mhz);
    if (!(mhz <= max_mhz))
        mhz = std::isnan(mhz) ? 0.0 : max_mhz;
    else if (mhz < -max_mhz)
        mhz = -max_mhz;
    return send_osc_frequency(s, static_cast<int>(mhz));
}

int send_osc_frequency(session& s, int mhz) {
    char text[32];
    int length = std::snprintf(text, sizeof text, "%lld%s", static_cast<long long>(mhz) * 1000,
                               send_crlf(s) ? "\r\n" : "\r");
    auto sent = reinterpret_cast<const uint8_t*>(text);
    uint8_t echo[sizeof text] = {};
    if (s.lines.half_duplex != 0) {
        for (int i = 0; i < length; ++i) {
            if (!s.link.write_bytes(sent + i, 1))
                return result_comm_failed;
            if (!s.link.read_exact(echo + i, 1, 0))
                return result_failed;
        }
    } else {
        if (!s.link.write_bytes(sent, length))
            return result_comm_failed;
        if (!s.link.read_exact(echo, length, 0))
            return result_failed;
    }
    // A bootloader that drops the line feed of the echo: the byte read in its place is the
    // first of the reply.
    if (length >= 2 && echo[length - 2] == '\r' && echo[length - 1] != '\n') {
        log_line(log_message,
                 "Line feed missing in previous response, pushing character back to rx buffer");
        if (!s.link.unread_byte(echo[length - 1]))
            log_line(log_message, "Warning: failed to push byte back (push back buffer full)");
        echo[length - 1] = '\n';
    }
    if (std::memcmp(echo, sent, static_cast<size_t>(length)) != 0) {
        log_line(log_message, "Failed to get osc freq back");
        return result_failed;
    }
    char line[isp_line_size];
    if (!read_reply_line(s, line) || lookup_reply(line) != reply_ok)
        return result_failed;
    return 1;
}

float baud_error_estimate(double, int, unsigned*) {
    return 0.0f;
}

int pick_high_baud(session& s, double osc_mhz, int current_baud, int baud_rate_limit) {
    log_line(log_message, "getting max baudrate supported...");
    int max_rate = s.link.max_baud_rate();
    // A negative limit shows as its unsigned 32-bit value.
    log_printf("max baudrate supported = %lu\n",
               static_cast<unsigned long>(static_cast<uint32_t>(max_rate)));
    if (baud_rate_limit < max_rate) {
        max_rate = baud_rate_limit;
        log_printf("max baudrate limited by user to = %lu\n",
                   static_cast<unsigned long>(static_cast<uint32_t>(max_rate)));
    }
    if (max_rate == -1 || max_rate <= current_baud)
        return 0;
    int position = -1;
    for (int i = 0; i < static_cast<int>(baud_list.size()); ++i) {
        if (baud_list[static_cast<size_t>(i)] == max_rate)
            position = i;
    }
    if (position < 0) {
        log_line(log_message, "max baudrate not found in list of supported baudrates");
        return 0;
    }
    for (int i = position; i >= 0; --i) {
        int rate = baud_list[static_cast<size_t>(i)];
        if (rate == current_baud)
            return 0;
        log_printf("calculating baudrate error for osc=%lf baudrate=%lu...\n", osc_mhz,
                   static_cast<unsigned long>(rate));
        unsigned divisor = 0;
        float error = baud_error_estimate(osc_mhz, rate, &divisor);
        log_printf("baud=%ld error=%f divisor=%u max error=%f\n", static_cast<long>(rate),
                   static_cast<double>(error), divisor, max_baud_error);
        if (std::fabs(error) <= max_baud_error)
            return rate;
    }
    return 0;
}

int switch_baud(session& s, double osc_mhz, int current_baud, int* achieved_baud,
                int baud_rate_limit) {
    *achieved_baud = current_baud;
    int high = pick_high_baud(s, osc_mhz, current_baud, baud_rate_limit);
    if (high == 0)
        return 1;
    s.link.flush(0);
    int result = run_command(s, result_failed, "B %d 1", high);
    if (result != 1) {
        if (facts().return_code > 0)
            connect_report().refused_baud_rate = high;
        return result;
    }
    // The rate alone: setting the port up again would move DTR and RTS, which reset the part on
    // the wirings that use them.
    if (!s.link.set_baud_rate(high))
        return result_comm_failed;
    sleep_ms(baud_switch_settle_ms);
    *achieved_baud = high;
    return 1;
}

void resync_parser(session& s) {
    if (device_of(s.target).resync_with_part_id != 1)
        return;
    log_line(log_message, "Sending dummy commands to reset bootloader's command parser");
    char text[40];
    for (int attempt = 0; attempt < part_id_attempts; ++attempt) {
        if (read_part_id(s, text, sizeof text) == 1)
            break;
    }
    log_line(log_message, "Compeleted sending dummy commands");
}

} // namespace korrin
