// What the user sees. Results go to standard output (as one JSON object with --json); status
// lines and progress go to standard error, which --quiet silences. On a terminal progress is a
// bar with percentage, bytes and rate; otherwise it is a plain line every tenth of the way.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "KorrinARMCortex.h"
#include "json.h"

// MinGW-w64 builds the tool with its own C99 formatting functions, which the format checker
// knows as gnu_printf; its printf would be the Windows C runtime's, without %zu.
#if defined(__MINGW32__)
#define KORRIN_CLI_PRINTF __attribute__((format(gnu_printf, 1, 2)))
#else
#define KORRIN_CLI_PRINTF __attribute__((format(printf, 1, 2)))
#endif

namespace korrin_cli {

void set_output_mode(bool quiet, bool json);
bool quiet_mode();
bool json_mode();
// One board of several: its part and serial number go to the summary table, --json or not.
void set_board_of_several(bool board);
bool board_of_several();

// The one JSON object of the run; commands add their results to it.
json_object& json_result();

// The version of the JSON objects' layout, their "schema" field. It grows when a field changes
// its meaning or goes away; new fields leave it as it is. The manual lists the fields.
constexpr int json_schema_version = 1;

// The object printed at the end of a run with --json: schema, command, ok, exit_code, on failure
// error and (when the library reported it) status, then the command's own fields.
std::string json_report(const std::string& command, int exit_code, const std::string& error,
                        int status);

// A result line for people: standard output, left out with --json.
void say(const char* format, ...) KORRIN_CLI_PRINTF;
// A status line: standard error, left out with --quiet.
void note(const char* format, ...) KORRIN_CLI_PRINTF;

// A status line "WARNING: text", which --json also lists in the result's "warnings".
void warn(const std::string& text);

std::string size_text(uint64_t bytes);

class progress_display {
public:
    // total 0: not known in advance. unit "bytes" shows sizes and a rate; another unit
    // ("sectors") shows counts.
    progress_display(std::string label, uint64_t total, std::string unit = "bytes");
    ~progress_display();
    progress_display(const progress_display&) = delete;
    progress_display& operator=(const progress_display&) = delete;

    void set_total(uint64_t total) { total_ = total; }
    void update(uint64_t done);
    // Ends the line: done becomes total on success.
    void finish(bool ok);

private:
    void draw(bool final);

    std::string label_;
    uint64_t total_;
    std::string unit_;
    uint64_t done_ = 0;
    bool shown_ = false;
    bool finished_ = false;
    bool failed_ = false;
    bool terminal_;
    int last_tenth_ = -1; // drawn; with a sink, the last percent sent
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_draw_;
};

// A production line's child hands its progress to the parent instead of drawing it.
using progress_sink = std::function<void(const std::string& label, const std::string& unit,
                                         uint64_t done, uint64_t total)>;
void set_progress_sink(progress_sink sink);

// The progress of several boards at once: on a terminal one line per board, redrawn in place;
// otherwise a plain line for every tenth of a board's step and one when the board is done.
class board_display {
public:
    explicit board_display(const std::vector<std::string>& ports);
    ~board_display();
    board_display(const board_display&) = delete;
    board_display& operator=(const board_display&) = delete;

    void progress(size_t board, const std::string& label, const std::string& unit, uint64_t done,
                  uint64_t total);
    // The board's outcome, e.g. "ok (1.2 s)".
    void finished(const std::string& port, const std::string& text);

private:
    struct line {
        std::string port;
        std::string label;
        std::string unit;
        uint64_t done = 0;
        uint64_t total = 0;
        int last_tenth = -1;
        std::string result;
    };
    void draw(bool now);

    std::vector<line> lines_;
    int width_ = 4;
    bool terminal_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_draw_;
};

// The library's progress callback: calls the handler with (event, value, extra) and cancels
// (returns 0) once Ctrl-C was pressed. Pass progress_trampoline with the handler's address.
using progress_handler = std::function<void(int event, intptr_t value, int extra)>;
int progress_trampoline(int event, intptr_t value, int extra, intptr_t user);
inline intptr_t progress_user(progress_handler& handler) {
    return reinterpret_cast<intptr_t>(&handler);
}

} // namespace korrin_cli
