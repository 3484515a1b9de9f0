// A scripted bootloader that takes "W", "R", "G", "U", "A" and "I" the way the ROM does, in
// UUencoded or binary form, so tests can follow RAM routines from their download to their start.
// It records the command lines (data and checksum lines left out) and every block written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "../support/scripted_transport.h"
#include "isp/uu_codec.h"

namespace korrin_test {

class ram_target {
public:
    struct block {
        uint32_t address;
        std::vector<uint8_t> data;
    };

    std::vector<std::string> commands;
    std::vector<block> writes;
    std::map<std::string, std::string> replies; // answers that replace the usual ones
    std::map<uint32_t, uint8_t> memory;         // what "R" reads; other bytes read 0

    ram_target(scripted_transport& line, bool binary) : line_(line), binary_(binary) {
        line.on_line = [this](scripted_transport&, const std::string& text) {
            return answer(text);
        };
    }
    ram_target(const ram_target&) = delete;
    ram_target& operator=(const ram_target&) = delete;

    // The data of binary writes arrive after their command; call once the exchange is over.
    void collect_binary_writes() {
        size_t at = 0;
        for (block& b : writes) {
            b.data.assign(line_.raw.begin() + static_cast<long>(at),
                          line_.raw.begin() + static_cast<long>(at + pending_sizes_.front()));
            at += pending_sizes_.front();
            pending_sizes_.erase(pending_sizes_.begin());
        }
    }

private:
    std::string answer(const std::string& text) {
        if (uu_lines_left_ > 0) {
            uint8_t bytes[korrin::uu_bytes_per_line];
            int n = korrin::uu_line_byte_count(text);
            int got = korrin::uu_decode_line(bytes, n, text);
            writes.back().data.insert(writes.back().data.end(), bytes, bytes + got);
            --uu_lines_left_;
            return {};
        }
        if (checksum_due_) {
            checksum_due_ = false;
            return "OK\r\n";
        }
        if (read_ack_due_) {
            read_ack_due_ = false;
            return {}; // the host's "OK" after a read
        }
        commands.push_back(text);
        if (auto it = replies.find(text); it != replies.end())
            return it->second;
        unsigned long first = 0, count = 0;
        switch (text.empty() ? '\0' : text[0]) {
        case 'A':
            line_.echo = text == "A 1";
            return "0\r\n";
        case 'W':
            std::sscanf(text.c_str(), "W %lu %lu", &first, &count);
            writes.push_back({static_cast<uint32_t>(first), {}});
            if (binary_) {
                pending_sizes_.push_back(count);
                line_.expect_raw(count);
            } else {
                uu_lines_left_ = static_cast<int>((count + 44) / 45);
                checksum_due_ = true;
            }
            return "0\r\n";
        case 'R':
            std::sscanf(text.c_str(), "R %lu %lu", &first, &count);
            return "0\r\n" + read_data(static_cast<uint32_t>(first), static_cast<uint32_t>(count));
        default:
            return "0\r\n";
        }
    }

    std::string read_data(uint32_t first, uint32_t count) {
        std::vector<uint8_t> data(count);
        uint32_t sum = 0;
        for (uint32_t i = 0; i < count; ++i) {
            auto it = memory.find(first + i);
            data[i] = it == memory.end() ? 0 : it->second;
            sum += data[i];
        }
        if (binary_)
            return std::string(data.begin(), data.end());
        std::string text;
        for (uint32_t at = 0; at < count; at += korrin::uu_bytes_per_line) {
            char encoded[korrin::uu_line_capacity];
            uint32_t n = std::min<uint32_t>(korrin::uu_bytes_per_line, count - at);
            korrin::uu_encode_line(std::span<const uint8_t>(data.data() + at, n), encoded);
            text += std::string(encoded) + "\r\n";
        }
        read_ack_due_ = true;
        return text + std::to_string(sum) + "\r\n";
    }

    scripted_transport& line_;
    bool binary_;
    int uu_lines_left_ = 0;
    bool checksum_due_ = false;
    bool read_ack_due_ = false;
    std::vector<size_t> pending_sizes_;
};

} // namespace korrin_test
