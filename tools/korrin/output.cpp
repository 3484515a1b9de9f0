#include "output.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "failure.h"
#include "interrupt.h"

namespace korrin_cli {

namespace {

bool quiet = false;
bool json = false;
bool one_of_several = false;
progress_sink sink;

// "64.0 KiB / 128.0 KiB", or "3 / 8 sectors".
std::string amount_text(uint64_t done, uint64_t total, const std::string& unit) {
    if (unit == "bytes")
        return size_text(done) + (total ? " / " + size_text(total) : "");
    return std::to_string(done) + (total ? " / " + std::to_string(total) : "") + " " + unit;
}

// "[#####.....]  50% 64.0 KiB / 128.0 KiB", the bar when the total is known.
std::string bar_text(uint64_t done, uint64_t total, const std::string& unit) {
    std::string bar;
    if (total) {
        constexpr uint64_t width = 30;
        const auto filled = static_cast<size_t>(done * width / total);
        bar = "[" + std::string(filled, '#') + std::string(width - filled, '.') + "] ";
        char pct[8];
        std::snprintf(pct, sizeof pct, "%3d%% ", static_cast<int>(done * 100 / total));
        bar += pct;
    }
    return bar + amount_text(done, total, unit);
}

void vprint(std::FILE* stream, const char* format, va_list arguments) {
    std::vfprintf(stream, format, arguments);
    std::fputc('\n', stream);
    std::fflush(stream);
}

} // namespace

void set_progress_sink(progress_sink new_sink) {
    sink = std::move(new_sink);
}

void set_output_mode(bool quiet_output, bool json_output) {
    quiet = quiet_output;
    json = json_output;
}

bool quiet_mode() {
    return quiet;
}

bool json_mode() {
    return json;
}

void set_board_of_several(bool board) {
    one_of_several = board;
}

bool board_of_several() {
    return one_of_several;
}

json_object& json_result() {
    static json_object result;
    return result;
}

std::string json_report(const std::string& command, int exit_code, const std::string& error,
                        int status) {
    json_object out;
    out.add("schema", json_schema_version)
        .add("command", command)
        .add("ok", exit_code == exit_ok)
        .add("exit_code", exit_code);
    if (!error.empty()) {
        out.add("error", error);
        if (status != 0)
            out.add("status", status);
    }
    return out.merge(json_result()).text();
}

void say(const char* format, ...) {
    if (json)
        return;
    va_list arguments;
    va_start(arguments, format);
    vprint(stdout, format, arguments);
    va_end(arguments);
}

void note(const char* format, ...) {
    if (quiet)
        return;
    va_list arguments;
    va_start(arguments, format);
    vprint(stderr, format, arguments);
    va_end(arguments);
}

void warn(const std::string& text) {
    static std::vector<std::string> warnings;
    warnings.push_back(json_string(text));
    json_result().add_array("warnings", warnings);
    note("WARNING: %s", text.c_str());
}

std::string size_text(uint64_t bytes) {
    char text[32];
    if (bytes < 1024)
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    else if (bytes < 1024 * 1024)
        std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
    else if (bytes < 1024 * 1024 * 1024)
        std::snprintf(text, sizeof text, "%.2f MiB", bytes / (1024.0 * 1024.0));
    else
        std::snprintf(text, sizeof text, "%.2f GiB", bytes / (1024.0 * 1024.0 * 1024.0));
    return text;
}

progress_display::progress_display(std::string label, uint64_t total, std::string unit)
    : label_(std::move(label)), total_(total), unit_(std::move(unit)),
      terminal_(isatty(STDERR_FILENO) == 1), start_(std::chrono::steady_clock::now()),
      last_draw_(start_) {}

progress_display::~progress_display() {
    if (!finished_)
        finish(false);
}

void progress_display::update(uint64_t done) {
    done_ = total_ ? std::min(done, total_) : done;
    draw(false);
}

void progress_display::finish(bool ok) {
    if (finished_)
        return;
    if (!ok && !shown_) { // failed before it began: the error says enough
        finished_ = true;
        return;
    }
    if (ok && total_)
        done_ = total_;
    failed_ = !ok;
    draw(true);
    finished_ = true;
}

void progress_display::draw(bool final) {
    const auto now = std::chrono::steady_clock::now();
    if (sink) {
        // At most once a percent, or a few times a second when the total is not known.
        const int percent = total_ ? static_cast<int>(done_ * 100 / total_) : -1;
        if (final || !shown_ || (percent >= 0 && percent != last_tenth_) ||
            (percent < 0 && now - last_draw_ >= std::chrono::milliseconds(200))) {
            sink(label_, unit_, done_, total_);
            last_draw_ = now;
            last_tenth_ = percent;
            shown_ = true;
        }
        return;
    }
    if (quiet)
        return;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const int percent = total_ ? static_cast<int>(done_ * 100 / total_) : -1;
    const bool bytes = unit_ == "bytes";

    std::string amount;
    if (bytes)
        amount = size_text(done_) + (total_ ? " / " + size_text(total_) : "");
    else
        amount =
            std::to_string(done_) + (total_ ? " / " + std::to_string(total_) : "") + " " + unit_;
    std::string rate;
    if (bytes && seconds > 0.05)
        rate = size_text(static_cast<uint64_t>(done_ / seconds)) + "/s";

    if (terminal_) {
        if (!final && now - last_draw_ < std::chrono::milliseconds(80) && shown_)
            return;
        last_draw_ = now;
        std::fprintf(stderr, "\r%-9s %s  %s\x1b[K", label_.c_str(),
                     bar_text(done_, total_, unit_).c_str(), rate.c_str());
        if (final)
            std::fputc('\n', stderr);
        std::fflush(stderr);
        shown_ = true;
        return;
    }
    // Not a terminal: one line for every tenth of the way, and one at the end.
    const int tenth = percent >= 0 ? percent / 10 : -1;
    if (!final && (percent < 0 || tenth == last_tenth_))
        return;
    last_tenth_ = tenth;
    shown_ = true;
    if (final) {
        char took[32];
        std::snprintf(took, sizeof took, "%.1f s", seconds);
        std::fprintf(stderr, "%s: %s, %s in %s%s%s\n", label_.c_str(), failed_ ? "stopped" : "done",
                     amount.c_str(), took, rate.empty() ? "" : ", ", rate.c_str());
    } else {
        std::fprintf(stderr, "%s: %d%% (%s)\n", label_.c_str(), percent, amount.c_str());
    }
    std::fflush(stderr);
}

board_display::board_display(const std::vector<std::string>& ports)
    : terminal_(isatty(STDERR_FILENO) == 1), last_draw_(std::chrono::steady_clock::now()) {
    for (const std::string& port : ports) {
        line l;
        l.port = port;
        lines_.push_back(l);
        width_ = std::max(width_, static_cast<int>(port.size()));
    }
}

board_display::~board_display() {
    if (drawn_)
        draw(true);
}

void board_display::progress(size_t board, const std::string& label, const std::string& unit,
                             uint64_t done, uint64_t total) {
    if (quiet || board >= lines_.size())
        return;
    line& l = lines_[board];
    if (l.label != label)
        l.last_tenth = -1;
    l.label = label;
    l.unit = unit;
    l.done = total ? std::min(done, total) : done;
    l.total = total;
    if (terminal_) {
        draw(false);
        return;
    }
    const int tenth = total ? static_cast<int>(l.done * 10 / total) : -1;
    if (tenth < 0 || tenth == l.last_tenth)
        return;
    l.last_tenth = tenth;
    std::fprintf(stderr, "%s: %s %d%% (%s)\n", l.port.c_str(), label.c_str(), tenth * 10,
                 amount_text(l.done, total, unit).c_str());
    std::fflush(stderr);
}

void board_display::finished(const std::string& port, const std::string& text) {
    if (quiet)
        return;
    for (line& l : lines_) {
        if (l.port == port && l.result.empty()) {
            l.result = text;
            break;
        }
    }
    if (terminal_) {
        draw(true);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", port.c_str(), text.c_str());
    std::fflush(stderr);
}

void board_display::draw(bool now) {
    const auto time = std::chrono::steady_clock::now();
    if (!now && drawn_ && time - last_draw_ < std::chrono::milliseconds(80))
        return;
    last_draw_ = time;
    std::string text;
    if (drawn_) // back to the first board's line
        text += "\x1b[" + std::to_string(lines_.size()) + "A";
    for (const line& l : lines_) {
        std::string state = l.result;
        if (state.empty())
            state = l.label.empty()
                        ? "connecting"
                        : l.label + std::string(9 - std::min<size_t>(9, l.label.size()), ' ') +
                              " " + bar_text(l.done, l.total, l.unit);
        char head[128];
        std::snprintf(head, sizeof head, "\r%-*s  ", width_, l.port.c_str());
        text += head + state + "\x1b[K\n";
    }
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    drawn_ = true;
}

int progress_trampoline(int event, intptr_t value, int extra, intptr_t user) {
    auto* handler = reinterpret_cast<progress_handler*>(user);
    if (handler && *handler)
        (*handler)(event, value, extra);
    return interrupted() ? 0 : 1;
}

} // namespace korrin_cli
