#include "frame/entry.h"

#include <cstring>

#include "frame/session.h"
#include "frame/status.h"
#include "transport/transport.h"

namespace korrin {

namespace {

// The library's one connection and what it keeps between exported calls; its log choice.
constinit session connection;
constinit log_choice log_of_process;

} // namespace

session& library_session() {
    return connection;
}

log_choice& log_destination() {
    return log_of_process;
}

void library_attach() {
    std::memset(&status, 0, sizeof status);
    connection.target = {};
    connection.lines = {};
    connection.autobaud = {};
    connection.ram = {};
    connection.osc_mhz = 0.0;
    connection.refused_go_code = 0;
    log_of_process = {};
    reset_link(connection.link);
    select_transport(connection.link, 0);
}

void library_detach() {
    release_transport(connection.link);
    free_backend_states(connection.link);
}

namespace {

// The loader runs these for the process attaching and detaching; they cannot fail.
__attribute__((constructor)) void on_library_load() {
    library_attach();
}
__attribute__((destructor)) void on_library_unload() {
    library_detach();
}

} // namespace

} // namespace korrin
