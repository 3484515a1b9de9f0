#include "transport/transport_common.h"

#include <cstdarg>
#include <cstdio>

#include "log/log.h"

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

} // namespace korrin
