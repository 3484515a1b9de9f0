// A scripted target with memory behind it, for the operations that read the device: it answers
// "R <address> <count>" from its bytes (UUencoded lines and one checksum, or raw bytes when the
// device transfers binary data) and takes the host's "OK" without a word. Every other line is
// "J" is answered with the part identification lines, and "W" of a few bytes to RAM (the probe
// of code read protection) with "0" unless the target refuses writes too. Every other line is
// recorded as unexpected.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "../support/hex_text.h"
#include "../support/isp_fixture.h"
#include "external_tool.h"
#include "isp/uu_codec.h"

namespace korrin_test {

struct memory_target {
    std::map<uint32_t, uint8_t> bytes; // every other address reads as fill
    uint8_t fill = 0xFF;
    bool binary = false;
    // Reads from this address on are answered with return code 19, as code read protection
    // answers them; 0 refuses every read.
    uint32_t refuse_from = UINT32_MAX;
    bool refuse_writes = false;
    std::string part_id_lines = "4093761584\r\n0\r\n"; // LPC1857
    std::vector<std::string> reads;
    std::vector<std::string> writes; // "W" of UUencoded parts only
    int write_lines_left = 0;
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
        if (write_lines_left > 0) { // UUencoded data of a "W", then its checksum
            return --write_lines_left == 0 ? "OK\r\n" : "";
        }
        if (line == "OK")
            return {};
        if (line == "J")
            return "0\r\n" + part_id_lines;
        unsigned long address = 0, count = 0;
        if (std::sscanf(line.c_str(), "W %lu %lu", &address, &count) == 2) {
            writes.push_back(line);
            if (refuse_writes)
                return "19\r\n";
            write_lines_left = static_cast<int>((count + 44) / 45) + 1;
            return "0\r\n";
        }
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
