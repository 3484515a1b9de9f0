#include "shell/options.h"
#include "shell/probe_server.h"
#include "shell/server.h"

int main(int argc, char** argv) {
    sim::shell_options options;
    const int parsed = sim::parse_options(argc, argv, options);
    if (parsed >= 0)
        return parsed;
    return options.probe.socket.empty() ? sim::serve(options) : sim::serve_probe(options);
}
