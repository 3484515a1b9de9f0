#include "isp/part_id.h"

#include <cstdio>
#include <cstdlib>

#include "devices/catalogue.h"
#include "frame/session.h"
#include "isp/command.h"
#include "log/log.h"
#include "transport/transport.h"

namespace korrin {

namespace {

// The lines after the first come at once on the parts that send them, or not at all.
constexpr int extra_id_line_timeout_ms = 300;

void copy_text(char* text, size_t text_size, const char* line) {
    std::snprintf(text, text_size, "%s", line);
}

} // namespace

int read_part_id(session& s, char* text, size_t text_size) {
    int result = run_command(s, result_failed, "J");
    if (result != 1)
        return result;
    char line[isp_line_size];
    if (!read_reply_line(s, line)) {
        reset_parser(s);
        return result_failed;
    }
    copy_text(text, text_size, line);

    uint32_t words = device_of(s.target).part_id_words;
    if (words == 2 && std::strtol(line, nullptr, 10) == 0) {
        log_line(log_message, "Some LPC18xx/LPC43xx devices return signature in second ID word "
                              "instead of first. See errata.");
        if (!read_reply_line(s, line)) {
            reset_parser(s);
            return result_failed;
        }
        copy_text(text, text_size, line);
        return 1;
    }
    if (words <= 1)
        return 1;

    if (!s.link.set_timeouts(extra_id_line_timeout_ms, extra_id_line_timeout_ms)) {
        s.link.use_short_timeouts();
        return 0;
    }
    for (uint32_t i = 1; i < words; ++i) {
        if (!read_reply_line(s, line)) {
            s.link.use_short_timeouts();
            log_line(log_message, "Some LPC18xx/LPC43xx devices return only one 32-bit value for "
                                  "the signature. See errata.");
            return 1;
        }
    }
    s.link.use_short_timeouts();
    return 1;
}

} // namespace korrin
