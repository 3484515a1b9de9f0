// What the fast path keeps between exported calls: the host's choice and the way the last call
// that could take it went.
#pragma once

#include <array>
#include <cstdint>

namespace korrin {
struct session;
}

namespace korrin::fast {

class loader_session;

enum class path_taken { not_asked, loader, rom };

constexpr uint32_t default_max_baud = 921600;

struct fast_state {
    bool enabled = false;
    uint32_t max_baud = default_max_baud;
    path_taken taken = path_taken::not_asked;
    uint32_t taken_rate = 0; // of the last loader that ran
    // The slowest rate that did not carry on this line since the host chose the fast path (0:
    // none): later loader sessions, one per operation, ask only for rates below it.
    uint32_t failed_rate = 0;
    // A loader stopped answering in the middle of its work on this line: later operations take
    // the bootloader's path, which redoes what the loader left undone.
    bool loader_lost = false;
    // The host asked that the loader keep running from one fast call to the next (kr_fast_hold).
    bool hold = false;
    // The loader kept running between calls, or null; owned here, ended by end_held_loader.
    loader_session* held = nullptr;
    std::array<char, 160> taken_text{};     // why the path went as it did, for kr_fast_report
    std::array<char, 200> failure_detail{}; // of the last loader session that failed
};

// Ends a loader kept running between calls and brings the bootloader back; nothing when none
// runs. Every way to the bootloader (a command line, "?", a raw or closed line) calls it first,
// so that a held loader never hears what was meant for the bootloader.
// False when the bootloader does not answer after the loader's end.
bool end_held_loader(session& s);

} // namespace korrin::fast
