#include "production.h"

#include <algorithm>
#include <cstdio>

#include "board_runs.h"
#include "failure.h"
#include "output.h"

namespace korrin_cli {

namespace {

const char* result_word(int code) {
    switch (code) {
    case exit_ok:
        return "ok";
    case exit_cancelled:
        return "cancelled";
    case exit_mismatch:
        return "mismatch";
    default:
        return "failed";
    }
}

} // namespace

int run_on_every_port(const std::vector<std::string>& ports,
                      const std::function<void(const std::string& port)>& board) {
    std::vector<board_result> runs;
    {
        board_display display(ports);
        runs = run_boards(
            ports, board,
            [&display](const board_progress& p) {
                display.progress(p.board, p.label, p.unit, p.done, p.total);
            },
            [&display](const board_result& run) {
                char took[32];
                std::snprintf(took, sizeof took, " (%.1f s)", run.seconds);
                display.finished(run.port, result_word(run.exit_code) + std::string(took) +
                                               (run.error.empty() ? "" : ": " + run.error));
            });
    }
    // Each board's own fields: the part and serial number it was found to be, as far as it got.
    std::vector<json_object> fields;
    int widths[3] = {4, 4, 6}; // port, part, serial
    for (const board_result& run : runs) {
        fields.push_back(json_object::from_record(run.fields));
        const std::string shown[3] = {run.port, fields.back().text_of("device"),
                                      fields.back().text_of("serial")};
        for (int i = 0; i < 3; ++i)
            widths[i] = std::max(widths[i], static_cast<int>(shown[i].size()));
    }
    say("%-*s  %-*s  %-*s  %-9s  %8s  %s", widths[0], "port", widths[1], "part", widths[2],
        "serial", "result", "time", "");
    std::vector<std::string> encoded;
    int failed = 0;
    bool all_cancelled = true;
    for (size_t i = 0; i < runs.size(); ++i) {
        const board_result& run = runs[i];
        const std::string part = fields[i].text_of("device");
        const std::string serial = fields[i].text_of("serial");
        say("%-*s  %-*s  %-*s  %-9s  %6.1f s  %s", widths[0], run.port.c_str(), widths[1],
            part.empty() ? "-" : part.c_str(), widths[2], serial.empty() ? "-" : serial.c_str(),
            result_word(run.exit_code), run.seconds, run.error.c_str());
        json_object board;
        board.add("port", run.port)
            .add("ok", run.exit_code == exit_ok)
            .add("exit_code", run.exit_code)
            .add("seconds", run.seconds);
        if (!run.error.empty())
            board.add("error", run.error);
        board.merge(fields[i]);
        encoded.push_back(board.text());
        failed += run.exit_code != exit_ok;
        all_cancelled = all_cancelled && run.exit_code == exit_cancelled;
    }
    json_result().add_array("boards", encoded);
    if (failed == 0)
        return exit_ok;
    const std::string summary =
        std::to_string(failed) + " of " + std::to_string(runs.size()) + " boards failed";
    throw failure(all_cancelled ? exit_cancelled : exit_failed, summary);
}

} // namespace korrin_cli
