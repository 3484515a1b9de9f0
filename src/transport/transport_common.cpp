#include "transport/transport_common.h"

#include <cstdarg>
#include <cstdio>

#include "log/log.h"
#include "transport/link.h"

namespace korrin {

void set_error_text(error_text& error, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(error.text.data(), error.text.size(), format, arguments);
    va_end(arguments);
}

void fail_with_log(error_text& error, const char* text) {
    set_error_text(error, "%s", text);
    log_line(log_message, text);
}

void store_short_timeout(transport_link& link, unsigned ms) {
    uint32_t stored = ms < min_short_timeout_ms ? min_short_timeout_ms : ms;
    link.short_timeout_ms = stored < max_timeout_ms ? stored : max_timeout_ms;
    log_printf("Short timeouts set to %lu milliseconds\n",
               static_cast<unsigned long>(link.short_timeout_ms));
}

void store_long_timeout(transport_link& link, unsigned ms) {
    uint32_t stored = ms < min_long_timeout_ms ? min_long_timeout_ms : ms;
    link.long_timeout_ms = stored < max_timeout_ms ? stored : max_timeout_ms;
    log_printf("Long timeouts set to %lu milliseconds\n",
               static_cast<unsigned long>(link.long_timeout_ms));
}

int use_timeouts(transport_link& link, int (*set_timeouts)(transport_link&, int, int),
                 uint32_t read_ms, uint32_t write_ms, const char* what, error_text& error) {
    int read = static_cast<int>(read_ms < max_timeout_ms ? read_ms : max_timeout_ms);
    int write = static_cast<int>(write_ms < max_timeout_ms ? write_ms : max_timeout_ms);
    if (!set_timeouts(link, read, write)) {
        set_error_text(error, "SetCommTimeouts failed (%s)", what);
        log_line(log_message, error.c_str());
        return 0;
    }
    log_printf("timeouts set to %s\n", what);
    return 1;
}

} // namespace korrin
