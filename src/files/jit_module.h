// The JIT module: an external program that produces per-device data at programming time. It is
// started with the path of a command file naming its data file and message file, writes Intel
// HEX text into the data file and may write one line into the message file; exit code 1 means
// success.
#pragma once

#include <array>
#include <cstdint>

namespace korrin {

constexpr int jit_message_capacity = 2000; // 1999 characters and the NUL
constexpr int temp_directory_capacity = 1000;
constexpr int temp_path_capacity = 1024;

struct jit_result {
    int status; // 1 success, -1 failure
    // The first line of the message file, with its line end when it has one; empty when the
    // module did not complete or its message file cannot be opened or holds nothing.
    std::array<char, jit_message_capacity> message;
    const char* error_text; // "" on success, else one of the fixed failure texts
    // On success the path of the data file, which the caller reads and deletes; else empty.
    std::array<char, temp_path_capacity> data_file_name;
};

// Runs module (a command, possibly with options) with the path of a fresh command file as its
// last argument and waits at most timeout seconds for it. arguments may be null. A module that
// runs out of time is killed together with the programs it started.
jit_result jit_module_run(const char* module, const char* arguments, int32_t timeout);

} // namespace korrin
