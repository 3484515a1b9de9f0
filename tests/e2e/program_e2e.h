// What the programming tests against korrin-sim share: the parts with their flash windows and
// sectors, the test's own model of the image the library must write (fill, valid-code checksum
// word, sector adjusters), a session that programs and reads the simulator's dump, and a
// progress recorder that can cancel.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "e2e_support.h"
#include "support/hex_text.h"

namespace korrin_e2e {

using korrin_test::intel_hex;
using korrin_test::memory_bytes;
using korrin_test::put_bytes;

struct sector_run {
    uint32_t count;
    uint32_t size;
};

struct flash_part {
    const char* sim_part;
    int device_id;
    unsigned bank;
    uint32_t start;  // first address of the bank
    uint32_t window; // bytes the library may program from start
    std::vector<sector_run> sectors;
    const char* dump_name;  // the simulator's image of the bank
    bool checksum_if_blank; // a checksum word the image supplies is kept
};

inline const flash_part lpc1768 = {"LPC1768",   2008, 0, 0, 512 * 1024, {{16, 4096}, {14, 32768}},
                                   "flash.bin", false};
inline const flash_part lpc1114 = {"LPC1114/302", 4017,        0,           0,
                                   32 * 1024,     {{8, 4096}}, "flash.bin", false};
inline const flash_part lpc824 = {"LPC824M201JHI33", 20007,        0,           0,
                                  32 * 1024,         {{32, 1024}}, "flash.bin", false};
inline const flash_part lpc1857_b = {
    "LPC1857", 18002, 1, 0x1B000000, 512 * 1024, {{8, 8192}, {7, 65536}}, "flash_b.bin", true};
inline const flash_part lpc802 = {"LPC802M001JDH20", 20021,       0,    0, 0x3E00,
                                  {{16, 1024}},      "flash.bin", false};

inline std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(n);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

// The flash window as the library must leave it on an erased part: unused bytes hold the fill
// (or the erased value), the image's bytes on top, then the valid-code checksum word and the
// sector adjusters as a bootloader expects them.
struct image_model {
    bool use_fill = false;
    uint8_t fill = 0xFF;
    bool adjusters = false;
};

inline uint32_t le_word(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
           uint32_t{b[at + 3]} << 24;
}

inline std::vector<uint8_t> expected_window(const flash_part& part, const memory_bytes& image,
                                            const image_model& model) {
    std::vector<uint8_t> window(part.window, model.use_fill ? model.fill : 0xFF);
    for (const auto& [address, value] : image) {
        if (address >= part.start && address - part.start < part.window)
            window[address - part.start] = value;
    }
    auto unused = [&](uint8_t b) { return b == 0xFF || (model.use_fill && b == model.fill); };
    bool code = false;
    for (size_t i = 0; i < 0x1C; ++i)
        code = code || !unused(window[i]);
    bool own_word = false;
    for (size_t i = 0x1C; i < 0x20; ++i)
        own_word = own_word || !unused(window[i]);
    if (code && !(part.checksum_if_blank && own_word)) {
        uint32_t sum = 0;
        for (size_t at = 0; at < 0x1C; at += 4)
            sum += le_word(window, at);
        const uint32_t word = 0u - sum;
        for (int i = 0; i < 4; ++i)
            window[0x1C + i] = static_cast<uint8_t>(word >> (8 * i));
    }
    if (model.adjusters) {
        uint32_t first = 0;
        for (const sector_run& run : part.sectors) {
            for (uint32_t k = 0; k < run.count; ++k, first += run.size) {
                const uint32_t last = first + run.size - 1;
                if (last >= part.window)
                    continue;
                unsigned sum = 0;
                bool data = false;
                for (uint32_t i = first; i < last; ++i) {
                    sum += window[i];
                    data = data || window[i] != 0xFF;
                }
                data = data || window[last] != 0xFF;
                if (data)
                    window[last] = static_cast<uint8_t>(0xAB - sum);
            }
        }
    }
    return window;
}

// Where two byte strings first differ, for a readable failure.
inline std::string first_difference(const std::vector<uint8_t>& expected, const std::string& actual,
                                    uint32_t base) {
    if (actual.size() < expected.size())
        return "dump holds " + std::to_string(actual.size()) + " bytes";
    for (size_t i = 0; i < expected.size(); ++i) {
        if (static_cast<uint8_t>(actual[i]) != expected[i]) {
            char text[96];
            std::snprintf(text, sizeof text, "0x%08zX: expected 0x%02X, dump 0x%02X", base + i,
                          expected[i], static_cast<uint8_t>(actual[i]));
            return text;
        }
    }
    return "";
}

struct progress_record {
    std::vector<std::pair<int, intptr_t>> events;
    std::vector<std::string> messages; // the texts of event 9
    int cancel_on_call = -1;           // 0-based call that returns 0; -1: none
    sim_process* kill_on_call_sim = nullptr;
    int kill_on_call = -1; // 0-based call after which the simulator is killed
};

inline int record_progress(int event, intptr_t value, int, intptr_t user) {
    auto* record = reinterpret_cast<progress_record*>(user);
    const int call = static_cast<int>(record->events.size());
    record->events.emplace_back(event, value);
    if (event == 9)
        record->messages.emplace_back(reinterpret_cast<const char*>(value));
    if (call == record->kill_on_call && record->kill_on_call_sim != nullptr)
        record->kill_on_call_sim->signal(SIGKILL);
    return call == record->cancel_on_call ? 0 : 1;
}

inline std::vector<intptr_t> values_of(const progress_record& record, int event) {
    std::vector<intptr_t> values;
    for (const auto& [e, v] : record.events)
        if (e == event)
            values.push_back(v);
    return values;
}

class program_session : public host_session {
protected:
    void start(const flash_part& part, std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments = {"--part", part.sim_part};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        sim = std::make_unique<sim_process>(arguments);
        connect_options options;
        options.device_id = part.device_id;
        options.bank = part.bank;
        options.linefeed_flags = 4;
        kr_status_record* record = connect(*sim, options);
        ASSERT_EQ(record->status, 1) << record->message;
    }

