// Flash images for the tests: a vector table with a valid-code checksum, written to a file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace sim_test {

inline void put_word(std::vector<uint8_t>& image, size_t offset, uint32_t v) {
    if (image.size() < offset + 4)
        image.resize(offset + 4, 0xFF);
    for (int i = 0; i < 4; ++i)
        image[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A vector table whose first eight words sum to 0 (word 7 makes it so).
inline std::vector<uint8_t> valid_image(uint32_t sp, uint32_t reset, size_t size = 1024) {
    std::vector<uint8_t> image(size, 0xFF);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 7; ++i) {
        uint32_t w = i == 0 ? sp : i == 1 ? reset : 0;
        put_word(image, 4 * i, w);
        sum += w;
    }
    put_word(image, 28, 0u - sum);
    return image;
}

inline std::string write_temp(const std::string& name, const std::string& bytes) {
    std::string path = ::testing::TempDir() + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

inline std::string write_temp(const std::string& name, const std::vector<uint8_t>& bytes) {
    return write_temp(name, std::string(bytes.begin(), bytes.end()));
}

} // namespace sim_test
