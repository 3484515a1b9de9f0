#include "shell/probe_options.h"

#include <CLI/CLI.hpp>

namespace sim {

void add_probe_options(CLI::App& app, probe_link_options& options) {
    app.add_option("--probe-socket", options.socket,
                   "Serve the chip as a USB probe reaches it, on this Unix-domain socket, for "
                   "the simulated probe driver (prints the socket's path instead of a "
                   "pseudo-terminal's)");
    app.add_option("--probe-serial", options.serial, "The simulated probe's serial number");
    app.add_option("--probe-text-every", options.text_every,
                   "Send a text report before every Nth data report (0: never)")
        ->check(CLI::NonNegativeNumber);
}

} // namespace sim
