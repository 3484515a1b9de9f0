#include "soak/soak_run.h"

#include <array>
#include <fstream>
#include <vector>

#include "support/log_reader.h"

namespace korrin_soak {

namespace {

using namespace std::chrono_literals;
using korrin_e2e::connect_options;
using korrin_test::memory_bytes;
using korrin_test::sim_process;

constexpr uint32_t crp_offset = 0x2FC;

// A random image that never holds a code read protection word: a fault must not be able to
// lock the simulated part by writing what the image asked for.
std::vector<uint8_t> random_image(uint32_t size, uint64_t seed) {
    std::vector<uint8_t> bytes = korrin_e2e::random_bytes(size, static_cast<uint32_t>(seed));
    if (size >= crp_offset + 4) {
        const uint32_t word = korrin_e2e::le_word(bytes, crp_offset);
        for (uint32_t magic : {0x12345678u, 0x87654321u, 0x43218765u, 0x4E697370u}) {
            if (word == magic)
                bytes[crp_offset] ^= 1;
        }
    }
    return bytes;
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

connect_options options_for(const soak_part& part) {
    connect_options options;
    options.device_id = part.part->device_id;
    options.bank = part.part->bank;
    options.linefeed_flags = 4; // the part's own line ends
    return options;
}

watchdog_limits limits_for(const run_timing& timing) {
    // No single wait of the library is longer than the short time-out; a job may legitimately
    // meet a few dozen of them on a noisy line.
    return {2 * timing.short_timeout + 2s, 3 * timing.fault_free + 60 * timing.short_timeout,
            timing.short_timeout + 5s};
}

std::string text_of(const kr_status_record* record) {
    return record->message;
}

// After a failed run: a fault-free simulator that starts with the flash the run left behind,
// and kr_connect, without a kr_disconnect first, must reach it and read its flash correctly.
bool reconnect_after_failure(const soak_part& part, sim_process& faulty, bool faulty_alive,
                             call_watchdog& watchdog, const run_timing& timing,
                             const soak_paths& paths, std::string& problem) {
    std::string flash;
    if (faulty_alive && faulty.dump())
        flash = faulty.dump_file(part.part->dump_name);
    faulty.stop();
    std::vector<std::string> arguments = {"--part", part.part->sim_part};
    const std::filesystem::path flash_file = paths.dir / "left_behind.bin";
    if (!flash.empty()) {
        write_file(flash_file, flash);
        arguments.insert(arguments.end(), {"--flash", flash_file.string()});
    }
    sim_process clean(arguments);
    watchdog.arm(clean.pid(), paths.log, limits_for(timing), "reconnect");
    kr_status_record* record = korrin_e2e::connect(clean, options_for(part));
    if (record->status != 1) {
        watchdog.disarm();
        problem = "connect: " + std::to_string(record->status) + " " + text_of(record);
        return false;
    }
    std::array<uint8_t, 512> read{};
    const uint32_t probe = part.reconnect_probe;
    record = kr_read_data_to_buffer(probe, probe + 511, read.data(), nullptr, 0);
    watchdog.disarm();
    if (!watchdog.reason().empty()) {
        problem = "hang: " + watchdog.reason();
        return false;
    }
    if (record->status != 1) {
        problem = "read back: " + std::to_string(record->status) + " " + text_of(record);
        return false;
    }
    if (!flash.empty() &&
        flash.compare(probe, read.size(), reinterpret_cast<const char*>(read.data()),
                      read.size()) != 0) {
        problem = "read back differs from the simulator's flash";
        return false;
    }
    kr_disconnect();
    return true;
}

} // namespace

const char* verdict_name(verdict v) {
    switch (v) {
    case verdict::succeeded:
        return "succeeded";
    case verdict::failed_cleanly:
        return "failed cleanly";
    case verdict::silent_corruption:
        return "SILENT CORRUPTION";
    case verdict::hang:
        return "HANG";
    case verdict::failed_unclearly:
        return "FAILED WITHOUT AN ERROR";
    }
    return "?";
}

milliseconds explained_bound(const std::string& log_text, const run_timing& timing) {
    size_t timeouts = 0, flushes = 0, drains = 0;
    bool draining = false; // reading for 100 ms with a 1 ms time-out: one drain, not many waits
    size_t start = 0;
    while (start < log_text.size()) {
        size_t end = log_text.find('\n', start);
        if (end == std::string::npos)
            end = log_text.size();
        const std::string_view line(log_text.data() + start, end - start);
        start = end + 1;
        if (line.find("Flushing RX by reading for 100ms") != std::string_view::npos) {
            draining = true;
            ++drains;
        } else if (line.find("characters from RX") != std::string_view::npos) {
            draining = false;
        } else if (line.find("ReadFile - not enough or too many bytes read") !=
                       std::string_view::npos ||
                   line.find("WriteFile - not enough or too many bytes written") !=
                       std::string_view::npos) {
            timeouts += draining ? 0 : 1;
        } else if (line.find("COM Port RX flushed") != std::string_view::npos) {
            ++flushes;
        }
    }
    return 3 * timing.fault_free + 2s + 1s + static_cast<int64_t>(timeouts) * timing.short_timeout +
           static_cast<int64_t>(flushes) * 110ms + static_cast<int64_t>(drains) * 200ms;
}

run_record soak_run(const soak_part& part, const line_faults& faults, const run_timing& timing,
                    call_watchdog& watchdog, const soak_paths& paths) {
    const korrin_e2e::flash_part& flash = *part.part;
    const std::vector<uint8_t> image_bytes = random_image(part.image_size, faults.seed);
    memory_bytes image;
    korrin_e2e::put_bytes(image, flash.start, image_bytes);
    const std::string hex = (paths.dir / "image.hex").string();
    write_file(hex, korrin_test::intel_hex(image));
    // Older firmware in the image's sectors, so that a sector left unerased shows in the flash.
    const std::vector<uint8_t> old = random_image(part.image_size, ~faults.seed);
    const std::filesystem::path old_file = paths.dir / "old.bin";
    write_file(old_file, std::string(old.begin(), old.end()));

    char corrupt[32], drop[32];
    std::snprintf(corrupt, sizeof corrupt, "%.6f", faults.corrupt_rate);
    std::snprintf(drop, sizeof drop, "%.6f", faults.drop_rate);
    sim_process sim({"--part", flash.sim_part, "--flash", old_file.string(), "--seed",
                     std::to_string(faults.seed), "--corrupt-rate", corrupt, "--drop-rate", drop},
                    {.events = !paths.keep.empty(), .dump = true});

    std::filesystem::remove(paths.log);
    kr_select_debug_mode(1, paths.log.c_str());
    run_record run;
    const auto started = steady_clock::now();
    watchdog.arm(sim.pid(), paths.log, limits_for(timing), "run");
    auto step = [&](const char* name, kr_status_record* record) {
        if (record->status == 1)
            return true;
        run.step = name;
        run.status = record->status;
        run.message = text_of(record);
        return false;
    };
    std::array<int, 128> blocks{};
    const bool all = step("connect", korrin_e2e::connect(sim, options_for(part))) &&
                     step("erase", kr_erase(-2, blocks.data(), 0, nullptr, 0, hex.c_str())) &&
                     step("program", kr_program(hex.c_str(), 0, 0, 0, 0, nullptr, nullptr, 0, 0, 0,
                                                nullptr, 0)) &&
                     step("verify", kr_verify(hex.c_str(), 0, nullptr, 0));
    run.elapsed = std::chrono::duration_cast<milliseconds>(steady_clock::now() - started);
    watchdog.disarm();
    const std::string watchdog_reason = watchdog.reason();
    const std::string log_text = korrin_test::read_log(paths.log);
    run.bound = explained_bound(log_text, timing);
    if (!paths.keep.empty()) {
        const std::string name = paths.label + "-" + std::to_string(faults.seed);
        std::filesystem::create_directories(paths.keep);
        write_file(paths.keep / (name + ".log"), log_text);
        std::error_code ignored;
        std::filesystem::copy_file(sim.events_path(), paths.keep / (name + ".events.jsonl"),
                                   std::filesystem::copy_options::overwrite_existing, ignored);
    }

    if (!watchdog_reason.empty()) {
        run.result = verdict::hang;
        run.detail = watchdog_reason;
    } else if (run.elapsed > run.bound) {
        run.result = verdict::hang;
        run.detail = "took longer than the library's time-outs explain";
    } else if (all) {
        const std::vector<uint8_t> expected = korrin_e2e::expected_window(flash, image, {});
        const std::string dumped = sim.dump() ? sim.dump_file(flash.dump_name) : "";
        run.detail = korrin_e2e::first_difference(expected, dumped, flash.start);
        run.result = run.detail.empty() ? verdict::succeeded : verdict::silent_corruption;
    } else if (run.status < 0 && !run.message.empty()) {
        run.result = verdict::failed_cleanly;
    } else {
        run.result = verdict::failed_unclearly;
    }
    if (run.result != verdict::succeeded) {
        run.reconnected = reconnect_after_failure(part, sim, watchdog_reason.empty(), watchdog,
                                                  timing, paths, run.reconnect_problem);
    } else {
        kr_disconnect();
    }
    return run;
}

} // namespace korrin_soak
