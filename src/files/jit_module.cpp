#include "files/jit_module.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace korrin {

namespace {

constexpr int open_attempts = 5;
constexpr const char* temp_prefix = "jit";

using temp_path = std::array<char, temp_path_capacity>;

std::FILE* open_with_attempts(const char* path, const char* mode) {
    std::FILE* file = nullptr;
    for (int attempt = 0; attempt < open_attempts && file == nullptr; ++attempt)
        file = std::fopen(path, mode);
    return file;
}

bool write_command_file(const char* path, const char* data_file, const char* message_file,
                        const char* arguments) {
    std::FILE* file = open_with_attempts(path, "w");
    if (file == nullptr)
        return false;
    std::fprintf(file, "%s\n%s\n", data_file, message_file);
    std::string_view rest = arguments != nullptr ? arguments : "";
    while (!rest.empty()) {
        const size_t space = rest.find(' ');
        const std::string_view piece = rest.substr(0, space);
        if (!piece.empty())
            std::fprintf(file, "%.*s\n", static_cast<int>(piece.size()), piece.data());
        rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
    }
    // A command file cut short by a full disk would send the module off with the wrong items.
    const bool written = std::ferror(file) == 0;
    return std::fclose(file) == 0 && written;
}

void read_message(const char* path, std::span<char> message) {
    message[0] = '\0';
    std::FILE* file = open_with_attempts(path, "r");
    if (file == nullptr)
        return;
    if (std::fgets(message.data(), static_cast<int>(message.size()), file) == nullptr)
        message[0] = '\0';
    std::fclose(file);
}

// Negative time-outs mean no wait at all rather than a near-endless one.
uint32_t timeout_ms(int32_t timeout) {
    if (timeout <= 0)
        return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{1000} * timeout, UINT32_MAX));
}

jit_result& failed(jit_result& result, const char* text) {
    result.status = -1;
    result.error_text = text;
    return result;
}

} // namespace

jit_result jit_module_run(const char* module, const char* arguments, int32_t timeout) {
    jit_result result{};
    result.error_text = "";

    std::array<char, temp_directory_capacity> directory{};
    if (!temp_directory(directory))
        return failed(result, "Failed to get temporary path");

    temp_path command_file{};
    temp_path data_file{};
    temp_path message_file{};
    if (!create_temp_file(directory.data(), temp_prefix, command_file) ||
        !create_temp_file(directory.data(), temp_prefix, data_file) ||
        !create_temp_file(directory.data(), temp_prefix, message_file))
        return failed(result, "Failed to get temporary filename");

    if (!write_command_file(command_file.data(), data_file.data(), message_file.data(), arguments))
        return failed(result, "Failed to create command file");

    std::string command_line = module != nullptr ? module : "";
    append_literal_argument(command_line, command_file.data());

    process module_process;
    if (!process_start(command_line.c_str(), process_output::discarded, module_process)) {
        delete_file(command_file.data());
        return failed(result, "Failed to start JIT Module");
    }

    switch (process_wait(module_process, timeout_ms(timeout))) {
    case process_wait_result::ended:
        break;
    case process_wait_result::timed_out:
        // Killed, the module can no longer use its command and message files.
        process_kill(module_process);
        delete_file(command_file.data());
        delete_file(message_file.data());
        return failed(result, "Timed out waiting for JIT Module to complete");
    case process_wait_result::failed:
        process_release(module_process);
        return failed(result, "Failed to wait for JIT Module");
    }

    int exit_code = 0;
    if (!process_exit_code(module_process, exit_code)) {
        process_release(module_process);
        return failed(result, "Failed to get exit code from JIT Module");
    }
    const bool not_started = process_not_started(module_process);
    process_release(module_process);

    read_message(message_file.data(), result.message);
    delete_file(command_file.data());
    delete_file(message_file.data());

    if (not_started)
        return failed(result, "Failed to start JIT Module");
    if (exit_code != 1)
        return failed(result, "JIT Module encountered error during execution");

    result.status = 1;
    result.data_file_name = data_file;
    return result;
}

} // namespace korrin
