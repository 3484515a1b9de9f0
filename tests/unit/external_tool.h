// Running the independent tools the file-format tests compare against, each in a temporary
// directory of its own.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace korrin::test {

// The distribution's interpreter, which sees the packages the tests install (python3-intelhex).
inline const char* const system_python = "/usr/bin/python3";

struct temp_dir {
    std::filesystem::path path;

    temp_dir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "korrin-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            path = pattern;
        }
    }
    ~temp_dir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    std::string file(const std::string& name) const { return (path / name).string(); }
};

// Runs command through the shell; true when it exits with 0.
inline bool run_command(const std::string& command) {
    const int result = std::system(command.c_str());
    return result != -1 && WIFEXITED(result) && WEXITSTATUS(result) == 0;
}

inline std::string read_text_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_text_file(const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
}

} // namespace korrin::test
