// The connection options every command shares. Each names its value in the help and says its
// default in its description; its check says in words what is allowed.
#include "commands.h"
#include "numbers.h"

namespace korrin_cli {

void add_shared_options(CLI::App& app, shared_options& options) {
    const std::string group = "Connection";
    app.add_option("-p,--port", options.ports,
                   "Serial port, e.g. /dev/ttyUSB0; repeat it to program several boards at once. "
                   "Without it, the environment variable KORRIN_PORT names the port")
        ->type_name("PORT")
        ->option_text("PORT")
        ->envname("KORRIN_PORT")
        ->allow_extra_args(false) // one port per --port, so that a word after it is a command
        ->group(group);
    app.add_option("-b,--baud", options.baud, "Baud rate to synchronise at (default 115200)")
        ->type_name("BAUD")
        ->check(positive_whole_number())
        ->group(group);
    app.add_option("--osc", options.osc_mhz,
                   "Target's oscillator frequency in MHz, sent to the bootloader (default 12)")
        ->type_name("MHZ")
        ->check(number_between(0.0, 1000.0))
        ->group(group);
    app.add_option("-d,--device", options.device,
                   "The part, by name or catalogue number (see `korrin devices`); without it "
                   "korrin identifies the part from its part identification number")
        ->type_name("NAME|ID")
        ->group(group);
    app.add_flag("--no-id-check", options.no_id_check,
                 "Trust --device although the part identification number does not confirm it "
                 "(a part whose number korrin's table lacks)")
        ->group(group);
    app.add_option("--bank", options.bank, "Flash bank to work on, on parts with two (default 0)")
        ->type_name("N")
        ->check(whole_number(0, 9))
        ->group(group);
    app.add_option("--hwconfig", options.hwconfig,
                   "How DTR and RTS drive RST and ISP: 0 not at all (default), 1 and 2 reset "
                   "into the bootloader, 3 hold both, 4 the three-byte sequence, 5 lines off")
        ->type_name("0-5")
        ->check(whole_number(0, 5))
        ->group(group);
    app.add_option("--t1", options.t1_ms, "Milliseconds to hold RST and ISP asserted (default 120)")
        ->type_name("MS")
        ->check(whole_number(0, 60000))
        ->group(group);
    app.add_option("--t2", options.t2_ms, "Milliseconds to wait after releasing RST (default 240)")
        ->type_name("MS")
        ->check(whole_number(0, 60000))
        ->group(group);
    CLI::Option* highspeed =
        app.add_flag("--highspeed", options.highspeed,
                     "Switch to a faster baud rate after synchronising (needs --osc)")
            ->group(group);
    app.add_option("--max-baud", options.max_baud,
                   "With --highspeed, the highest baud rate it may choose (default 460800)")
        ->type_name("BAUD")
        ->option_text("BAUD")
        ->check(positive_whole_number())
        ->needs(highspeed)
        ->group(group);
    app.add_flag("--half-duplex", options.half_duplex,
                 "The line echoes every character (one-wire adapters)")
        ->group(group);
    app.add_option("--linefeeds", options.linefeeds,
                   "Line ends: auto (the part's own, default), crlf, cr, or the raw flags 0-7")
        ->type_name("MODE")
        ->group(group);
    CLI::Option* probe =
        app.add_option("--probe", options.probe_serial,
                       "Use the USB probe link instead of a serial port; --probe=SERIAL picks a "
                       "probe")
            ->type_name("[SERIAL]")
            ->expected(0, 1)
            ->group(group);
    // Given without a value the option holds nothing; its count tells that it was given.
    app.parse_complete_callback([&options, probe] { options.use_probe = probe->count() > 0; });
    app.add_option("--post-open-delay", options.post_open_delay_ms,
                   "Milliseconds to wait after opening the port, before synchronising (default 0)")
        ->type_name("MS")
        ->check(whole_number(0, 60000))
        ->group(group);
    app.add_option("--timeouts", options.timeouts,
                   "Short and long timeouts in seconds, at least 4 and 15, at most 3600 "
                   "(default 4,60)")
        ->type_name("SHORT,LONG")
        ->check(timeouts_text())
        ->group(group);
    app.add_option("--log", options.log_file,
                   "Write the library's diagnostic log to FILE (read it with `korrin log FILE`)")
        ->type_name("FILE")
        ->group(group);

    const std::string output = "Output";
    app.add_flag("--json", options.json, "Print one JSON object with the results")->group(output);
    app.add_flag("-q,--quiet", options.quiet,
                 "No progress or status lines; only results and errors")
        ->group(output);
}

void register_commands(CLI::App& app, shared_options& options, command_action& action) {
    register_devices_command(app, options, action);
    register_info_command(app, options, action);
    register_erase_command(app, options, action);
    register_program_command(app, options, action);
    register_verify_command(app, options, action);
    register_image_info_command(app, options, action);
    register_read_command(app, options, action);
    register_blank_check_command(app, options, action);
    register_crc_command(app, options, action);
    register_crp_command(app, options, action);
    register_check_board_command(app, options, action);
    register_eeprom_command(app, options, action);
    register_faim_command(app, options, action);
    register_bank_command(app, options, action);
    register_reset_command(app, options, action);
    register_start_bootloader_command(app, options, action);
    register_term_command(app, options, action);
    register_log_command(app, options, action);
    register_ports_command(app, options, action);
    register_station_command(app, options, action);
}

} // namespace korrin_cli
