// kr_select_debug_mode: the host's switch for the diagnostic log.
//
// mode 0 switches the log off, any other value on; the mode is also passed to the selected
// transport (the USB probe keeps its own log). A null name keeps the name set before. A name of
// 260 characters or more is cut to its first 259, which is all the log keeps of it; the
// log then goes to the file of the shortened name.
#include <cstring>

#include "frame/export.h"
#include "frame/session.h"
#include "frame/status.h"
#include "log/log.h"
#include "transport/transport.h"

using namespace korrin;

extern "C" kr_status_record* kr_select_debug_mode(int mode, const char* log_file_name) {
    log_destination().debug_mode = mode;
    if (log_file_name) {
        size_t length = strnlen(log_file_name, sizeof log_destination().file_name - 1);
        std::memcpy(log_destination().file_name, log_file_name, length);
        log_destination().file_name[length] = '\0';
    }
    korrin::library_session().link.set_debug_mode(mode);
    set_message("");
    status.status = 1;
    return &status;
}
KR_EXPORT_ALIAS(kr_select_debug_mode)
