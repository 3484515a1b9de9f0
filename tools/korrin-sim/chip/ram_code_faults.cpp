// Placed faults of code started by "G", for a host's recovery: a loader whose answers stop
// reaching the host after its Nth frame, one that stops running there, and a bootloader that
// does not take up its command handler again when the code returns. The manuals do not promise
// that return: "It may not be possible to return to the ISP command handler once this command
// is successfully executed" (UM10237, the "G" command).
#include "chip_state.h"

namespace sim {
namespace {

// The RAM loader's frame: sync 0x5A 0xA5, sequence, command, payload length (two bytes,
// little-endian), header check, payload, CRC-32 (four bytes).
constexpr uint8_t sync_a = 0x5A, sync_b = 0xA5;
constexpr uint32_t header_bytes = 7, crc_bytes = 4;

// True once byte ends a whole frame.
bool frame_ends(ram_code_frames& f, uint8_t byte) {
    if (f.have < header_bytes) {
        const bool fits = f.have == 0 ? byte == sync_a : f.have == 1 ? byte == sync_b : true;
        if (!fits) {
            f.have = byte == sync_a ? 1 : 0;
            return false;
        }
        f.header[f.have++] = byte;
        if (f.have == header_bytes)
            f.length = f.header[4] | uint32_t{f.header[5]} << 8;
        return false;
    }
    if (++f.have < header_bytes + f.length + crc_bytes)
        return false;
    f.have = 0;
    return true;
}

} // namespace

bool ram_code_byte_reaches_host(chip& c, uint8_t byte) {
    ram_code_frames& f = c.frames;
    if (c.options.mute_ram_code || f.muted)
        return false;
    if (c.options.mute_after_frames == 0 && c.options.kill_after_frames == 0)
        return true;
    if (frame_ends(f, byte)) {
        ++f.sent;
        const bool mute = f.sent == c.options.mute_after_frames;
        const bool kill = f.sent == c.options.kill_after_frames;
        if (mute || kill) {
            f.muted = true;
            f.killed = kill;
            emit(c, "ram_code_fault",
                 {text_field("fault", kill ? "killed" : "muted"), number_field("frames", f.sent)});
        }
    }
    return true;
}

void bootloader_after_return(chip& c) {
    switch (c.options.after_return) {
    case chip_options::after_return_kind::resume:
        set_mode(c, mode::command, "returned");
        return;
    case chip_options::after_return_kind::autobaud:
        c.uart.rx.clear();
        c.unlocked = false;
        set_echo(c, true);
        set_baud(c, 0);
        set_mode(c, mode::autobaud, "returned");
        return;
    case chip_options::after_return_kind::silent:
        c.uart.rx.clear();
        set_mode(c, mode::hung, "returned");
        return;
    }
}

} // namespace sim
