// korrin reset [--address A] [--vector-table]: leave the bootloader and start code.
#include <memory>

#include "commands.h"
#include "numbers.h"
#include "output.h"
#include "session.h"

namespace korrin_cli {

namespace {

int run_reset(const shared_options& options, const std::string& address_text, bool vectors) {
    const uint32_t given = address_text.empty() ? 0 : parse_number(address_text, "address");
    session target(options, single_port(options, "reset"));
    const uint32_t address = address_text.empty() ? target.flash_bank().start : given;
    // Thumb mode always: Cortex-M has no other; bit 1 starts through the vector table.
    const uint32_t flags = 1u | (vectors ? 2u : 0u);
    check(kr_reset(1, address, flags));
    target.disconnect();
    note("Started %s %s", vectors ? "through the vector table at" : "code at",
         hex32(address).c_str());
    json_result().add("address", address).add("vector_table", vectors);
    return exit_ok;
}

} // namespace

void register_reset_command(CLI::App& app, shared_options& options, command_action& action) {
    auto address = std::make_shared<std::string>();
    auto vectors = std::make_shared<bool>(false);
    CLI::App* command = app.add_subcommand(
        "reset", "Leave the bootloader and start code (default: at the flash bank's start)");
    command->add_option("--address", *address, "Where to start, or the vector table's address")
        ->type_name("ADDR");
    command->add_flag("--vector-table", *vectors,
                      "Load the stack pointer and entry from the vector table at the address, "
                      "as a hardware reset does (on parts that show the boot ROM at address 0 "
                      "in ISP mode, such as LPC17xx, that table is the boot ROM's)");
    command->callback([&options, &action, address, vectors] {
        action = [&options, address, vectors] { return run_reset(options, *address, *vectors); };
    });
}

} // namespace korrin_cli
