// korrin devices [PATTERN]: the catalogue as a table, or as JSON.
#include <memory>

#include "commands.h"
#include "device_list.h"
#include "output.h"

namespace korrin_cli {

namespace {

std::string size_column(uint32_t bytes) {
    if (bytes == 0)
        return "-";
    if (bytes % 1024 == 0)
        return std::to_string(bytes / 1024) + " KB";
    return std::to_string(bytes) + " B";
}

int list_devices(const std::string& pattern) {
    std::vector<std::string> rows;
    for (const device_entry& d : device_list()) {
        if (!name_matches(d.name, pattern))
            continue;
        json_object row;
        row.add("name", d.name)
            .add("id", d.device_id)
            .add("flash", d.flash_bytes)
            .add("ram", d.ram_bytes)
            .add("ram_start", d.ram_start)
            .add("banks", d.banks)
            .add("pages", d.pages)
            .add("page_size", d.page_size)
            .add("eeprom", d.has_eeprom != 0)
            .add("faim", d.has_faim != 0);
        if (rows.empty())
            say("%-18s %6s %9s %9s %5s %6s %s", "name", "id", "flash", "RAM", "banks", "pages",
                "EEPROM/FAIM");
        rows.push_back(row.text());
        const char* extra =
            d.has_eeprom ? (d.has_faim ? "EEPROM FAIM" : "EEPROM") : (d.has_faim ? "FAIM" : "-");
        say("%-18s %6u %9s %9s %5d %6s %s", d.name, d.device_id, size_column(d.flash_bytes).c_str(),
            size_column(d.ram_bytes).c_str(), d.banks,
            d.pages ? std::to_string(d.pages).c_str() : "-", extra);
    }
    json_result().add_array("devices", rows);
    if (rows.empty())
        throw failure(exit_failed, "no device matches \"" + pattern + "\"");
    return exit_ok;
}

} // namespace

void register_devices_command(CLI::App& app, shared_options&, command_action& action) {
    auto pattern = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand("devices", "List the parts the library can program");
    command->add_option("pattern", *pattern, "Show only names containing this (any case)")
        ->type_name("PATTERN");
    command->callback(
        [&action, pattern] { action = [pattern] { return list_devices(*pattern); }; });
}

} // namespace korrin_cli
