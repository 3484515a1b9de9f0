#include "interrupt.h"

#include <csignal>

#include "failure.h"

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
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART; // blocking reads go on; the next progress report stops
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool interrupted() {
    return interrupt_count > 0;
}

void stop_if_interrupted() {
    if (interrupted())
        throw failure(exit_cancelled, "The operation was cancelled.", -20);
}

} // namespace korrin_cli
