// Intel HEX text for tests, written here rather than with the library's own writer so that a
// fault in the writer cannot hide one in the reader: 16-byte data records, an extended linear
// address record whenever the upper 16 address bits change, and an end-of-file record.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace korrin_test {

// Device bytes by address; a test builds one and turns it into HEX text or compares a dump.
using memory_bytes = std::map<uint32_t, uint8_t>;

inline void put_bytes(memory_bytes& memory, uint32_t address, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i)
        memory[address + static_cast<uint32_t>(i)] = bytes[i];
}

inline std::string hex_record(uint8_t type, uint16_t offset, const std::vector<uint8_t>& data) {
    std::string line = ":";
    char digits[3];
    unsigned sum = 0;
    auto put = [&](unsigned byte) {
        std::snprintf(digits, sizeof digits, "%02X", byte & 0xFF);
        line += digits;
        sum += byte & 0xFF;
    };
    put(static_cast<unsigned>(data.size()));
    put(offset >> 8);
    put(offset & 0xFF);
    put(type);
    for (uint8_t b : data)
        put(b);
    put(0x100 - (sum & 0xFF));
    return line + "\r\n";
}

inline std::string intel_hex(const memory_bytes& memory) {
    std::string text;
    uint32_t upper = 0;
    auto it = memory.begin();
    while (it != memory.end()) {
        const uint32_t first = it->first;
        if (first >> 16 != upper) {
            upper = first >> 16;
            text +=
                hex_record(4, 0, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)});
        }
        std::vector<uint8_t> data;
        uint32_t next = first;
        // A record holds consecutive bytes and never crosses a 64 KB boundary.
        while (it != memory.end() && it->first == next && data.size() < 16 &&
               (next >> 16) == upper) {
            data.push_back(it->second);
            ++it;
            ++next;
        }
        text += hex_record(0, static_cast<uint16_t>(first), data);
    }
    return text + ":00000001FF\r\n";
}

} // namespace korrin_test
