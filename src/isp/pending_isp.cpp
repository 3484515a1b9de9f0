// Placeholders for the command layer, memory transfer and sector commands while they are being
// written: weak, so the real definitions replace them, and failing, so nothing pretends to talk
// to a target. Removed once the real ones are in the tree.
#include <cstdarg>

#include "isp/command.h"
#include "isp/memory_transfer.h"
#include "isp/sector_commands.h"

namespace korrin {

__attribute__((weak)) int send_command(char*, const char*, ...) { return 0; }
__attribute__((weak)) int send_line(char*, const char*) { return 0; }
__attribute__((weak)) int read_reply_line(char*) { return 0; }
__attribute__((weak)) int lookup_reply(const char*) { return 0; }
__attribute__((weak)) void reset_parser() {}
__attribute__((weak)) int write_memory(uint32_t, const uint8_t*, uint32_t, int) { return -2; }
__attribute__((weak)) int read_memory(uint32_t, uint32_t, uint8_t*) { return -2; }
__attribute__((weak)) int unlock() { return -2; }
__attribute__((weak)) int blank_check_sector(unsigned, int, uint8_t*) { return -2; }

} // namespace korrin
