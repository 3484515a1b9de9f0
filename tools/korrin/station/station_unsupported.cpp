// Builds without the station's libraries (the Windows cross build): job files and the station
// are refused with a message.
#include "commands.h"
#include "job_file.h"

namespace korrin_cli {

job_file read_job_file(const std::string&) {
    usage_error("this build of korrin reads no job files (it was built without toml++)");
}

void register_station_command(CLI::App& app, shared_options&, command_action& action) {
    CLI::App* command =
        app.add_subcommand("station", "Production station (not in this build of korrin)");
    command->allow_extras();
    command->callback([&action] {
        action = []() -> int {
            usage_error("this build of korrin has no station (it was built without toml++, "
                        "cpp-httplib and SQLite)");
        };
    });
}

} // namespace korrin_cli
