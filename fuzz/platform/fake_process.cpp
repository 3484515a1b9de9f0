// External programs and temporary files in the fuzz build. Fuzzed production tasks and JIT
// modules carry command lines; none of them may ever run, so nothing here starts a process.
// Temporary files are real, but only in the working directory (the targets' sandbox), and only
// files made there are ever deleted.
#include "fake_process.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>

#include "platform/process.h"

namespace korrin_fuzz {

namespace {

std::deque<std::string> outputs;
std::vector<std::string> command_lines;
std::string running_output; // what the one "running" generator has still to print
jit_behaviour jit;

std::string working_directory() {
    char path[4096];
    return getcwd(path, sizeof path) != nullptr ? path : "";
}

// The JIT module's part: its command file is the last word of its command line; the first two
// lines there name the data and message files.
void run_jit(const std::string& command_line) {
    const size_t space = command_line.rfind(' ');
    std::ifstream command(command_line.substr(space == std::string::npos ? 0 : space + 1));
    std::string data_file, message_file;
    std::getline(command, data_file);
    std::getline(command, message_file);
    const std::string sandbox = working_directory() + "/";
    if (data_file.starts_with(sandbox))
        std::ofstream(data_file, std::ios::binary) << jit.data;
    if (message_file.starts_with(sandbox))
        std::ofstream(message_file, std::ios::binary) << jit.message;
}

} // namespace

void queue_generator_outputs(std::vector<std::string> texts) {
    outputs.assign(texts.begin(), texts.end());
    command_lines.clear();
    running_output.clear();
}

void set_jit_behaviour(jit_behaviour behaviour) {
    jit = std::move(behaviour);
}

const std::vector<std::string>& started_command_lines() {
    return command_lines;
}

} // namespace korrin_fuzz

namespace korrin {

using namespace korrin_fuzz;

bool temp_directory(std::span<char> directory) {
    const std::string here = working_directory();
    if (here.empty() || here.size() >= directory.size())
        return false;
    std::memcpy(directory.data(), here.c_str(), here.size() + 1);
    return true;
}

bool create_temp_file(const char* directory, const char* prefix, std::span<char> path) {
    if (directory == nullptr || prefix == nullptr || path.empty() ||
        working_directory() != directory)
        return false;
    const int n = std::snprintf(path.data(), path.size(), "%s/%sXXXXXX", directory, prefix);
    if (n < 0 || static_cast<size_t>(n) >= path.size())
        return false;
    const int fd = mkstemp(path.data());
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

bool delete_file(const char* path) {
    const std::string sandbox = working_directory() + "/";
    return path != nullptr && std::string(path).starts_with(sandbox) &&
           std::strchr(path + sandbox.size(), '/') == nullptr && unlink(path) == 0;
}

void append_literal_argument(std::string& command_line, std::string_view word) {
    command_line += ' ';
    command_line += word;
}

bool process_start(const char* command_line, process_output output, process& p) {
    p = process{};
    command_lines.emplace_back(command_line != nullptr ? command_line : "");
    if (output == process_output::discarded) {
        if (!jit.starts)
            return false;
        if (!jit.times_out)
            run_jit(command_lines.back());
        p.id = 2;
        p.exit_code = jit.exit_code;
        return true;
    }
    if (outputs.empty())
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
    if (p.id == 2 && jit.times_out)
        return process_wait_result::timed_out;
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
