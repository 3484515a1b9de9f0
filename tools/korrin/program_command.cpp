// korrin program FILE: erase what the inputs touch (or all, or nothing), program, verify (by
// the sectors' CRCs where the part has the command) and optionally start the application. A line
// failure part-way is resumed on a new connection. Several --port: every board at once.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>

#include "commands.h"
#include "erasing.h"
#include "fast_option.h"
#include "hex_ranges.h"
#include "image_input.h"
#include "interrupt.h"
#include "numbers.h"
#include "output.h"
#include "production.h"
#include "program_inputs.h"
#include "program_job.h"
#include "sector_checks.h"
#include "session.h"
#include "station/job_file.h"
#include "system.h"
#include "target_readings.h"
#include "target_report.h"

namespace korrin_cli {

namespace {

struct program_options {
    std::string hex_file;
    std::string erase = "auto";
    bool verify = false;
    bool no_verify = false;
    bool skip_unchanged = false;
    int retries = 3;
    std::string fill;
    bool adjusters = false;
    std::vector<std::string> data;
    std::vector<std::string> binaries;
    std::vector<std::string> hex_files;
    std::vector<std::string> generators;
    std::string jit;
    std::string jit_args;
    int jit_timeout_s = 30;
    bool reset = false;
    image_options image;
    fast_choice fast;
    std::string job;
    int64_t unit_serial = -1; // for a job that issues serial numbers
};

// The inputs, checked before anything is opened.
struct program_plan {
    std::vector<kr_production_task> tasks;
    std::vector<address_range> ranges; // what the inputs known in advance touch
    std::vector<program_input> inputs; // those of them besides FILE, one by one
    bool unknown_inputs = false;       // a generator or JIT module: known only when it runs
    int fill = -1;
    std::shared_ptr<const image_input> image; // FILE, placed once the part is known
};

kr_production_task task_of(uint32_t type, uint32_t address, const std::string& path) {
    kr_production_task task{};
    task.type = type;
    task.address = address;
    if (path.size() >= sizeof task.path)
        usage_error("path or command longer than " + std::to_string(sizeof task.path - 1) +
                    " characters: \"" + path.substr(0, 40) + "...\"");
    std::memcpy(task.path, path.c_str(), path.size());
    return task;
}

long file_size(const std::string& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    return file ? static_cast<long>(file.tellg()) : -1;
}

void add_input(program_plan& plan, const std::string& name, uint32_t address, uint64_t size) {
    if (address + size - 1 > UINT32_MAX)
        usage_error(name + ": " + size_text(size) + " from " + hex32(address) +
                    " run past the 32-bit address space");
    const address_range range{address, static_cast<uint32_t>(address + size - 1)};
    add_range(plan.ranges, range);
    plan.inputs.push_back({name, {range}});
}

program_plan plan_of(const program_options& o) {
    program_plan plan;
    if (o.hex_file.empty() && o.data.empty() && o.binaries.empty() && o.hex_files.empty() &&
        o.generators.empty() && o.jit.empty())
        usage_error("nothing to program: give FILE, --data, --bin, --hex, --generator or "
                    "--jit");
    if (o.verify && o.hex_file.empty())
        usage_error("--verify compares against FILE; give one");
    if (o.erase != "auto" && o.erase != "all" && o.erase != "none")
        usage_error("malformed --erase \"" + o.erase + "\": expected auto, all or none");
    if (o.verify && o.no_verify)
        usage_error("--verify and --no-verify contradict each other");
    if (o.skip_unchanged && o.erase != "auto")
        usage_error("--skip-unchanged erases only the sectors that differ; it does not go with "
                    "--erase " +
                    o.erase);
    if (o.skip_unchanged && !o.jit.empty())
        usage_error("--skip-unchanged cannot know what --jit will write");
    if (!o.fill.empty()) {
        const uint32_t fill = parse_number(o.fill, "--fill byte");
        if (fill > 0xFF)
            usage_error("--fill " + o.fill + " is more than a byte");
        plan.fill = static_cast<int>(fill);
    }
    if (!o.hex_file.empty())
        plan.image = std::make_shared<const image_input>(o.hex_file, o.image);
    for (const std::string& text : o.data) {
        const auto [address_text, bytes_text] = split_assignment(text, "--data");
        uint32_t address = parse_number(address_text, "--data address");
        const std::vector<uint8_t> bytes = parse_hex_bytes(bytes_text, "--data bytes");
        add_input(plan, "--data " + text, address, bytes.size());
        // A task carries at most 128 bytes; longer data take several.
        for (size_t at = 0; at < bytes.size(); at += 128) {
            kr_production_task task = task_of(task_data, address + static_cast<uint32_t>(at), "");
            task.length = static_cast<uint32_t>(std::min<size_t>(128, bytes.size() - at));
            std::memcpy(task.data, bytes.data() + at, task.length);
            plan.tasks.push_back(task);
        }
    }
    for (const std::string& text : o.binaries) {
        const auto [address_text, path] = split_assignment(text, "--bin");
        const uint32_t address = parse_number(address_text, "--bin address");
        require_readable(path, "the binary file");
        const long size = file_size(path);
        if (size > 0)
            add_input(plan, "--bin " + text, address, static_cast<uint64_t>(size));
        plan.tasks.push_back(task_of(task_binary_file, address, path));
    }
    for (const std::string& path : o.hex_files) {
        require_readable(path, "the Intel HEX file");
        program_input input{"--hex " + path, hex_file_ranges(path)};
        for (const address_range& r : input.ranges)
            add_range(plan.ranges, r);
        plan.inputs.push_back(std::move(input));
        plan.tasks.push_back(task_of(task_hex_file, 0, path));
    }
    if (!o.jit.empty()) {
        require_command(o.jit, "the JIT module");
        plan.unknown_inputs = true;
    }
    return plan;
}

// The plan with the image placed on this board's part and what the generators printed for it, as
// HEX file tasks.
program_plan with_generated(const program_plan& plan, const generated_inputs& generated,
                            const placed_image& image) {
    program_plan full = plan;
    for (const address_range& r : image.ranges())
        add_range(full.ranges, r);
    for (const std::string& path : generated.files())
        full.tasks.push_back(task_of(task_hex_file, 0, path));
    full.inputs.insert(full.inputs.end(), generated.inputs().begin(), generated.inputs().end());
    for (const address_range& r : generated.ranges())
        add_range(full.ranges, r);
    return full;
}

// A protected part refuses what programming needs; telling so before the erase leaves the
// chip as it was, where the bootloader would refuse only after some sectors were gone.
// Returns the protection level (0 none, or a part that cannot tell). A level the line does not
// let be read is a line failure, which the job's retries get past.
int check_protection(const shared_options& options, const session& target, const program_options& o,
                     const program_plan& plan) {
    const int level = read_protection(options, target).level;
    if (level == 0)
        return 0;
    const std::vector<sector> sectors = sectors_of(target.device(), target.bank());
    bool sector0 = plan.fill >= 0; // a JIT module's data is not known here
    for (const address_range& r : plan.ranges)
        sector0 = sector0 || (!sectors.empty() && r.first <= sectors.front().end &&
                              r.last >= sectors.front().start);
    const std::string name = target.device().name;
    const std::string remedy =
        ". Nothing was erased. To reprogram it, erase the whole device (`korrin erase --all`), "
        "reset it into its bootloader (the protection is read at the reset), then program";
    if (level >= 2)
        throw failure(exit_failed, name +
                                       " is code-read protected (CRP2 or CRP3): its "
                                       "bootloader allows no write and only an erase of the "
                                       "whole device" +
                                       remedy);
    if (sector0)
        throw failure(exit_failed, name +
                                       " is code-read protected (CRP1): its bootloader "
                                       "erases sector 0 only together with every other "
                                       "sector and writes nothing into sector 0" +
                                       remedy);
    if (o.verify)
        throw failure(exit_failed, name +
                                       " is code-read protected (CRP1): its bootloader "
                                       "refuses to read back, so --verify cannot compare" +
                                       remedy + " (or program without --verify)");
    return level;
}

// Bytes the programming will send, for the progress bar: the copy blocks of the flash window
// and the RAM span the known inputs touch.
uint64_t expected_bytes(const session& target, const program_plan& plan) {
    const device_entry& device = target.device();
    const bank_entry& bank = target.flash_bank();
    const bool has_flash = device.banks > 0 && bank.end > bank.start;
    uint64_t window = has_flash ? uint64_t{bank.end} - bank.start + 1 : 0;
    if (has_flash && boot_code_in_bank(device, bank))
        window = device.bootrom_address - bank.start;
    const uint32_t block = target.flash_block() ? target.flash_block() : 1024;
    if (plan.fill >= 0 && plan.fill != 0xFF)
        return window;
    uint64_t total = 0;
    int64_t last_block = -1;
    uint64_t ram_first = UINT64_MAX, ram_last = 0;
    for (const address_range& r : plan.ranges) {
        if (has_flash && r.last >= bank.start && r.first < bank.start + window) {
            const uint64_t first = std::max<uint64_t>(r.first, bank.start) - bank.start;
            const uint64_t last = std::min<uint64_t>(r.last, bank.start + window - 1) - bank.start;
            for (uint64_t b = first / block; b <= last / block; ++b) {
                if (static_cast<int64_t>(b) > last_block) {
                    total += block;
                    last_block = static_cast<int64_t>(b);
                }
            }
        }
        const uint64_t ram_end = uint64_t{device.ram_start} + device.ram_bytes - 1;
        if (r.last >= device.ram_start && r.first <= ram_end) {
            ram_first =
                std::min<uint64_t>(ram_first, std::max<uint64_t>(r.first, device.ram_start));
            ram_last = std::max<uint64_t>(ram_last, std::min<uint64_t>(r.last, ram_end));
        }
    }
    if (ram_first != UINT64_MAX)
        total += ram_last - ram_first + 1;
    return total;
}

void erase_step(const session& target, const program_options& o, const program_plan& plan,
                flash_changes& changes) {
    if (o.erase == "none")
        return;
    if (sectors_of(target.device(), target.bank()).empty()) {
        note("%s has no flash: nothing to erase", target.device().name);
        return;
    }
    // With a fill byte every block of the window is written, so every sector must be blank.
    if (o.erase == "all" || (plan.fill >= 0 && plan.fill != 0xFF)) {
        erase_whole_device(&changes);
        json_result().add("erased", "all");
        return;
    }
    if (plan.unknown_inputs)
        note("note: --erase auto does not know what --jit will write; its sectors are erased "
             "only when the other inputs touch them");
    std::vector<uint32_t> erased;
    if (plan.tasks.empty() && !o.hex_file.empty()) {
        erased = erase_sectors_for_hex(o.hex_file, &changes);
    } else if (!plan.ranges.empty()) {
        // The library erases by one HEX file; a file that touches what all inputs touch
        // stands for them.
        std::string path;
        std::string error;
        if (!write_temp_file("korrin-erase-", ranges_as_hex(plan.ranges), path, error))
            throw failure(exit_failed, "cannot write a temporary file: " + error);
        try {
            erased = erase_sectors_for_hex(path, &changes);
        } catch (...) {
            std::remove(path.c_str());
            throw;
        }
        std::remove(path.c_str());
    }
    json_result().add_array("erased_sectors", erased);
}

void program_step(const session& target, const program_options& o, const program_plan& plan,
                  flash_changes& changes, program_job* job) {
    const device_entry& device = target.device();
    const bank_entry& bank = target.flash_bank();
    const uint64_t window =
        device.banks > 0 && bank.end > bank.start ? uint64_t{bank.end} - bank.start + 1 : 0;
    const std::vector<sector> sectors = sectors_of(device, target.bank());
    progress_display display("program", expected_bytes(target, plan));
    uint64_t done = 0;
    progress_handler handler = [&](int event, intptr_t value, int) {
        if (event == 9) {
            note("JIT module: %s", reinterpret_cast<const char*>(value));
            return;
        }
        if (event != 3)
            return;
        const bool flash = static_cast<uint64_t>(value) < window;
        if (flash && job) {
            job->block_written(static_cast<uint64_t>(value), changes);
        } else if (flash) {
            const uint64_t address = bank.start + static_cast<uint64_t>(value);
            for (const sector& s : sectors) {
                if (address >= s.start && address <= s.end)
                    changes.add_written(s.number);
            }
        }
        done += flash ? target.flash_block() : device.ram_chunk_size;
        display.update(done);
    };
    const kr_status_record* record = kr_program3(
        o.hex_file.c_str(), o.adjusters ? 1 : 0, plan.fill >= 0 ? 1 : 0,
        plan.fill >= 0 ? plan.fill : 0, 0, static_cast<int>(plan.tasks.size()),
        plan.tasks.empty() ? nullptr : plan.tasks.data(), o.jit.empty() ? nullptr : o.jit.c_str(),
        o.jit_args.c_str(), o.jit_timeout_s, 0, 0, progress_trampoline, progress_user(handler));
    display.finish(record->status == 1);
    const kr_status_record& ok = check(record);
    json_result().add("programmed", true).add("ram_end", result_word(ok, 0));
}

} // namespace

// Shared with `verify`: kr_verify with its progress bar.
void verify_with_progress(const session& target, const std::string& hex_file,
                          const std::vector<address_range>& file_ranges, bool skip_adjusters);

namespace {

// The failure with what the flash was left holding, once something was erased or written.
[[noreturn]] void rethrow_with_changes(const failure& error, const flash_changes& changes,
                                       bool programmed) {
    if (!changes.any())
        throw error;
    changes.add_to_json();
    std::string message = error.what();
    const bool sentence = !message.empty() && message.back() == '.';
    message += (sentence ? " Before this, " : "; before this, ") + changes.text() +
               (programmed ? "" : ": the flash holds neither what it held nor the image") +
               (sentence ? "." : "");
    throw failure(error.exit_code, message, error.library_status);
}

// The sources of the image when the tool knows them all (a JIT module's data it does not).
std::optional<program_sources> known_sources(const program_options& o, const program_plan& plan) {
    if (plan.unknown_inputs)
        return std::nullopt;
    return program_sources{o.hex_file, plan.tasks, plan.fill, o.adjusters};
}

// The check after programming: none, the read-back of FILE.hex (--verify), the CRC of every
// sector the run touched, or only the sectors a retry redid.
// Checks the sectors no check has found right since they were written (all of them the first
// time), every sector that differs listed in the failure: a retry reads back only what it did
// again, and each read of the line is one more chance for noise to garble it.
check_outcome check_unchecked(const session& target, program_job& job, check_method method) {
    const std::vector<sector> sectors = job.unchecked();
    check_outcome checked;
    try {
        checked = verify_contents(target, job.expected(), sectors, true, method, true);
    } catch (const flash_difference& difference) {
        job.checked(sectors, difference.addresses);
        throw;
    }
    job.checked(sectors, {});
    if (checked.by_loader)
        note("Verified %zu sectors by the loader's %s", sectors.size(),
             checked.method == "loader_crc" ? "CRC" : "read-back");
    json_result().add("verified", true).add("verify_method", checked.method);
    return checked;
}

// With --fast the loader checks every part, those without the CRC command too, in the start of
// it that wrote them; where it does not run, the bootloader's CRC on parts that have it.
void check_after_programming(const session& target, const program_options& o, program_job* job,
                             bool crc_all) {
    if (o.verify && job) {
        // Sector by sector, so that a read garbled on the way back is read again rather than
        // failing the whole comparison.
        check_unchecked(target, *job, check_method::readback);
        return;
    }
    if (o.verify) {
        verify_with_progress(target, o.hex_file, hex_file_ranges(o.hex_file), o.adjusters);
        json_result().add("verified", true).add("verify_method", "readback");
    }
    if (crc_all) {
        check_unchecked(target, *job, check_method::cheapest);
    } else if (job && !job->redone().empty() && !o.no_verify) {
        verify_contents(target, job->expected(), job->redone(), job->ram_redone(),
                        check_method::cheapest, true);
        json_result().add("verified_redone", true);
    }
}

// --skip-unchanged: the sectors that already hold what they must are confirmed (and count as
// checked) without an erase; the job erases and programs the rest.
void skip_unchanged_sectors(const session& target, program_job& job) {
    std::vector<uint32_t> unchanged;
    const std::vector<sector> sectors = job.sectors();
    const std::vector<bool> same = sectors_unchanged(target, job.expected(), sectors);
    for (size_t i = 0; i < sectors.size(); ++i) {
        if (same[i]) {
            job.confirm(sectors[i].number);
            job.checked({sectors[i]}, {});
            unchanged.push_back(sectors[i].number);
        }
    }
    note("%zu of %zu sectors already hold the image%s%s", unchanged.size(), job.sectors().size(),
         unchanged.empty() ? "" : ": ", number_list(unchanged).c_str());
    json_result().add_array("unchanged_sectors", unchanged);
}

void program_board(const shared_options& options, const program_options& given,
                   const program_plan& known, const std::string& port) {
    generated_inputs generated;
    generated.run(given.generators);
    if (const device_entry* named = named_device(options))
        check_inputs_on(*named, options.bank, generated.inputs(), given.image.ignore_outside,
                        false);
    stop_if_interrupted();
    session target(options, port);
    report_target(options, target);
    const placed_image image = known.image ? known.image->place(target, true) : placed_image{};
    program_options o = given;
    o.hex_file = image.hex_path();
    const program_plan plan = with_generated(known, generated, image);
    check_inputs_on(target.device(), target.bank(), plan.inputs, o.image.ignore_outside, true);

    const std::optional<program_sources> sources = known_sources(o, plan);
    std::optional<flash_contents> expected;
    std::optional<program_job> job;
    if (sources && target.device().banks > 0) {
        expected.emplace(target.device(), target.bank(), *sources);
        const bool whole = plan.fill >= 0 && plan.fill != 0xFF;
        job.emplace(target, *expected, touched_sectors(target, *expected, plan.ranges, whole),
                    o.erase == "all" || whole);
        if (o.erase == "none")
            job->erased_all();
    }
    // Known once read: a retry before the first erase reads it again on its new connection.
    std::optional<int> protection;
    const int retries = job && o.erase != "none" ? o.retries : 0;

    flash_changes changes;
    bool program_done = false; // without a job: the library's programming returned
    // --retries bounds the failures in a row that confirm nothing new: on a noisy line a long
    // run fails several times, but each attempt leaves more sectors confirmed.
    int fruitless = 0;
    size_t best = 0;
    bool reconnect = true;
    bool started = false; // the first erase or write was begun
    fast_scope fast(o.fast);
    for (int attempt = 0;; ++attempt) {
        try {
            // The line is sound after a check that found a difference.
            if (attempt > 0 && reconnect)
                job->reconnect(options, target);
            if (!protection) {
                protection = check_protection(options, target, o, plan);
                stop_if_interrupted();
            }
            if (!started && o.skip_unchanged) {
                started = true;
                skip_unchanged_sectors(target, *job);
                job->redo(target, changes, false);
            } else if (!started) {
                started = true;
                erase_step(target, o, plan, changes);
                if (job)
                    job->erased_all();
                stop_if_interrupted();
                program_step(target, o, plan, changes, job ? &*job : nullptr);
                fast.report();
                program_done = true;
                if (job)
                    job->ram_written();
            } else {
                job->redo(target, changes, true);
            }
            stop_if_interrupted();
            const bool crc_all = job && !o.verify && !o.no_verify &&
                                 (target.device().has_crc || o.fast.on) && *protection == 0;
            check_after_programming(target, o, job ? &*job : nullptr, crc_all);
            fast.end_loader();
            break;
        } catch (const failure& error) {
            const bool programmed =
                job ? job->pending().empty() && !job->ram_pending() : program_done;
            const auto* difference = dynamic_cast<const flash_difference*>(&error);
            if (difference && job) {
                for (const uint32_t address : difference->addresses)
                    job->differs_at(address);
            }
            // A difference outside what the run programs is not the line's doing.
            const bool redoable = line_failure(error) &&
                                  !(difference && job->pending().empty() && !job->ram_pending());
            reconnect = !difference;
            const size_t now_confirmed = job ? job->progress() : 0;
            fruitless = now_confirmed > best ? 1 : fruitless + 1;
            best = std::max(best, now_confirmed);
            if (fruitless > retries || !redoable) {
                if (job)
                    job->add_to_json();
                if (attempt == 0)
                    rethrow_with_changes(error, changes, programmed);
                rethrow_with_changes(failure(error.exit_code,
                                             std::string(error.what()) + " (after " +
                                                 std::to_string(attempt) +
                                                 (attempt == 1 ? " retry)" : " retries)"),
                                             error.library_status),
                                     changes, programmed);
            }
            job->report_retry(attempt + 1, fruitless, retries, error);
        }
    }
    if (job)
        job->add_to_json();
    if (o.skip_unchanged)
        json_result().add_array("erased_sectors", changes.erased);
    if (o.reset) {
        // A go to the bank's start, as `korrin reset` does: the vector-table start reads the
        // table through the boot ROM's mapping on parts that show the boot ROM at 0.
        check(kr_reset(1, target.flash_bank().start, 1));
        target.disconnect();
        note("Started the application");
        json_result().add("started", true);
    }
}

// The job's settings in place of the command line's: it fixes the image and how it is written.
program_options with_job(const job_file& job, const program_options& given,
                         std::optional<uint64_t> unit_serial) {
    program_options o = given;
    o.hex_file = job.image;
    o.image.format = job.format;
    o.verify = job.verify == "readback";
    o.no_verify = job.verify == "none";
    o.erase = job.erase;
    o.retries = job.retries;
    o.fast.on = job.fast;
    o.reset = job.reset;
    if (job.serial && unit_serial)
        o.data.push_back(serial_data(*job.serial, *unit_serial));
    return o;
}

void require_crc(const shared_options& options, const job_file& job) {
    const device_entry* device = named_device(options);
    if (job.verify == "crc" && device && !device->has_crc)
        usage_error(job.path + ": verify = \"crc\": " + job.device +
                    "'s bootloader has no CRC command; use \"readback\"");
}

int run_program(const shared_options& options, const program_options& o);

int run_job(shared_options& options, const program_options& given) {
    if (!given.hex_file.empty())
        usage_error("--job names the image; FILE does not go with it");
    const job_file job = read_job_file(given.job);
    apply_job_connection(job, options);
    require_crc(options, job);
    std::optional<uint64_t> serial;
    if (job.serial) {
        if (given.unit_serial < 0)
            usage_error("the job gives every board a serial number: name this board's with "
                        "--unit-serial N (`korrin station` issues them itself)");
        const uint64_t value = static_cast<uint64_t>(given.unit_serial);
        if (value < job.serial->start || value > job.serial->last)
            usage_error("--unit-serial " + std::to_string(value) + " is outside the job's range " +
                        std::to_string(job.serial->start) + " to " +
                        std::to_string(job.serial->last));
        serial = value;
    } else if (given.unit_serial >= 0) {
        usage_error("--unit-serial: the job has no [serial] table");
    }
    return run_program(options, with_job(job, given, serial));
}

int run_program(const shared_options& options, const program_options& o) {
    const program_plan plan = plan_of(o);
    // A named part lets the inputs be checked against it before any port is opened.
    if (const device_entry* named = named_device(options)) {
        require_bank(*named, options.bank);
        if (plan.image)
            plan.image->check_on(*named, options.bank, true);
        check_inputs_on(*named, options.bank, plan.inputs, o.image.ignore_outside, false);
    }
    if (options.ports.size() > 1 && !options.use_probe) {
        // Everything that can be refused is refused once, before any board is touched.
        if (const device_entry* named = named_device(options))
            require_bank(*named, options.bank);
        connect_params(options, options.ports.front(), 0);
        return run_on_every_port(
            options.ports, [&](const std::string& port) { program_board(options, o, plan, port); });
    }
    program_board(options, o, plan, single_port(options, "program"));
    return exit_ok;
}

} // namespace

void program_job_board(const shared_options& options, const job_file& job, const std::string& port,
                       std::optional<uint64_t> unit_serial) {
    require_crc(options, job);
    const program_options o = with_job(job, program_options{}, unit_serial);
    const program_plan plan = plan_of(o);
    program_board(options, o, plan, port);
}

void register_program_command(CLI::App& app, shared_options& options, command_action& action) {
    auto o = std::make_shared<program_options>();
    CLI::App* command = app.add_subcommand(
        "program", "Erase, program, and optionally verify and start, an image (several --port: "
                   "every board at once)");
    command
        ->add_option("file", o->hex_file,
                     "Image to program: Intel HEX, ELF, S-record or (with a .bin name or "
                     "--format bin) raw binary")
        ->type_name("FILE");
    add_image_options(*command, o->image, image_use::program);
    command
        ->add_option("--erase", o->erase,
                     "auto: the sectors the inputs touch (default); all: the whole device; "
                     "none: no erase")
        ->type_name("MODE");
    command->add_flag("--verify", o->verify,
                      "Read back and compare with FILE afterwards (without it, parts with the "
                      "CRC command compare each sector's CRC)");
    command->add_flag("--no-verify", o->no_verify, "Do not compare the sectors' CRCs afterwards");
    command->add_flag("--skip-unchanged", o->skip_unchanged,
                      "Erase and program only the sectors that do not hold the image already");
    command
        ->add_option("--retries", o->retries,
                     "After a line failure, connect again and redo the unconfirmed sectors up "
                     "to N times (default 3)")
        ->type_name("N")
        ->check(whole_number(0, 100));
    command->add_option("--fill", o->fill, "Unused flash holds BYTE rather than 0xFF")
        ->type_name("BYTE");
    command->add_flag("--adjusters", o->adjusters,
                      "Make every sector's bytes sum to 0xAB through its last byte");
    command
        ->add_option("--data", o->data,
                     "Program bytes at an address: ADDR=HEXBYTES, e.g. 0x7F00=DEADBEEF "
                     "(repeatable)")
        ->type_name("ADDR=HEXBYTES");
    command
        ->add_option("--bin", o->binaries,
                     "Program a binary file at an address: ADDR=FILE (repeatable)")
        ->type_name("ADDR=FILE");
    command->add_option("--hex", o->hex_files, "Program another Intel HEX file (repeatable)")
        ->type_name("FILE.hex");
    command
        ->add_option("--generator", o->generators,
                     "Program the Intel HEX text a command prints (repeatable)")
        ->type_name("COMMAND");
    CLI::Option* jit = command->add_option(
        "--jit", o->jit, "Run a JIT module that writes production data, and program it");
    jit->type_name("COMMAND");
    command->add_option("--jit-args", o->jit_args, "Arguments for the JIT module")
        ->type_name("TEXT")
        ->needs(jit);
    command
        ->add_option("--jit-timeout", o->jit_timeout_s,
                     "Seconds to wait for the JIT module (default 30)")
        ->type_name("SECONDS")
        ->check(whole_number(1, 3600))
        ->needs(jit);
    command->add_flag("--reset", o->reset,
                      "Start the application afterwards (as `korrin reset` does)");
    add_fast_options(command, o->fast);
    command
        ->add_option("--job", o->job,
                     "Run a production job file once: its image, part and settings (see "
                     "`korrin station`)")
        ->type_name("JOB.toml");
    command
        ->add_option("--unit-serial", o->unit_serial,
                     "With --job: the serial number this board gets, for a job that issues them")
        ->type_name("N")
        ->check(whole_number(0, UINT32_MAX));
    command->callback([&options, &action, o] {
        action = [&options, o] {
            return o->job.empty() ? run_program(options, *o) : run_job(options, *o);
        };
    });
}

} // namespace korrin_cli
