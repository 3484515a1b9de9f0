#include "board_runs.h"

#include <chrono>

#include "failure.h"
#include "interrupt.h"
#include "output.h"

namespace korrin_cli {

// One board after another: without fork a board cannot have a library instance of its own
// while the others run. Ctrl-C cancels the board that runs and leaves the rest undone.
std::vector<board_result> run_boards(const std::vector<std::string>& ports,
                                     const board_function& board,
                                     const std::function<void(const board_progress&)>&,
                                     const std::function<void(const board_result&)>& finished) {
    note("Programming %zu boards, one after another", ports.size());
    std::vector<board_result> results;
    for (const std::string& port : ports) {
        board_result run{port, 0, exit_ok, "", ""};
        const auto start = std::chrono::steady_clock::now();
        // The board's JSON fields are its own, not the run's.
        const json_object before = json_result();
        if (interrupted()) {
            run.exit_code = exit_cancelled;
            run.error = "The operation was cancelled.";
        } else {
            try {
                set_board_of_several(true);
                board(port);
            } catch (const failure& error) {
                run.exit_code = error.exit_code;
                run.error = error.what();
            } catch (const std::exception& error) {
                run.exit_code = exit_failed;
                run.error = error.what();
            }
        }
        set_board_of_several(false);
        for (char& c : run.error) {
            if (c == '\n')
                c = ' ';
        }
        run.fields = json_result().record();
        json_result() = before;
        run.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        finished(run);
        results.push_back(run);
    }
    return results;
}

} // namespace korrin_cli
