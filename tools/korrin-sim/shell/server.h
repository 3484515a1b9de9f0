// Serving one simulated chip on a pseudo-terminal until SIGINT or SIGTERM.
#pragma once

#include "shell/options.h"

namespace sim {

// Returns the process's exit code.
int serve(const shell_options& options);

} // namespace sim
