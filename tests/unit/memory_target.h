// A scripted target with memory behind it, for the operations that read the device: it answers
// "R <address> <count>" from its bytes (UUencoded lines and one checksum, or raw bytes when the
// device transfers binary data) and takes the host's "OK" without a word. Every other line is
// recorded as unexpected. Helpers write the HEX files the tests feed in.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../support/isp_fixture.h"
#include "isp/uu_codec.h"

namespace korrin_test {

struct memory_target {
    std::map<uint32_t, uint8_t> bytes; // every other address reads as fill
    uint8_t fill = 0xFF;
    bool binary = false;
    // Reads from this address on are answered with return code 19, as code read protection
    // answers them; 0 refuses every read.
    uint32_t refuse_from = UINT32_MAX;
    std::vector<std::string> reads;
    std::vector<std::string> unexpected;

    uint8_t at(uint32_t address) const {
        auto it = bytes.find(address);
        return it != bytes.end() ? it->second : fill;
    }
    void put(uint32_t address, std::vector<uint8_t> data) {
        for (uint8_t b : data)
            bytes[address++] = b;
    }

    std::string answer(const std::string& line) {
        if (line == "OK")
            return {};
        unsigned long address = 0, count = 0;
        if (std::sscanf(line.c_str(), "R %lu %lu", &address, &count) != 2) {
            unexpected.push_back(line);
            return {};
        }
        reads.push_back(line);
        if (address >= refuse_from)
            return "19\r\n";
        std::string reply = "0\r\n";
        std::vector<uint8_t> data;
        for (unsigned long i = 0; i < count; ++i)
            data.push_back(at(static_cast<uint32_t>(address + i)));
        if (binary)
            return reply + std::string(data.begin(), data.end());
        unsigned long sum = 0;
        for (size_t i = 0; i < data.size(); i += korrin::uu_bytes_per_line) {
            size_t n = std::min<size_t>(korrin::uu_bytes_per_line, data.size() - i);
            char text[korrin::uu_line_capacity];
            korrin::uu_encode_line(std::span<const uint8_t>(data.data() + i, n), text);
            reply += text;
            reply += "\r\n";
        }
        for (uint8_t b : data)
            sum += b;
        return reply + std::to_string(sum) + "\r\n";
    }
};

// One Intel HEX record line with its checksum.
inline std::string hex_record(int type, uint16_t offset, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> fields = {static_cast<uint8_t>(data.size()),
                                   static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset),
                                   static_cast<uint8_t>(type)};
    fields.insert(fields.end(), data.begin(), data.end());
    std::string line = ":";
    uint8_t sum = 0;
    char digits[3];
    for (uint8_t b : fields) {
        std::snprintf(digits, sizeof digits, "%02X", b);
        line += digits;
        sum = static_cast<uint8_t>(sum + b);
    }
    std::snprintf(digits, sizeof digits, "%02X", static_cast<uint8_t>(0x100 - sum));
    return line + digits + "\n";
}

// HEX text placing each piece at its address: address records, data records of 16 bytes.
struct hex_piece {
    uint32_t address;
    std::vector<uint8_t> data;
};
inline std::string hex_text(const std::vector<hex_piece>& pieces) {
    std::string text;
    for (const hex_piece& piece : pieces) {
        for (size_t i = 0; i < piece.data.size(); i += 16) {
            uint32_t address = piece.address + static_cast<uint32_t>(i);
            size_t n = std::min<size_t>(16, piece.data.size() - i);
            uint16_t upper = static_cast<uint16_t>(address >> 16);
            text +=
                hex_record(4, 0, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)});
            text += hex_record(0, static_cast<uint16_t>(address),
                               std::vector<uint8_t>(piece.data.begin() + static_cast<long>(i),
                                                    piece.data.begin() + static_cast<long>(i + n)));
        }
    }
    return text + ":00000001FF\n";
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Every progress call of one operation.
struct progress_call {
    int event;
    intptr_t value;
    int extra;
    bool operator==(const progress_call&) const = default;
};
struct progress_log {
    std::vector<progress_call> calls;
    int cancel_at = -1; // the call (counted from 0) that answers 0

    static int record(int event, intptr_t value, int extra, intptr_t user) {
        auto* self = reinterpret_cast<progress_log*>(user);
        self->calls.push_back({event, value, extra});
        return static_cast<int>(self->calls.size()) - 1 == self->cancel_at ? 0 : 1;
    }
    intptr_t user() { return reinterpret_cast<intptr_t>(this); }
};

// A loaded library whose scripted target answers reads from memory.
class memory_test : public isp_test {
protected:
    memory_test() {
        target.on_line = [this](scripted_transport&, const std::string& line) {
            return memory.answer(line);
        };
    }
    void use_binary_device(int device_id) {
        use_device(device_id);
        memory.binary = true;
    }

    memory_target memory;
    progress_log progress;
};

inline std::string r_line(uint32_t address, uint32_t count) {
    return "R " + std::to_string(address) + " " + std::to_string(count);
}

} // namespace korrin_test
