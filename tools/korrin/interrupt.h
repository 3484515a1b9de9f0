// Ctrl-C: the first one asks the running operation to stop at its next progress report (the
// progress callback then returns 0 and the library cancels cleanly); a second one ends the
// program at once.
#pragma once

#include <cstdint>

namespace korrin_cli {

void install_interrupt_handler();
bool interrupted();

// Throws the cancel failure when Ctrl-C was pressed; called between the steps of a command.
void stop_if_interrupted();

} // namespace korrin_cli
