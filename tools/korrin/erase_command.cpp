// korrin erase (--all | --sectors LIST | --pages LIST | --for FILE).
#include <memory>

#include "commands.h"
#include "erasing.h"
#include "image_input.h"
#include "numbers.h"
#include "output.h"
#include "session.h"

namespace korrin_cli {

namespace {

struct erase_options {
    bool all = false;
    std::string sectors;
    std::string pages;
    std::string hex_file;
    image_options image;
};

int run_erase(const shared_options& options, const erase_options& o) {
    const int chosen = o.all + !o.sectors.empty() + !o.pages.empty() + !o.hex_file.empty();
    if (chosen != 1)
        usage_error("erase needs one of --all, --sectors LIST, --pages LIST or --for FILE");
    // Lists are checked against the part once it is known; their form is checked now.
    const std::vector<uint32_t> sectors =
        o.sectors.empty() ? std::vector<uint32_t>{} : parse_list(o.sectors, "sector", 127);
    const std::vector<uint32_t> pages =
        o.pages.empty() ? std::vector<uint32_t>{} : parse_list(o.pages, "page", 2047);
    std::unique_ptr<image_input> image;
    if (!o.hex_file.empty())
        image = std::make_unique<image_input>(o.hex_file, o.image);

    session target(options, single_port(options, "erase"));
    if (o.all) {
        erase_whole_device();
        note("Erased the whole device");
        json_result().add("erased", "all");
    } else if (!sectors.empty()) {
        erase_sectors(target, sectors);
        note("Erased %zu sectors", sectors.size());
        json_result().add_array("erased_sectors", sectors);
    } else if (!pages.empty()) {
        erase_pages(target, pages);
        note("Erased %zu pages", pages.size());
        json_result().add_array("erased_pages", pages);
    } else {
        const placed_image placed = image->place(target, false);
        const std::vector<uint32_t> erased = erase_sectors_for_hex(placed.hex_path());
        if (erased.empty())
            throw failure(exit_failed, o.hex_file + " holds no flash data: nothing to erase");
        note("Erased %zu sectors", erased.size());
        json_result().add_array("erased_sectors", erased);
    }
    return exit_ok;
}

} // namespace

void register_erase_command(CLI::App& app, shared_options& options, command_action& action) {
    auto o = std::make_shared<erase_options>();
    CLI::App* command = app.add_subcommand("erase", "Erase the whole device, sectors or pages");
    CLI::Option* all = command->add_flag("--all", o->all, "The whole device");
    CLI::Option* sectors =
        command->add_option("--sectors", o->sectors, "Sectors such as 0-3,8")->type_name("LIST");
    CLI::Option* pages =
        command->add_option("--pages", o->pages, "Pages such as 0-15 (parts with page erase)")
            ->type_name("LIST");
    CLI::Option* hex =
        command
            ->add_option("--for", o->hex_file,
                         "The sectors an image file touches (Intel HEX, ELF, S-record or binary)")
            ->type_name("FILE");
    add_image_options(*command, o->image, image_use::verify_or_erase);
    all->excludes(sectors)->excludes(pages)->excludes(hex);
    sectors->excludes(pages)->excludes(hex);
    pages->excludes(hex);
    command->callback(
        [&options, &action, o] { action = [&options, o] { return run_erase(options, *o); }; });
}

} // namespace korrin_cli
