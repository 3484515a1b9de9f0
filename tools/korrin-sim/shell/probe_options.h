// The command-line options of korrin-sim's USB probe side.
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace sim {

struct probe_link_options {
    std::string socket;              // serve the probe link here instead of a pseudo-terminal
    std::string serial = "KSIM0001"; // the probe's serial number
    int text_every = 8;              // a text report before every Nth data report; 0: never
};

void add_probe_options(CLI::App& app, probe_link_options& options);

} // namespace sim
