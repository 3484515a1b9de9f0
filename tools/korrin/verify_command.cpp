// korrin verify FILE: compare the flash bank and RAM with an image file.
#include <algorithm>
#include <cstring>
#include <memory>

#include "commands.h"
#include "erasing.h"
#include "fast_option.h"
#include "hex_ranges.h"
#include "image_input.h"
#include "output.h"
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
        if (event != 6)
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
    if (record->status == -17) {
        const std::string message(record->message,
                                  strnlen(record->message, sizeof record->message));
        throw failure(exit_mismatch, message, record->status);
    }
    check(record);
}

namespace {

int run_verify(const shared_options& options, const std::string& file, bool skip_adjusters,
               const image_options& image_options, const fast_choice& choice) {
    // Read before the port is opened, so that a refused file never costs a connection.
    const image_input image(file, image_options);
    session target(options, single_port(options, "verify"));
    report_target(target);
    const placed_image placed = image.place(target, false);
    fast_scope fast(choice);
    verify_with_progress(target, placed.hex_path(), placed.ranges(), skip_adjusters);
    fast.report();
    note("Verified: the device matches %s", file.c_str());
    json_result().add("verified", true);
    return exit_ok;
}

} // namespace

void register_verify_command(CLI::App& app, shared_options& options, command_action& action) {
    auto file = std::make_shared<std::string>();
    auto skip = std::make_shared<bool>(false);
    auto image = std::make_shared<image_options>();
    auto fast = std::make_shared<fast_choice>();
    CLI::App* command =
        app.add_subcommand("verify", "Compare the flash bank and RAM with an image file");
    command->add_option("file", *file, "Intel HEX, ELF, S-record or raw binary file")
        ->type_name("FILE")
        ->required();
    add_image_options(*command, *image, image_use::verify_or_erase);
    command->add_flag("--skip-adjusters", *skip,
                      "Leave each sector's last byte out (images programmed with --adjusters)");
    add_fast_options(command, *fast);
    command->callback([&options, &action, file, skip, image, fast] {
        action = [&options, file, skip, image, fast] {
            return run_verify(options, *file, *skip, *image, *fast);
        };
    });
}

} // namespace korrin_cli
