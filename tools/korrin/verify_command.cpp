// korrin verify FILE: compare the sectors the file touches, and the RAM, with what programming the
// file leaves there: by each sector's CRC on parts with the CRC command, by the fast path's
// loader's CRC, or by reading them back.
#include <algorithm>
#include <cstring>
#include <memory>

#include "commands.h"
#include "erasing.h"
#include "fast_option.h"
#include "hex_ranges.h"
#include "image_input.h"
#include "output.h"
#include "refusal.h"
#include "sector_checks.h"
#include "session.h"
#include "target_report.h"

namespace korrin_cli {

void verify_with_progress(const session& target, const std::string& hex_file,
                          const std::vector<address_range>& file_ranges, bool skip_adjusters) {
    const device_entry& device = target.device();
    const bank_entry& bank = target.flash_bank();
    const bool has_flash = device.banks > 0 && bank.end > bank.start;
    uint64_t window = has_flash ? uint64_t{bank.end} - bank.start + 1 : 0;
    if (has_flash && boot_code_in_bank(device, bank))
        window = device.bootrom_address - bank.start;
    // The library reports every 512-byte block of the window, compared or not, and every
    // 512-byte piece of the RAM span; the display counts only what is compared: the blocks
    // the file touches and the RAM span.
    constexpr uint64_t block = 512;
    std::vector<bool> compared(has_flash ? static_cast<size_t>((window + block - 1) / block) : 0);
    uint64_t total = 0;
    uint64_t ram_first = UINT64_MAX, ram_last = 0;
    const uint64_t ram_end = uint64_t{device.ram_start} + device.ram_bytes - 1;
    for (const address_range& r : file_ranges) {
        if (has_flash && r.last >= bank.start && r.first < bank.start + window) {
            const uint64_t first = std::max<uint64_t>(r.first, bank.start) - bank.start;
            const uint64_t last = std::min<uint64_t>(r.last, bank.start + window - 1) - bank.start;
            for (uint64_t b = first / block; b <= last / block; ++b) {
                if (!compared[b])
                    total += block;
                compared[b] = true;
            }
        }
        if (r.last >= device.ram_start && r.first <= ram_end) {
            ram_first =
                std::min<uint64_t>(ram_first, std::max<uint64_t>(r.first, device.ram_start));
            ram_last = std::max<uint64_t>(ram_last, std::min<uint64_t>(r.last, ram_end));
        }
    }
    if (ram_first != UINT64_MAX)
        total += ram_last - ram_first + 1;

    progress_display display("verify", total);
    uint64_t done = 0;
    progress_handler handler = [&](int event, intptr_t value, int) {
        if (event != KR_PROGRESS_VERIFIED)
            return;
        const auto at = static_cast<uint64_t>(value);
        if (at < window) {
            if (!compared[at / block])
                return;
        }
        done += block;
        display.update(done);
    };
    const kr_status_record* record = kr_verify(hex_file.c_str(), skip_adjusters ? 1 : 0,
                                               progress_trampoline, progress_user(handler));
    display.finish(record->status == 1);
    if (record->status == KR_ERROR_VERIFYING) {
        const kr_failure_report& found = *kr_report_failure();
        if (found.has_address)
            throw flash_difference(
                {found.address},
                std::string(record->message, strnlen(record->message, sizeof record->message)));
        throw failure(
            exit_mismatch,
            std::string(record->message, strnlen(record->message, sizeof record->message)),
            record->status);
    }
    check(record);
}

namespace {

struct verify_options {
    std::string file;
    bool skip_adjusters = false;
    std::string method = "auto";
    image_options image;
    fast_choice fast;
};

int run_verify(const shared_options& options, const verify_options& o) {
    if (o.method != "auto" && o.method != "crc" && o.method != "readback")
        usage_error("malformed --method \"" + o.method + "\": expected auto, crc or readback");
    // Read before the port is opened, so that a refused file never costs a connection.
    const image_input image(o.file, o.image);
    session target(options, single_port(options, "verify"));
    report_target(options, target);
    const placed_image placed = image.place(target, false);
    const std::vector<address_range> ranges = placed.ranges();
    const device_entry& device = target.device();
    if (o.method == "crc" && !device.has_crc)
        usage_error(std::string(device.name) +
                    "'s bootloader has no CRC command; use --method readback");
    try {
        if (device.banks == 0) {
            // RAM alone: nothing that programming adds, the file's bytes are all there is.
            fast_scope fast(o.fast);
            verify_with_progress(target, placed.hex_path(), ranges, false);
            fast.end_loader();
            fast.report();
            json_result().add("verify_method", "readback");
        } else {
            // Every method compares the sectors the file touches with what `program FILE` leaves
            // there: the file's bytes, the checksum word, erased bytes elsewhere (and the
            // adjusters, with --skip-adjusters); RAM is read back.
            const flash_contents expected(device, target.bank(),
                                          {placed.hex_path(), {}, -1, o.skip_adjusters});
            const std::vector<sector> sectors = touched_sectors(target, expected, ranges, false);
            if (sectors.empty() && expected.ram().empty())
                throw failure(
                    exit_failed,
                    "Operation Failed. (nothing to verify - flash and RAM are not used in "
                    "hex file)",
                    -18);
            fast_scope fast(o.fast);
            // The library's chain takes the cheapest check: with --fast the loader's CRC, where
            // the loader does not run the bootloader's CRC on parts that have it.
            const check_method method = o.method == "readback" ? check_method::readback
                                        : o.method == "crc"    ? check_method::bootloader_crc
                                                               : check_method::cheapest;
            const check_outcome checked = verify_contents(target, expected, sectors, true, method);
            fast.end_loader();
            fast.report();
            json_result().add("verify_method", checked.method);
        }
    } catch (const failure& error) {
        rethrow_with_cause(error, device);
    }
    note("Verified: the device matches %s", o.file.c_str());
    json_result().add("verified", true);
    return exit_ok;
}

} // namespace

void register_verify_command(CLI::App& app, shared_options& options, command_action& action) {
    auto o = std::make_shared<verify_options>();
    CLI::App* command =
        app.add_subcommand("verify", "Compare the flash bank and RAM with an image file");
    command->add_option("file", o->file, "Intel HEX, ELF, S-record or raw binary file")
        ->type_name("FILE")
        ->required();
    add_image_options(*command, o->image, image_use::verify_or_erase);
    command->add_flag(
        "--skip-adjusters", o->skip_adjusters,
        "The image was programmed with --adjusters: expect each sector's adjuster byte");
    command
        ->add_option("--method", o->method,
                     "auto: each sector's CRC where the part has the command, else read back "
                     "(default; with --fast the loader's CRC); crc; readback")
        ->type_name("METHOD");
    add_fast_options(command, o->fast);
    command->callback(
        [&options, &action, o] { action = [&options, o] { return run_verify(options, *o); }; });
}

} // namespace korrin_cli
