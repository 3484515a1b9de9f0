// Production lines: one child process per port, each running the same command on its own
// board, and a summary table (port, part, serial number, result, time) when all are done.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace korrin_cli {

// Runs board(port) in a child process for every port; returns the exit code of the whole run:
// 0 when every board succeeded.
int run_on_every_port(const std::vector<std::string>& ports,
                      const std::function<void(const std::string& port)>& board);

} // namespace korrin_cli
