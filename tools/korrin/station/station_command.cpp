// korrin station JOB: the production station; and the child it starts for each board.
#include <memory>

#include "commands.h"
#include "station.h"

namespace korrin_cli {

void register_station_command(CLI::App& app, shared_options& options, command_action& action) {
    (void)options;
    auto s = std::make_shared<station_settings>();
    CLI::App* command = app.add_subcommand(
        "station", "Production station: program every board that appears on the job's ports, "
                   "keep the record and serve the operator page");
    command->add_option("job", s->job_path, "The job file (TOML)")->type_name("JOB")->required();
    command
        ->add_option("--listen", s->listen,
                     "Address of the operator page and its API (default 127.0.0.1:8080; any "
                     "other than loopback needs --token)")
        ->type_name("HOST:PORT");
    command
        ->add_option("--db", s->db,
                     "The manufacturing record: an SQLite file (default korrin-record.db) or "
                     "postgresql://...")
        ->type_name("FILE|URL");
    command
        ->add_option("--token", s->token_file,
                     "File of tokens the API asks for (lines \"operator SECRET\" or \"admin "
                     "SECRET\")")
        ->type_name("FILE");
    command->add_option("--name", s->name, "This station's name in the record (default: the host)")
        ->type_name("NAME");
    command->add_flag("--hold", s->hold, "Wait for the operator's Start before programming");
    command->callback([&action, s] { action = [s] { return run_station(*s); }; });

    // Started by the station for each board; not for people.
    struct board_settings {
        std::string job;
        std::string port;
        int64_t unit_serial = -1;
        std::string image_sha256;
        int report_fd = -1;
    };
    auto b = std::make_shared<board_settings>();
    CLI::App* board = app.add_subcommand("station-board", "");
    board->group("");
    board->add_option("job", b->job)->required();
    board->add_option("--port", b->port)->required();
    board->add_option("--unit-serial", b->unit_serial);
    board->add_option("--image-sha256", b->image_sha256)->required();
    board->add_option("--report-fd", b->report_fd)->required();
    board->callback([&action, b] {
        action = [b] {
            return run_station_board(b->job, b->port, b->unit_serial, b->image_sha256,
                                     b->report_fd);
        };
    });
}

} // namespace korrin_cli
