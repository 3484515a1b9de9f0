// kr_start_bootloader: from the user's running application to its ISP bootloader, through the
// command text the application understands. The port is left closed; the host connects
// afterwards as usual.
#include "operations/bootloader_start.h"
#include "frame/session.h"

#include <algorithm>

#include "KorrinARMCortex.h"
#include "files/hex_reader.h"
#include "frame/export.h"
#include "frame/status.h"
#include "log/log.h"
#include "platform/clock.h"
#include "transport/transport.h"

namespace korrin {

namespace {

constexpr start_outcome succeeded = {1, nullptr};
constexpr start_outcome transmit_failed = {error_communication, transmit_receive_detail};
constexpr start_outcome no_echo = {error_failed, "(Start BootROM command - no echo)"};
constexpr start_outcome flush_failed = {error_communication,
                                        "(Start BootROM Command - flushing receive)"};
constexpr uint32_t wait_step_ms = 100;
constexpr uint32_t bootloader_start_wait_ms = 8000;

struct start_sender {
    int per_char;
    bool check_echo = true;
    std::array<uint8_t, start_pending_capacity> pending{};
    size_t count = 0;
};

start_outcome send_and_check(session& s, const uint8_t* bytes, size_t n, bool check_echo) {
    const int size = static_cast<int>(n);
    if (!s.link.write_bytes(bytes, size))
        return transmit_failed;
    if (check_echo) {
        // The echo's values are not compared: only that as many bytes came back.
        std::array<uint8_t, start_pending_capacity> echo{};
        if (!s.link.read_exact(echo.data(), size, 0))
            return no_echo;
    }
    return succeeded;
}

start_outcome flush_pending(session& s, start_sender& sender) {
    const size_t n = sender.count;
    sender.count = 0;
    if (n == 0)
        return succeeded;
    if (sender.per_char == 0)
        return send_and_check(s, sender.pending.data(), n, sender.check_echo);
    for (size_t i = 0; i < n; ++i) {
        const start_outcome sent = send_and_check(s, &sender.pending[i], 1, sender.check_echo);
        if (sent.code != 1)
            return sent;
    }
    return succeeded;
}

start_outcome add_pending(session& s, start_sender& sender, uint8_t byte) {
    if (sender.count == sender.pending.size()) {
        const start_outcome flushed = flush_pending(s, sender);
        if (flushed.code != 1)
            return flushed;
    }
    sender.pending[sender.count++] = byte;
    return succeeded;
}

start_outcome line_control(session& s, start_sender& sender, uint8_t what) {
    switch (what) {
    case 0:
        if (!s.link.flush(0))
            return flush_failed;
        break;
    case 1:
        sender.check_echo = true;
        break;
    case 2:
        sender.check_echo = false;
        break;
    case 3:
        s.link.send_break();
        break;
    default:
        break;
    }
    return succeeded;
}

// One escape whose two digits are present; the pending bytes have been flushed for "$" and "&".
start_outcome escape(session& s, start_sender& sender, char kind, uint8_t value) {
    switch (kind) {
    case '%':
        return add_pending(s, sender, value);
    case '$': {
        const uint32_t ms = value * wait_step_ms;
        log_printf("Waiting for %dms\n", static_cast<int>(ms));
        sleep_ms(ms);
        return succeeded;
    }
    default:
        return line_control(s, sender, value);
    }
}

bool is_escape(char c) {
    return c == '$' || c == '%' || c == '&';
}

start_outcome interpret(session& s, start_sender& sender, const char* text) {
    for (const char* at = text; *at != '\0';) {
        const char c = *at;
        if (!is_escape(c)) {
            const start_outcome added = add_pending(s, sender, static_cast<uint8_t>(c));
            if (added.code != 1)
                return added;
            ++at;
            continue;
        }
        if (c != '%') {
            const start_outcome flushed = flush_pending(s, sender);
            if (flushed.code != 1)
                return flushed;
        }
        if (at[1] == '\0' || at[2] == '\0')
            break;
        const start_outcome done = escape(s, sender, c, hex_pair_value(at[1], at[2]));
        if (done.code != 1)
            return done;
        at += 3;
    }
    return flush_pending(s, sender);
}

kr_status_record* close_and_fail(session& s, start_outcome failure) {
    s.link.close();
    return report_error(failure.code, failure.detail);
}

} // namespace

start_outcome send_start_command(session& s, const char* text, int per_char) {
    start_sender sender{per_char};
    return interpret(s, sender, text != nullptr ? text : "");
}

start_outcome read_start_confirmation(session& s) {
    uint8_t byte = 0;
    if (!s.link.read_exact(&byte, 1, 0))
        return {error_failed, "(Start BootROM command - no '.' echoed)"};
    if (byte != '.')
        return {error_failed, "(Start BootROM command - '.' incorrectly echoed)"};
    return succeeded;
}

} // namespace korrin

extern "C" kr_status_record* kr_start_bootloader(const char* port, int baud_rate,
                                                 const char* command_text, int per_char,
                                                 int break_only, int interface_type,
                                                 const char* probe_serial) {
    using namespace korrin;
    session& s = library_session();
    if (!select_transport(s.link, interface_type))
        return report_error(error_unsupported, s.link.last_error_text());
    if (s.link.is_open())
        s.link.close();
    if (!s.link.prepare_open())
        return report_error(error_no_connection, s.link.last_error_text());
    if (!s.link.open(port != nullptr ? port : "", probe_serial != nullptr ? probe_serial : ""))
        return report_error(error_communication, s.link.last_error_text());
    if (!s.link.configure(baud_rate, 0, device_of(s.target), s.osc_mhz))
        return close_and_fail(s, {error_communication, "(configuration)"});

    if (break_only != 0) {
        s.link.send_break();
    } else {
        const start_outcome sent = send_start_command(s, command_text, per_char);
        if (sent.code != 1)
            return close_and_fail(s, sent);
        const start_outcome confirmed = read_start_confirmation(s);
        if (confirmed.code != 1)
            return close_and_fail(s, confirmed);
    }
    s.link.close();
    sleep_ms(bootloader_start_wait_ms);
    return report_success();
}
KR_EXPORT_ALIAS(kr_start_bootloader)
