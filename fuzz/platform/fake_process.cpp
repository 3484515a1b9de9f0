// External programs and temporary files in the fuzz build. Fuzzed production tasks carry
// command lines; none of them may ever run, so nothing here starts a process or touches a file.
#include "fake_process.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "platform/process.h"

namespace korrin_fuzz {

namespace {

std::deque<std::string> outputs;
std::vector<std::string> command_lines;
std::string running_output; // what the one "running" generator has still to print

} // namespace

void queue_generator_outputs(std::vector<std::string> texts) {
    outputs.assign(texts.begin(), texts.end());
    command_lines.clear();
    running_output.clear();
}

const std::vector<std::string>& started_command_lines() {
    return command_lines;
}

} // namespace korrin_fuzz

namespace korrin {

using namespace korrin_fuzz;

bool temp_directory(std::span<char>) {
    return false;
}

bool create_temp_file(const char*, const char*, std::span<char>) {
    return false;
}

bool delete_file(const char*) {
    return false;
}

void append_literal_argument(std::string& command_line, std::string_view word) {
    command_line += ' ';
    command_line += word;
}

bool process_start(const char* command_line, process_output output, process& p) {
    p = process{};
    command_lines.emplace_back(command_line != nullptr ? command_line : "");
    if (output != process_output::piped || outputs.empty())
        return false;
    running_output = std::move(outputs.front());
    outputs.pop_front();
    p.id = 1;
    p.output = 1;
    return true;
}

int process_read_output(process& p, std::span<char> buf) {
    if (p.output == invalid_process_output || buf.empty())
        return 0;
    const size_t n = std::min(buf.size(), running_output.size());
    std::memcpy(buf.data(), running_output.data(), n);
    running_output.erase(0, n);
    return static_cast<int>(n);
}

void process_close_output(process& p) {
    p.output = invalid_process_output;
}

process_wait_result process_wait(process& p, uint32_t) {
    if (p.id == invalid_process_id)
        return process_wait_result::failed;
    p.ended = true;
    p.exit_code_known = true;
    return process_wait_result::ended;
}

bool process_exit_code(const process& p, int& code) {
    code = p.exit_code;
    return p.exit_code_known;
}

bool process_not_started(const process&) {
    return false;
}

void process_kill(process& p) {
    p.ended = true;
}

void process_release(process& p) {
    p = process{};
}

} // namespace korrin
