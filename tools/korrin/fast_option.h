// --fast on program, verify and read: the library's fast path (KorrinFast.h), switched on for
// the command's operations and reported once they ran.
#pragma once

#include <CLI/CLI.hpp>

namespace korrin_cli {

struct fast_choice {
    bool on = false;
    int max_baud = 921600;
};

// Adds --fast and --fast-max-baud to command.
void add_fast_options(CLI::App* command, fast_choice& choice);

// While alive, the library takes the fast path where it can (when choice.on). report() tells
// which way the operations went, once per scope; the destructor reports if nobody did. The
// loader is held from one operation to the next (kr_fast_hold): end_loader() ends it when the
// command's work is done, a failure thrown when the bootloader does not come back; the
// destructor ends it regardless.
class fast_scope {
public:
    explicit fast_scope(const fast_choice& choice);
    ~fast_scope();
    fast_scope(const fast_scope&) = delete;
    fast_scope& operator=(const fast_scope&) = delete;
    void report();
    void end_loader();

private:
    bool on_;
    bool reported_ = false;
};

} // namespace korrin_cli
