// korrin check-board: every step the ROM path and the fast path rely on, tried once each on a
// real board and reported one line a step, for a user to attach to a bug report. Nothing but
// RAM changes unless --write-test names a sector.
#include <cstring>
#include <memory>
#include <optional>

#include "KorrinBoardCheck.h"
#include "KorrinSpeed.h"
#include "commands.h"
#include "flash_contents.h"
#include "numbers.h"
#include "output.h"
#include "session.h"

namespace korrin_cli {

namespace {

// The rates "B" takes (KorrinSpeed.h) and the loader is asked for (KorrinFast.h).
constexpr int isp_rates[] = {9600, 19200, 38400, 57600, 115200, 230400, 460800};
constexpr uint32_t loader_rates[] = {230400,  460800,  500000,  921600,
                                     1000000, 1500000, 2000000, 3000000};
// The vector table and what follows it: the bytes the IAP compare and a read in ISP mode may
// see differently (UM10429 §17.3.2).
constexpr uint32_t first_bytes = 512;

struct check_options {
    int fast_max_baud = 921600;
    unsigned sector = 0;
    std::optional<unsigned> write_test;
};

enum class result { pass, fail, skipped };

const char* result_name(result r) {
    return r == result::pass ? "pass" : r == result::fail ? "FAIL" : "skipped";
}

struct step {
    std::string name;
    result outcome;
    std::string seen;
};

class report {
public:
    void add(std::string name, result outcome, std::string seen) {
        steps_.push_back({std::move(name), outcome, std::move(seen)});
    }
    // A step of the library's board check: status 1 pass, 0 fail, 2 skipped.
    result add(std::string name, const kr_status_record& record) {
        const std::string seen(record.message, strnlen(record.message, sizeof record.message));
        const result r = record.status == 1   ? result::pass
                         : record.status == 2 ? result::skipped
                                              : result::fail;
        add(std::move(name), r, seen);
        return r;
    }
    void skip_rest(const std::vector<std::string>& names, const std::string& why) {
        for (const std::string& name : names)
            add(name, result::skipped, why);
    }
    bool failed() const {
        for (const step& s : steps_)
            if (s.outcome == result::fail)
                return true;
        return false;
    }
    // The report for people on standard output and in --json's "steps".
    void finish(const std::string& part) const {
        std::vector<std::string> encoded;
        int counts[3] = {0, 0, 0};
        for (const step& s : steps_) {
            ++counts[static_cast<int>(s.outcome)];
            say("%-24s %-7s %s", s.name.c_str(), result_name(s.outcome), s.seen.c_str());
            json_object o;
            o.add("step", s.name).add("result", result_name(s.outcome)).add("seen", s.seen);
            encoded.push_back(o.text());
        }
        say("%s: %d passed, %d failed, %d skipped", part.c_str(), counts[0], counts[1], counts[2]);
        json_result()
            .add("part", part)
            .add_array("steps", encoded)
            .add("passed", counts[0])
            .add("failed", counts[1])
            .add("skipped", counts[2]);
    }

private:
    std::vector<step> steps_;
};

std::string text_of(const kr_status_record& record) {
    return std::string(record.message, strnlen(record.message, sizeof record.message));
}

// Each listed rate up to the cap: "B", a command at the rate, "B" back to the starting one.
void check_isp_rates(report& out, const shared_options& options, const session& target) {
    const int start = target.baud();
    const int cap = std::min<int>(options.max_baud, static_cast<int>(target.device().max_isp_baud));
    for (int rate : isp_rates) {
        if (rate == start || rate > cap)
            continue;
        const std::string name = "isp-rate " + std::to_string(rate);
        const kr_status_record taken = *kr_speed_set_baud(rate);
        if (taken.status != 1) {
            out.add(name, result::fail, "B " + std::to_string(rate) + " 1: " + text_of(taken));
            continue;
        }
        const bool answers = kr_read_signature()->status == 1;
        const kr_status_record back = *kr_speed_set_baud(start);
        if (back.status != 1) {
            out.add(name, result::fail,
                    "B " + std::to_string(rate) + " 1 taken; " +
                        (answers ? "J answered; " : "J not answered; ") + "B back to " +
                        std::to_string(start) + " failed: " + text_of(back));
            continue;
        }
        out.add(name, answers ? result::pass : result::fail,
                "B " + std::to_string(rate) + " 1 taken; J " +
                    (answers ? "answered" : "not answered") + " at it; back at " +
                    std::to_string(start));
    }
}

// What the bootloader leaves at address 0, from the loader's handshake (KorrinBoardCheck.h).
std::string mapping_seen(const kr_status_record& loader_start) {
    constexpr const char* shown[] = {"the boot ROM", "the user's RAM", "the user's flash",
                                     "the user's flash (the part has no mapping register)"};
    const uint32_t map = result_word(loader_start, 8);
    std::string text = std::string("the bootloader left ") +
                       shown[result_word(loader_start, 12) & 3] + " at address 0";
    if (map != 0xFFFFFFFF)
        text += " (mapping register " + std::to_string(map) + ")";
    return text + "; ";
}

// The ROM's own read of first to last against the loader's CRC of the same bytes; prefix goes
// in front of what was seen.
void compare_with_rom(report& out, const std::string& name, uint32_t first, uint32_t last,
                      std::optional<uint32_t> loader_crc, const std::string& prefix = "") {
    if (!loader_crc) {
        out.add(name, result::skipped, prefix + "the loader gave no CRC to compare");
        return;
    }
    std::vector<uint8_t> bytes(last - first + 1);
    const kr_status_record read = *kr_read_data_to_buffer(first, last, bytes.data(), nullptr, 0);
    if (read.status != 1) {
        out.add(name, result::fail, prefix + "the bootloader's read failed: " + text_of(read));
        return;
    }
    const uint32_t rom = crc32_of(bytes);
    const std::string range = hex32(first) + "-" + hex32(last);
    if (rom == *loader_crc)
        out.add(name, result::pass,
                prefix + range + ": the loader's CRC and the bootloader's read agree (" +
                    hex32(rom) + ")");
    else
        out.add(name, result::fail,
                prefix + range + ": the loader's CRC " + hex32(*loader_crc) +
                    " differs from the bootloader's read, CRC " + hex32(rom));
}

int run_check_board(const shared_options& options, const check_options& check) {
    report out;
    const std::string port = single_port(options, "check-board");
    std::unique_ptr<session> target;
    try {
        target = std::make_unique<session>(options, port);
    } catch (const failure& error) {
        out.add("synchronisation", result::fail, error.what());
        out.finish(options.device.empty() ? "unknown part" : options.device);
        throw;
    }
    const device_entry& device = target->device();
    out.add("synchronisation", result::pass,
            std::string(device.name) + " answered at " + std::to_string(target->baud()) + " baud" +
                (target->has_part_id() ? ", part ID " + hex32(target->part_id()) : ""));
    const std::vector<sector> sectors = sectors_of(device, target->bank());
    if (check.sector >= sectors.size() || (check.write_test && *check.write_test >= sectors.size()))
        usage_error("sector beyond " + std::string(device.name) + "'s last, " +
                    std::to_string(sectors.empty() ? 0 : sectors.size() - 1));

    check_isp_rates(out, options, *target);
    out.add("go-and-return", *kr_board_check_go());

    std::vector<std::string> loader_steps;
    for (uint32_t rate : loader_rates)
        if (rate > static_cast<uint32_t>(target->baud()) &&
            rate <= static_cast<uint32_t>(check.fast_max_baud))
            loader_steps.push_back("loader-rate " + std::to_string(rate));
    if (check.write_test)
        loader_steps.push_back("write-test");
    loader_steps.push_back("loader-end");

    const bank_entry& bank = target->flash_bank();
    const sector& crc_sector = sectors[check.sector];
    // Words the library never reads at the bank's start (they read as blank).
    const uint32_t skipped = bank.read_skip_words * 4;
    const uint32_t sector_first = std::max(crc_sector.start, bank.start + skipped);
    const uint32_t zero_first = bank.start + skipped;
    std::optional<uint32_t> sector_crc;
    std::optional<uint32_t> zero_crc;

    const kr_status_record loader_start = *kr_board_check_loader_start();
    const bool started = out.add("loader-handshake", loader_start) == result::pass;
    const std::string mapping = started ? mapping_seen(loader_start) : "";
    if (!started) {
        out.skip_rest(loader_steps, "the loader did not start");
    } else {
        bool lost = false;
        size_t next = 0;
        for (uint32_t rate : loader_rates) {
            if (rate <= static_cast<uint32_t>(target->baud()) ||
                rate > static_cast<uint32_t>(check.fast_max_baud))
                continue;
            ++next;
            const kr_status_record tried = *kr_board_check_loader_rate(static_cast<int>(rate));
            out.add("loader-rate " + std::to_string(rate), tried);
            // A loader heard at no rate is ended by the library: no later loader step runs.
            if (result_word(tried, 4) == 0) {
                lost = true;
                break;
            }
        }
        if (lost) {
            out.skip_rest({loader_steps.begin() + static_cast<long>(next), loader_steps.end()},
                          "the loader was lost at the rate before");
        } else {
            const auto crc_of = [&](const std::string& name, uint32_t first, uint32_t last,
                                    std::optional<uint32_t>& into) {
                const kr_status_record record = *kr_board_check_loader_crc(first, last - first + 1);
                if (record.status == 1)
                    into = result_word(record, 0);
                else
                    out.add(name + " (loader)", record);
            };
            crc_of("loader-crc", sector_first, crc_sector.end, sector_crc);
            crc_of("address-0", zero_first, bank.start + first_bytes - 1, zero_crc);
            if (check.write_test)
                out.add("write-test",
                        *kr_board_check_loader_write_test(static_cast<int>(*check.write_test)));
            out.add("loader-end", *kr_board_check_loader_end());
        }
    }
    compare_with_rom(out, "loader-crc", sector_first, crc_sector.end, sector_crc);
    compare_with_rom(out, "address-0", zero_first, bank.start + first_bytes - 1, zero_crc, mapping);
    out.finish(device.name);
    return out.failed() ? exit_mismatch : exit_ok;
}

} // namespace

void register_check_board_command(CLI::App& app, shared_options& options, command_action& action) {
    auto check = std::make_shared<check_options>();
    CLI::App* command = app.add_subcommand(
        "check-board", "Try every step the bootloader's path and the fast path rely on, one by "
                       "one, and report each (RAM and reads only unless --write-test)");
    command
        ->add_option("--fast-max-baud", check->fast_max_baud,
                     "The highest rate the loader is tried at (default 921600)")
        ->type_name("BAUD")
        ->check(positive_whole_number());
    command
        ->add_option("--sector", check->sector,
                     "The sector whose loader CRC is compared with the bootloader's read "
                     "(default 0)")
        ->type_name("N");
    command
        ->add_option("--write-test", check->write_test,
                     "Also erase SECTOR, write a pattern through the loader, check it and "
                     "write back what the sector held")
        ->type_name("SECTOR");
    command->callback([&options, &action, check] {
        action = [&options, check] { return run_check_board(options, *check); };
    });
}

} // namespace korrin_cli
