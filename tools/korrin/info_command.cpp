// korrin info: who the target is: part, identification number, boot code version, serial
// number and code read protection.
#include <algorithm>
#include <cstring>

#include "commands.h"
#include "numbers.h"
#include "output.h"
#include "session.h"
#include "target_readings.h"
#include "target_report.h"

namespace korrin_cli {

namespace {

const char* crp_text(int level) {
    switch (level) {
    case 0:
        return "none";
    case 1:
        return "level 1";
    default:
        return "level 2 or 3";
    }
}

int show_info(const shared_options& options) {
    session target(options, single_port(options, "info"));
    const device_entry& device = target.device();
    const uint32_t part_id = target.has_part_id() ? target.part_id() : target.read_part_id();

    const target_reading boot_reading = read_boot_code(options, target);
    if (boot_reading.refused())
        throw failure(exit_failed, boot_reading.refusal);
    const std::string boot = boot_reading.text;
    // The serial number and the protection level are extras: a part that refuses them still
    // shows the rest, and says which it refused.
    const target_reading serial = read_serial_number(options, target);
    const protection_reading crp = read_protection(options, target);
    const std::vector<sector> sectors = sectors_of(device, target.bank());
    const part_match match = parts_with_id(part_id);
    if (!target.detected() && !match.candidates.empty() &&
        std::find(match.candidates.begin(), match.candidates.end(), &device) ==
            match.candidates.end())
        note("warning: part identification %s is %s's, not %s's", hex32(part_id).c_str(),
             match.candidates.front()->name, device.name);

    say("Port:       %s%s", target.port().c_str(),
        target.baud() ? (" at " + std::to_string(target.baud()) + " baud").c_str() : "");
    say("Device:     %s (%s)", device.name,
        target.detected() ? ("identified from its part ID, " + target.part_id_source()).c_str()
                          : "named with --device");
    say("Part ID:    %s (%u)", hex32(part_id).c_str(), part_id);
    say("Boot code:  %s", boot.c_str());
    say("Serial:     %s",
        serial.refused() ? ("unavailable: " + serial.refusal).c_str() : serial.text.c_str());
    say("CRP:        %s",
        crp.refusal.empty() ? crp_text(crp.level) : ("unknown: " + crp.refusal).c_str());
    const bank_entry& bank = target.flash_bank();
    const bool boot_area_in_flash = boot_code_in_bank(device, bank);
    if (device.flash_bytes) {
        // The selected bank's own size: the sectors listed are that bank's.
        const uint64_t bank_bytes =
            sectors.empty() ? 0 : uint64_t{sectors.back().end} - sectors.front().start + 1;
        const std::string of_all = ", bank " + std::to_string(target.bank()) + " of " +
                                   std::to_string(device.banks) + " (" +
                                   size_text(device.flash_bytes) + " in all)";
        say("Flash:      %s in %zu sectors from %s%s%s", size_text(bank_bytes).c_str(),
            sectors.size(), hex32(bank.start).c_str(), device.banks > 1 ? of_all.c_str() : "",
            boot_area_in_flash
                ? ("; the boot code keeps " + hex32(device.bootrom_address) + " and above").c_str()
                : "");
    } else
        say("Flash:      none");
    say("RAM:        %s at %s", size_text(device.ram_bytes).c_str(),
        hex32(device.ram_start).c_str());

    // The part identification is read by now, so the board's fields include it.
    report_board(target);
    json_object& out = json_result();
    out.add("boot_code", boot);
    if (serial.refused())
        out.add("serial_unavailable", serial.refusal);
    else
        out.add("serial", serial.text);
    if (crp.refusal.empty())
        out.add("crp_level", crp.level);
    else
        out.add("crp_unknown", crp.refusal);
    if (boot_area_in_flash)
        out.add("boot_code_area", device.bootrom_address);
    out.add("flash", device.flash_bytes)
        .add("sectors", static_cast<uint32_t>(sectors.size()))
        .add("ram", device.ram_bytes)
        .add("ram_start", device.ram_start);
    return exit_ok;
}

} // namespace

void register_info_command(CLI::App& app, shared_options& options, command_action& action) {
    CLI::App* command = app.add_subcommand(
        "info", "Show the part, its identification number, boot code version, serial number "
                "and code read protection");
    command->callback([&options, &action] { action = [&options] { return show_info(options); }; });
}

} // namespace korrin_cli
