// A scripted bootloader that takes "U", "P", "A", "W" and "C" the way the ROM does, for the
// programming conversations: it records every command line (data lines aside), decodes the data
// of each "W" (UUencoded or binary), keeps RAM and flash as byte maps and answers "0" (or the
// code a test chooses for one command).
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../support/hex_text.h"
#include "../support/scripted_transport.h"
#include "isp/uu_codec.h"

namespace korrin_test {

class fake_flash_target {
public:
    std::vector<std::string> commands;           // every line but UUencoded data and checksum lines
    memory_bytes ram;                            // every byte a "W" wrote
    memory_bytes flash;                          // every byte a "C" copied
    std::map<std::string, std::string> refusals; // command word ("C", "W", "U") -> reply line
    uint32_t work_buffer = 0x10000200;

    explicit fake_flash_target(scripted_transport& target) : target_(target) {
        target_.on_line = [this](scripted_transport&, const std::string& line) {
            return answer(line);
        };
    }

    // The commands that start with prefix, in order.
    std::vector<std::string> commands_starting(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const std::string& c : commands)
            if (c.rfind(prefix, 0) == 0)
                found.push_back(c);
        return found;
    }

private:
    std::string answer(const std::string& line) {
        take_binary_data();
        if (uu_left_ > 0)
            return uu_data_line(line);
        if (uu_checksum_due_) {
            uu_checksum_due_ = false;
            return "OK\r\n";
        }
        commands.push_back(line);
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (auto refusal = refusals.find(word); refusal != refusals.end())
            return refusal->second;
        if (word == "A") {
            int on = 1;
            words >> on;
            target_.echo = on != 0;
        } else if (word == "W") {
            uint32_t n = 0;
            words >> address_ >> n;
            if (binary_mode) {
                binary_left_ = n;
                binary_from_ = target_.raw.size();
                target_.expect_raw(n);
            } else {
                uu_left_ = n;
                block_lines_ = 0;
            }
        } else if (word == "C") {
            uint32_t to = 0, from = 0, n = 0;
            words >> to >> from >> n;
            for (uint32_t i = 0; i < n; ++i) {
                auto byte = ram.find(from + i);
                flash[to + i] = byte != ram.end() ? byte->second : 0xFF;
            }
        }
        return "0\r\n";
    }

    std::string uu_data_line(const std::string& line) {
        const int n = korrin::uu_line_byte_count(line);
        std::vector<uint8_t> bytes(static_cast<size_t>(n > 0 ? n : 0));
        korrin::uu_decode_line(bytes, n, line);
        for (uint8_t b : bytes)
            ram[address_++] = b;
        uu_left_ -= std::min<uint32_t>(uu_left_, static_cast<uint32_t>(bytes.size()));
        if (++block_lines_ == 20 || uu_left_ == 0) {
            block_lines_ = 0;
            uu_checksum_due_ = true;
        }
        return {};
    }

    void take_binary_data() {
        if (binary_left_ == 0 || target_.raw.size() < binary_from_ + binary_left_)
            return;
        for (uint32_t i = 0; i < binary_left_; ++i)
            ram[address_ + i] = static_cast<uint8_t>(target_.raw[binary_from_ + i]);
        binary_left_ = 0;
    }

public:
    bool binary_mode = false; // the device transfers binary data

private:
    scripted_transport& target_;
    uint32_t address_ = 0;
    uint32_t uu_left_ = 0;
    uint32_t binary_left_ = 0;
    size_t binary_from_ = 0;
    int block_lines_ = 0;
    bool uu_checksum_due_ = false;
};

} // namespace korrin_test
