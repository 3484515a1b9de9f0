// Reads a diagnostic log back as plain text, undoing the byte scrambling with the inverse of
// (167 * b + 0x5A) mod 256, which is b = 23 * (s - 0x5A) mod 256.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace korrin_test {

inline std::string read_log(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (char& c : text)
        c = static_cast<char>(23u * (static_cast<unsigned char>(c) - 0x5Au));
    return text;
}

// A fresh directory for one test's files, removed with everything in it afterwards.
struct scratch_dir {
    std::filesystem::path path;

    scratch_dir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "korrin-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a scratch directory");
        path = pattern;
    }
    ~scratch_dir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
};

} // namespace korrin_test
