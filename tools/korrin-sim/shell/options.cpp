#include "shell/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>

namespace sim {

std::string unescape(const std::string& text) {
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            bytes += text[i];
            continue;
        }
        const char c = text[++i];
        if (c == 'r') {
            bytes += '\r';
        } else if (c == 'n') {
            bytes += '\n';
        } else if (c == 't') {
            bytes += '\t';
        } else if (c == 'x' && i + 2 < text.size() &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            bytes += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            bytes += c;
        }
    }
    return bytes;
}

bool parse_serial_number(const std::string& text, std::vector<uint32_t>& words) {
    std::istringstream in(text);
    std::vector<uint32_t> read;
    for (std::string word; in >> word;) {
        if (word.size() > 10 || word.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const uint64_t value = std::stoull(word);
        if (value > UINT32_MAX)
            return false;
        read.push_back(static_cast<uint32_t>(value));
    }
    if (read.size() != 4)
        return false;
    words = read;
    return true;
}

int parse_options(int argc, char** argv, shell_options& options) {
    CLI::App app{"A simulated NXP LPC target on a pseudo-terminal: its ROM bootloader, memories "
                 "and user application.\nPrints the pseudo-terminal's path on the first line and "
                 "serves until SIGINT or SIGTERM; SIGUSR1 writes the dump.",
                 "korrin-sim"};
    chip_options& chip = options.chip;
    std::string app_command = "ISP\\r";
    app.add_option("--part", chip.part, "The simulated part (see --list-parts)")->type_name("PART");
    app.add_option("--link", options.link, "Make PATH a symbolic link to the pseudo-terminal")
        ->type_name("PATH");
    app.add_option("--flash", options.flash, "Initial flash: an Intel HEX or binary file")
        ->check(CLI::ExistingFile);
    app.add_option("--dump", options.dump,
                   "Folder for the flash, RAM, EEPROM and FAIM images and the accounting")
        ->type_name("DIR");
    app.add_option("--events", options.events, "Event log, one JSON object a line")
        ->type_name("FILE");
    app.add_flag("--realtime", options.realtime,
                 "Pace every byte at the line's rate and wait out flash work");
    app.add_option(
           "--latency-ms", options.latency_ms,
           "Latency timer of a USB serial adapter: how long it holds the bytes the target sends "
           "(1 ms at most once the host asks for low latency; applied with --realtime, counted "
           "in the accounting always)")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--seed", options.seed, "Seed for the fault injection and the flow control");
    app.add_option("--corrupt-rate", options.corrupt_rate,
                   "Chance of a corrupted byte, per byte and direction")
        ->check(CLI::Range(0.0, 1.0));
    app.add_option("--drop-rate", options.drop_rate,
                   "Chance of a lost byte, per byte and direction")
        ->check(CLI::Range(0.0, 1.0));
    app.add_option("--adapter-max-baud", options.adapter_max_baud,
                   "The fastest rate the serial adapter carries: with the host's port set above "
                   "RATE, every byte either way arrives garbled (an adapter, cable or level "
                   "shifter that cannot follow)")
        ->type_name("RATE")
        ->check(CLI::PositiveNumber);
    app.add_option("--drop-after", options.cut_after,
                   "The line goes dead (every byte either way lost) once the host has sent BYTES "
                   "since it opened the port, until it closes it; repeated, the next value "
                   "applies to the openings after that (a lost cable, deterministically)")
        ->type_name("BYTES");
    app.add_option("--lose-write-byte", chip.lose_write_bytes,
                   "Lose the Nth byte of binary write data on its way in, counted from 1 over "
                   "the run (repeatable)")
        ->type_name("N");
    app.add_option("--garble-write-byte", chip.garble_write_bytes,
                   "Garble the Nth byte of binary write data on its way in (repeatable)")
        ->type_name("N");
    app.add_option("--garble-read-byte", chip.garble_read_bytes,
                   "Garble the Nth byte of binary read data on its way out (repeatable)")
        ->type_name("N");
    app.add_option("--garble-sent-byte", chip.garble_sent_bytes,
                   "Garble the Nth byte the target sends, counted from 1 over the run "
                   "(repeatable)")
        ->type_name("N");
    app.add_option("--garble-received-byte", chip.garble_received_bytes,
                   "Garble the Nth byte the host sends, of any kind, counted from 1 over the run "
                   "(repeatable)")
        ->type_name("N");
    app.add_option("--garble-block-answer", chip.garble_block_answers,
                   "Garble the Nth \"OK\" or \"RESEND\" a UUencoded write's checksum gets, "
                   "counted from 1 over the run (repeatable)")
        ->type_name("N");
    app.add_option("--lose-echo-cr", chip.lose_echo_crs,
                   "Lose the echo of the CR ending the Nth line (data or checksum) of UUencoded "
                   "write data, counted from 1 over the run; the target takes the line "
                   "(repeatable)")
        ->type_name("N");
    app.add_option("--garble-reads-from", chip.garble_reads_from,
                   "Every block of UUencoded read data that starts at or above ADDRESS goes out "
                   "with a wrong checksum, however often it is asked for")
        ->type_name("ADDRESS");
    app.add_option("--resend", chip.resend, "Answer the first N write checksums with RESEND")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--refuse-baud", chip.refuse_baud,
                   "B answers 17 (INVALID_BAUD_RATE) for this rate too (repeatable)")
        ->type_name("RATE");
    app.add_option("--flow-control", chip.flow_control,
                   "UUencoded parts: share of received data lines after which the target sends "
                   "XOFF, stays busy and sends XON; bytes sent meanwhile are lost")
        ->type_name("SHARE")
        ->check(CLI::Range(0.0, 1.0));
    app.add_flag("--no-lf", chip.no_lf, "Reply lines end with CR only");
    app.add_flag("--silent", chip.silent, "Never answer");
    app.add_flag("--synced", chip.synced, "Start in command mode");
    app.add_option("--isp-map", chip.isp_map,
                   "The memory-mapping register's value while the bootloader runs (LPC8xx, "
                   "LPC11xx, LPC13xx: 0 boot ROM, 1 RAM, 2 flash; LPC17xx: 0 boot ROM, 1 "
                   "flash); default: the family's")
        ->type_name("VALUE")
        ->check(CLI::Range(0, 3));
    app.add_flag("--mute-ram-code", chip.mute_ram_code,
                 "Code started by G in RAM runs, but nothing it transmits reaches the host");
    app.add_option("--mute-after-frames", chip.mute_after_frames,
                   "Nothing code started by G sends after its Nth frame of the RAM loader's "
                   "protocol (counted over the run) reaches the host; the code runs on")
        ->type_name("N");
    app.add_option("--kill-after-frames", chip.kill_after_frames,
                   "Code started by G stops after sending its Nth frame of the RAM loader's "
                   "protocol (counted over the run); the part is silent until a reset")
        ->type_name("N");
    app.add_option("--after-return", chip.after_return,
                   "What the bootloader does when code started by G returns: resume (its "
                   "command handler answers, the default), autobaud (it waits for \"?\" again) "
                   "or silent (nothing answers until a reset)")
        ->type_name("MODE")
        ->transform(CLI::CheckedTransformer(
            std::map<std::string, chip_options::after_return_kind>{
                {"resume", chip_options::after_return_kind::resume},
                {"autobaud", chip_options::after_return_kind::autobaud},
                {"silent", chip_options::after_return_kind::silent}},
            CLI::ignore_case));
    app.add_flag("--external-bl", chip.external_bl,
                 "Answer the synchronisation character like an external flash loader");
    app.add_option("--crp", chip.crp_level, "Start with that code read protection level")
        ->check(CLI::Range(1, 3));
    app.add_option("--app-baud", chip.app_baud, "Baud rate of the built-in user application")
        ->check(CLI::PositiveNumber);
    app.add_option("--app-command", app_command,
                   "Text that makes the application re-enter the bootloader (\\r, \\n, \\xHH)");
    std::string serial_number;
    app.add_option("--serial-number", serial_number,
                   "The serial number the target gives (N and the unique-ID memory): four "
                   "decimal 32-bit words separated by spaces, as N answers them (default: one "
                   "fixed for the part)")
        ->type_name("\"A B C D\"");
    app.add_flag("--list-parts", options.list_parts, "Print the simulated parts and stop");
    add_probe_options(app, options.probe);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    chip.app_command = unescape(app_command);
    if (!serial_number.empty() && !parse_serial_number(serial_number, chip.serial_number)) {
        std::cerr << "korrin-sim: --serial-number \"" << serial_number
                  << "\" is not four decimal 32-bit words separated by spaces\n";
        return 2;
    }
    chip.seed = options.seed;
    if (options.list_parts) {
        // One name a line, for scripts.
        std::string names(part_names());
        std::replace(names.begin(), names.end(), ' ', '\n');
        if (!names.empty() && names.back() != '\n')
            names += '\n';
        std::fputs(names.c_str(), stdout);
        return 0;
    }
    if (chip.part.empty()) {
        std::cerr << "korrin-sim: --part is required (see --list-parts)\n";
        return 2;
    }
    return -1;
}

} // namespace sim
