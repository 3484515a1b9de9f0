// Running one board's command on each port of a production line. Where the system can fork
// (board_runs_posix.cpp) every board runs in a child process of its own, all at once; on Windows
// (board_runs_win32.cpp) the boards run one after another in this process, which holds the one
// instance of the library.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace korrin_cli {

struct board_result {
    std::string port;
    double seconds = 0;
    int exit_code = -1;
    std::string error;  // one line
    std::string fields; // the board's own JSON fields, as json_object::record() gives them
};

// How far one board's current step is, as its progress display would show it.
struct board_progress {
    size_t board; // index into the ports
    std::string label;
    std::string unit; // "bytes", or what is counted
    uint64_t done;
    uint64_t total; // 0: not known
};

using board_function = std::function<void(const std::string& port)>;

// Runs board(port) for every port, calls progress as the boards' steps go on (where the boards
// run at once; one after another each draws its own) and finished with each result as it
// comes; returns the results in the order of ports. The board's failures arrive as its exit
// code and error.
std::vector<board_result> run_boards(const std::vector<std::string>& ports,
                                     const board_function& board,
                                     const std::function<void(const board_progress&)>& progress,
                                     const std::function<void(const board_result&)>& finished);

// In a board's own child process (where the system can fork): runs board with its progress and
// at the end its result written to fd as run_boards reads them, then ends the process with the
// board's exit code.
[[noreturn]] void run_board_child(int fd, const std::function<void()>& board);

} // namespace korrin_cli
