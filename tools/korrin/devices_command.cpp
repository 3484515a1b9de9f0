// korrin devices [PATTERN]: the catalogue as a table, or as JSON.
#include <cstdio>
#include <memory>

#include "commands.h"
#include "device_list.h"

namespace korrin_cli {

namespace {

std::string size_text(uint32_t bytes) {
    if (bytes == 0)
        return "-";
    if (bytes % 1024 == 0)
        return std::to_string(bytes / 1024) + " KB";
    return std::to_string(bytes) + " B";
}

int list_devices(const std::string& pattern, bool json) {
    int shown = 0;
    if (json)
        std::printf("{\"devices\":[");
    else
        std::printf("%-18s %6s %9s %9s %5s %6s %s\n", "name", "id", "flash", "RAM", "banks",
                    "pages", "EEPROM/FAIM");
    for (const device_entry& d : device_list()) {
        if (!name_matches(d.name, pattern))
            continue;
        if (json) {
            std::printf("%s{\"name\":\"%s\",\"id\":%u,\"flash\":%u,\"ram\":%u,\"ram_start\":%u,"
                        "\"banks\":%d,\"pages\":%u,\"page_size\":%u,\"eeprom\":%s,\"faim\":%s}",
                        shown ? "," : "", d.name, d.device_id, d.flash_bytes, d.ram_bytes,
                        d.ram_start, d.banks, d.pages, d.page_size, d.has_eeprom ? "true" : "false",
                        d.has_faim ? "true" : "false");
        } else {
            const char* extra = d.has_eeprom ? (d.has_faim ? "EEPROM FAIM" : "EEPROM")
                                             : (d.has_faim ? "FAIM" : "-");
            std::printf("%-18s %6u %9s %9s %5d %6s %s\n", d.name, d.device_id,
                        size_text(d.flash_bytes).c_str(), size_text(d.ram_bytes).c_str(), d.banks,
                        d.pages ? std::to_string(d.pages).c_str() : "-", extra);
        }
        ++shown;
    }
    if (json)
        std::printf("]}\n");
    if (shown == 0) {
        std::fprintf(stderr, "korrin: no device matches \"%s\"\n", pattern.c_str());
        return exit_failed;
    }
    return exit_ok;
}

} // namespace

void register_devices_command(CLI::App& app, shared_options& options, command_action& action) {
    auto pattern = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand("devices", "List the parts the library can program");
    command->add_option("pattern", *pattern, "Show only names containing this (any case)");
    command->callback([&options, &action, pattern] {
        action = [&options, pattern] { return list_devices(*pattern, options.json); };
    });
}

} // namespace korrin_cli