    std::filesystem::path write_file(const std::string& name, const std::string& content,
                                     bool executable = false) {
        const std::filesystem::path path = dir.path / name;
        std::ofstream(path, std::ios::binary) << content;
        if (executable)
            chmod(path.c_str(), 0755);
        return path;
    }

    std::string hex(const memory_bytes& image, const std::string& name = "image.hex") {
        return write_file(name, intel_hex(image)).string();
    }

    kr_status_record* program(const std::string& hex_file, const image_model& model = {},
                              int options = 0) {
        return kr_program3(hex_file.c_str(), model.adjusters, model.use_fill, model.fill, 0, 0,
                           nullptr, nullptr, nullptr, 0, 0, options, record_progress,
                           reinterpret_cast<intptr_t>(&progress));
    }

    kr_status_record* program_tasks(const std::string& hex_file,
                                    const std::vector<kr_production_task>& tasks) {
        return kr_program2(hex_file.c_str(), 0, 0, 0, 0, static_cast<int>(tasks.size()),
                           tasks.data(), 0, 0, record_progress,
                           reinterpret_cast<intptr_t>(&progress));
    }

    kr_status_record* program_jit(const std::string& hex_file, const std::string& module,
                                  const char* arguments, int timeout_s) {
        return kr_program(hex_file.c_str(), 0, 0, 0, 0, module.c_str(), arguments, timeout_s, 0, 0,
                          record_progress, reinterpret_cast<intptr_t>(&progress));
    }

    // The simulator's image of name, fresh from a dump.
    std::string dump(const std::string& name) {
        EXPECT_TRUE(sim->dump());
        return sim->dump_file(name);
    }

    void expect_flash(const flash_part& part, const std::vector<uint8_t>& window) {
        EXPECT_EQ(first_difference(window, dump(part.dump_name), part.start), "");
    }

    std::unique_ptr<sim_process> sim;
    progress_record progress;
};

inline kr_production_task direct_task(uint32_t address, const std::vector<uint8_t>& bytes) {
    kr_production_task task{};
    task.type = 1;
    task.address = address;
    task.length = static_cast<uint32_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), task.data);
    return task;
}

inline kr_production_task path_task(uint32_t type, uint32_t address, const std::string& path) {
    kr_production_task task{};
    task.type = type;
    task.address = address;
    path.copy(task.path, sizeof task.path - 1);
    return task;
}

} // namespace korrin_e2e
