#include "image_input.h"

#include <cstdio>

#include "failure.h"
#include "image_part.h"
#include "numbers.h"
#include "output.h"
#include "system.h"

namespace korrin_cli {

void add_image_options(CLI::App& command, image_options& options, image_use use) {
    command
        .add_option("--format", options.format,
                    "The file's format: hex, elf, srec or bin (default: told by its content)")
        ->type_name("FORMAT");
    command
        .add_option("--base", options.base,
                    "Where a raw binary file starts (default: the flash bank's start)")
        ->type_name("ADDR");
    if (use == image_use::info)
        return;
    command.add_flag("--ignore-outside", options.ignore_outside,
                     use == image_use::program
                         ? "Leave out the data of FILE, --data, --bin, --hex and --generator "
                           "outside the part's flash bank and RAM instead of refusing it"
                         : "Leave out the image's data outside the part's flash bank and RAM "
                           "instead of refusing the image");
    if (use == image_use::program)
        command.add_flag("--allow-lock", options.allow_lock,
                         "Program an image that sets CRP3 or NO_ISP, after which the part can "
                         "never be reprogrammed over ISP");
}

placed_image::~placed_image() {
    if (temporary_)
        std::remove(hex_path_.c_str());
}

placed_image::placed_image(placed_image&& other) noexcept
    : hex_path_(std::move(other.hex_path_)), temporary_(other.temporary_),
      ranges_(std::move(other.ranges_)) {
    other.temporary_ = false;
}

image_input::image_input(const std::string& path, const image_options& options)
    : path_(path), options_(options) {
    const image_format forced =
        options.format == "auto" ? image_format::automatic : parse_image_format(options.format);
    if (!options.base.empty()) {
        base_ = parse_number(options.base, "--base address");
        if (*base_ % 4 != 0)
            usage_error("--base " + options.base + " is not word-aligned (a multiple of 4)");
    }
    if (image_file_format(path, forced) == image_format::bin) {
        // Told from the file system before the file is read whole: no part could take more.
        const uint64_t size = image_file_size(path);
        check_address_space(path, base_.value_or(0), size);
        const named_memory largest = largest_memory_of_any_part();
        if (size > largest.bytes)
            usage_error("\"" + path + "\" (" + size_text(size) +
                        ") is larger than any part's memory, so no part can hold it as a raw "
                        "binary (the largest: " +
                        largest.part + "'s " + largest.kind + ", " + size_text(largest.bytes) +
                        ")");
    }
    file_ = read_image_file(path, forced, base_);
    if (base_ && file_.format != image_format::bin)
        usage_error("--base places a raw binary file; \"" + path + "\" is " +
                    format_name(file_.format) + ", which carries its own addresses");
}

image_data image_input::data_at(uint32_t flash_start) const {
    if (file_.format != image_format::bin)
        return file_.data;
    const std::vector<uint8_t>& bytes = file_.data.segments().front().bytes;
    image_data data;
    add_image_bytes(data, path_, base_.value_or(flash_start), bytes.data(), bytes.size());
    return data;
}

image_data image_input::check(const device_entry& device, unsigned bank, bool programming,
                              bool tell) const {
    const std::vector<memory_area> memories = memories_of(device, bank);
    const uint32_t flash_start = bank_of(device, bank).start;
    const image_data data = data_at(flash_start);
    if (file_.format == image_format::bin) {
        const uint32_t base = data.segments().front().address;
        const uint64_t size = data.total_bytes();
        if (!memory_holding(memories, base, data.segments().front().last()))
            usage_error("\"" + path_ + "\" (" + size_text(size) + ") at " + hex32(base) +
                        " does not fit the memories of " + device.name + " (" +
                        memories_text(memories) + "); nothing was erased");
    }
    const outside_data outside = data_outside(data, memories);
    if (outside.bytes != 0 && !options_.ignore_outside)
        usage_error("\"" + path_ + "\" has data at " + hex32(outside.first) +
                    ", outside the memories of " + device.name + " (" + memories_text(memories) +
                    "); nothing was erased. --ignore-outside leaves out what lies outside");
    if (outside.bytes != 0 && tell)
        note("Leaving out %llu bytes of %s outside %s's memories, the first at %s",
             static_cast<unsigned long long>(outside.bytes), path_.c_str(), device.name,
             hex32(outside.first).c_str());

    if (programming)
        check_bootloader_ram(device, data, tell);

    const crp_word crp = crp_word_of(data, flash_start, device.crp_offset);
    if (programming && locks_out_isp(crp.level)) {
        const std::string why = std::string("the image sets ") + crp_name(crp.level) + " (" +
                                hex32(crp.value) + " at " + hex32(crp.address) +
                                "): after the next reset " + device.name +
                                " can never be reprogrammed over ISP";
        if (!options_.allow_lock)
            usage_error("\"" + path_ + "\": " + why +
                        "; nothing was erased. --allow-lock programs it all the same");
        if (tell)
            warn(why);
    } else if (programming && crp.level == crp_level::crp2 && tell) {
        // What `crp --set CRP2` asks --force for: the part stays reprogrammable, but only
        // after an erase of the whole device.
        warn(std::string("the image sets CRP2 (") + hex32(crp.value) + " at " + hex32(crp.address) +
             "): after the next reset " + device.name +
             " allows no reads and no writes over ISP, only an erase of the whole device");
    }
    return data;
}

void image_input::check_bootloader_ram(const device_entry& device, const image_data& data,
                                       bool tell) const {
    for (const memory_area& own : bootloader_ram(device)) {
        const outside_data within = data_within(data, own);
        if (within.bytes == 0)
            continue;
        const std::string where = "\"" + path_ + "\" has data at " + hex32(within.first) +
                                  ", in the RAM the bootloader of " + device.name +
                                  " keeps for itself (" + area_text(own) + ")";
        // A linker script that places initialised data in RAM without a load address in
        // flash (AT > FLASH) makes such a file; that data has no place in a flash image.
        const std::string linked = file_.format == image_format::elf
                                       ? " (initialised data linked without AT > FLASH?)"
                                       : "";
        if (!options_.ignore_outside)
            usage_error(where + linked +
                        "; nothing was erased. --ignore-outside leaves out what lies there");
        if (tell)
            note("Leaving out %llu bytes of %s in the RAM the bootloader of %s keeps for itself "
                 "(%s), the first at %s",
                 static_cast<unsigned long long>(within.bytes), path_.c_str(), device.name,
                 area_text(own).c_str(), hex32(within.first).c_str());
    }
}

placed_image image_input::place(const device_entry& device, unsigned bank, bool programming) const {
    const image_data data = check(device, bank, programming, true);
    const std::vector<memory_area> memories =
        programming ? writable_memories(device, bank) : memories_of(device, bank);
    const std::vector<image_segment> inside = segments_inside(data, memories);
    const bool clipped = data_outside(data, memories).bytes != 0;
    placed_image placed;
    if (file_.format == image_format::hex && !clipped) {
        placed.hex_path_ = path_;
    } else {
        std::string error;
        if (!write_temp_file("korrin-image-", image_hex_text(inside), placed.hex_path_, error))
            throw failure(exit_failed, "cannot write a temporary file: " + error);
        placed.temporary_ = true;
    }
    for (const image_segment& s : inside)
        add_range(placed.ranges_, {s.address, s.last()});
    return placed;
}

} // namespace korrin_cli
