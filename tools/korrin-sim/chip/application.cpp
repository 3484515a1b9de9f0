// The built-in user application: a stand-in for the user's program that prints a banner,
// echoes what it receives, and re-enters the bootloader on its command string.
#include "chip_state.h"

namespace sim {

void start_application(chip& c, uint32_t pc, uint32_t sp) {
    emit(c, "app_start", {number_field("pc", pc), number_field("sp", sp)});
    c.line.clear();
    c.line_pending = false;
    c.app_tail.clear();
    set_mode(c, mode::application);
    set_baud(c, c.options.app_baud);
    send(c, "korrin-sim application on " + std::string(c.p->name) + "\r\n");
}

void application_receive(chip& c, uint8_t byte) {
    send(c, std::string_view(reinterpret_cast<const char*>(&byte), 1));
    const std::string& command = c.options.app_command;
    if (command.empty())
        return;
    c.app_tail += static_cast<char>(byte);
    if (c.app_tail.size() > command.size())
        c.app_tail.erase(0, c.app_tail.size() - command.size());
    if (c.app_tail != command)
        return;
    c.app_tail.clear();
    send(c, ".");
    // Under CRP3 the boot code refuses ISP, so the application goes on.
    if (c.crp != crp_level::crp3)
        enter_bootloader(c, "app_command");
}

} // namespace sim
