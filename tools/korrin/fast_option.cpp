// --fast: switching the library's fast path on and saying which way it went.
#include "fast_option.h"

#include <cstring>
#include <string>

#include "KorrinFast.h"
#include "failure.h"
#include "numbers.h"
#include "output.h"

namespace korrin_cli {

void add_fast_options(CLI::App* command, fast_choice& choice) {
    CLI::Option* fast = command->add_flag(
        "--fast", choice.on,
        "Work through a RAM loader at a higher baud rate (opt-in: proven on the simulator only)");
    command
        ->add_option("--fast-max-baud", choice.max_baud,
                     "With --fast, the highest rate the loader may switch to (default 921600)")
        ->type_name("BAUD")
        ->check(positive_whole_number())
        ->needs(fast);
}

fast_scope::fast_scope(const fast_choice& choice) : on_(choice.on) {
    if (!on_)
        return;
    kr_fast_configure(1, choice.max_baud);
    // One start of the loader for the command: its writes and the check after them, or its
    // ranges, go through the same run of it.
    kr_fast_hold(1);
}

void fast_scope::report() {
    if (!on_ || reported_)
        return;
    reported_ = true;
    const kr_status_record* record = kr_fast_report();
    const std::string text(record->message, strnlen(record->message, sizeof record->message));
    json_object fast;
    if (record->status == 1) {
        const uint32_t baud = static_cast<uint32_t>(record->result_data[0]) << 24 |
                              record->result_data[1] << 16 | record->result_data[2] << 8 |
                              record->result_data[3];
        note("Fast path: %s", text.c_str());
        fast.add("path", "loader").add("baud", baud);
    } else if (record->status == 2) {
        note("--fast: %s; the bootloader's path was used instead", text.c_str());
        fast.add("path", "bootloader").add("reason", text);
    } else {
        return;
    }
    json_result().add("fast", fast);
}

void fast_scope::end_loader() {
    if (on_)
        check(kr_fast_hold(0));
}

fast_scope::~fast_scope() {
    report();
    // Ends a loader still held, so that the part is left in its bootloader.
    if (on_) {
        kr_fast_hold(0);
        kr_fast_configure(0, 0);
    }
}

} // namespace korrin_cli
