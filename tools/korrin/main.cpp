// korrin: flash, verify, read and protect NXP LPC microcontrollers through their ISP bootloader.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "KorrinARMCortex.h"
#include "commands.h"

int main(int argc, char** argv) {
    using namespace korrin_cli;
    CLI::App app{"korrin: in-system programming of NXP LPC Cortex-M parts through the ROM "
                 "bootloader, over a serial port or a USB probe link",
                 "korrin"};
    app.require_subcommand(1);
    app.fallthrough(); // shared options may also follow the subcommand
    app.set_version_flag("--version", std::string(kr_longversion()->message));

    shared_options options;
    app.add_option("-p,--port", options.ports, "Serial port (repeat to program several boards)")
        ->envname("KORRIN_PORT");
    app.add_flag("--json", options.json, "Print one JSON object with the results");
    app.add_flag("-q,--quiet", options.quiet, "Print nothing but errors");

    command_action action;
    register_devices_command(app, options, action);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? exit_ok : exit_usage;
    }
    return action ? action() : exit_usage;
}
