// korrin crc [SECTOR|all]: the bootloader's CRC-32 of one sector or of the whole bank.
#include <memory>

#include "commands.h"
#include "numbers.h"
#include "output.h"
#include "session.h"

namespace korrin_cli {

namespace {

constexpr uint32_t whole_bank = 0xFFFFFFFD; // -3

int run_crc(const shared_options& options, const std::string& which) {
    session target(options, single_port(options, "crc"));
    const bool all = which.empty() || which == "all";
    uint32_t start = target.flash_bank().start;
    uint32_t end = target.flash_bank().end;
    uint32_t block = whole_bank;
    if (!all) {
        block = parse_number(which, "sector");
        const std::vector<sector> sectors = sectors_of(target.device(), target.bank());
        if (block >= sectors.size())
            usage_error("sector " + which + " is beyond " + target.device().name +
                        (sectors.empty()
                             ? ", which has no flash"
                             : "'s last sector, " + std::to_string(sectors.size() - 1)));
        start = sectors[block].start;
        end = sectors[block].end;
    }
    const kr_status_record& record = check(kr_read_crc(block));
    const uint32_t crc = result_word(record, 0);
    say("CRC-32 of %s (%s-%s): %s", all ? "the bank" : ("sector " + which).c_str(),
        hex32(start).c_str(), hex32(end).c_str(), hex32(crc).c_str());
    json_result().add("crc", crc).add("crc_hex", hex32(crc)).add("start", start).add("end", end);
    if (!all)
        json_result().add("sector", block);
    return exit_ok;
}

} // namespace

void register_crc_command(CLI::App& app, shared_options& options, command_action& action) {
    auto which = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand(
        "crc", "Have the bootloader compute the CRC-32 of a sector or the bank (parts with the "
               "CRC command)");
    command->add_option("sector", *which, "Sector number, or all (default: the whole bank)")
        ->type_name("N|all");
    command->callback([&options, &action, which] {
        action = [&options, which] { return run_crc(options, *which); };
    });
}

} // namespace korrin_cli
