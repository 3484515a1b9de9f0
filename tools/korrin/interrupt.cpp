#include "interrupt.h"

#include <csignal>

#include "failure.h"
#include "system.h"

namespace korrin_cli {

namespace {

volatile std::sig_atomic_t interrupt_count = 0;

void on_interrupt(int signal_number) {
    const std::sig_atomic_t before = interrupt_count;
    interrupt_count = before + 1;
    if (before > 0) {
        std::signal(signal_number, SIG_DFL);
        std::raise(signal_number);
    }
}

} // namespace

void install_interrupt_handler() {
    install_signal_handlers(on_interrupt); // the next progress report stops
}

bool interrupted() {
    return interrupt_count > 0;
}

void stop_if_interrupted() {
    if (interrupted())
        throw failure(exit_cancelled, "The operation was cancelled.", -20);
}

} // namespace korrin_cli
