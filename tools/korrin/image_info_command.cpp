// korrin image-info FILE [--device PART]: what an image holds and what programming it would do
// to the part, without a port: its segments and the sectors they touch, the valid-code checksum
// word and the code read protection level it sets.
#include <algorithm>
#include <memory>

#include "KorrinImage.h"
#include "commands.h"
#include "erasing.h"
#include "failure.h"
#include "image_input.h"
#include "image_part.h"
#include "numbers.h"
#include "output.h"
#include "session.h"

namespace korrin_cli {

namespace {

// The sectors of the bank that first to last touches.
std::vector<uint32_t> sectors_touched(const std::vector<sector>& sectors, uint32_t first,
                                      uint32_t last) {
    std::vector<uint32_t> touched;
    for (const sector& s : sectors)
        if (s.start <= last && s.end >= first)
            touched.push_back(s.number);
    return touched;
}

struct checksum_word {
    uint32_t address;
    bool vector_table = false;   // the image holds data before the word
    bool in_image = false;       // the image holds a byte of it other than the erased value
    uint32_t value = 0xFFFFFFFF; // as the image holds it
    uint32_t needed = 0;         // the word that makes the table valid
    bool inserted = false;       // programming stores needed in its place
};

// The valid-code checksum word as the library's programming leaves it for the image alone on
// device's bank (data at flash_start). Bytes the image leaves out count as erased.
checksum_word checksum_word_of(const image_data& image, const device_entry& device, unsigned bank,
                               uint32_t flash_start) {
    constexpr uint8_t erased = 0xFF;
    check(kr_select_device(static_cast<int>(device.device_id), bank));
    const kr_status_record& layout = check(kr_image_layout());
    const uint32_t window_start = result_word(layout, 0);
    std::vector<kr_image_segment> segments;
    for (const image_segment& s : image.segments())
        segments.push_back({s.address - flash_start + window_start,
                            static_cast<uint32_t>(s.bytes.size()), s.bytes.data()});
    std::vector<uint8_t> flash(result_word(layout, 4));
    const kr_status_record& made = check(kr_image_contents(
        nullptr, segments.data(), static_cast<int>(segments.size()), nullptr, 0, 0, 0, 0, 0,
        flash.data(), static_cast<uint32_t>(flash.size()), nullptr, 0));
    const uint32_t offset = bank_of(device, bank).checksum_offset;
    checksum_word word;
    word.address = flash_start + offset;
    word.inserted = made.result_data[17] != 0;
    word.needed = result_word(made, 20);
    for (uint32_t i = 0; i < offset + 4; ++i) {
        const std::optional<uint8_t> byte = image.byte_at(flash_start + i);
        const bool data = byte && *byte != erased;
        if (i < offset)
            word.vector_table = word.vector_table || data;
        else
            word.in_image = word.in_image || data;
    }
    word.value = 0;
    for (uint32_t i = 0; i < 4; ++i)
        word.value |= uint32_t{image.byte_at(word.address + i).value_or(erased)} << (8 * i);
    return word;
}

std::string checksum_text(const checksum_word& word) {
    const std::string at = "valid-code checksum word at " + hex32(word.address) + ": ";
    if (!word.vector_table)
        return at + "no vector table before it, so programming inserts none";
    if (word.inserted)
        return at + (word.value == word.needed
                         ? hex32(word.value) + ", valid as it stands"
                         : "programming inserts " + hex32(word.needed) +
                               (word.in_image ? " in place of " + hex32(word.value) : ""));
    return at + hex32(word.value) + " from the image, which programming keeps" +
           (word.value == word.needed ? " (valid)"
                                      : " (not valid: the table needs " + hex32(word.needed) +
                                            "; the bootloader will not start it)");
}

int run_image_info(const shared_options& options, const std::string& path,
                   const image_options& image_options) {
    const device_entry* device = named_device(options);
    if (device)
        require_bank(*device, options.bank);
    const image_input image(path, image_options);
    // Without a part the offsets every catalogued part shares, from a flash bank at 0.
    const device_entry& offsets = device ? *device : device_list().front();
    const uint32_t flash_start = device ? bank_of(*device, options.bank).start : 0;
    const image_data data = image.data_at(flash_start);
    const std::vector<memory_area> memories =
        device ? memories_of(*device, options.bank) : std::vector<memory_area>{};
    const std::vector<sector> sectors =
        device ? sectors_of(*device, options.bank) : std::vector<sector>{};

    say("%s: %s, %zu segment%s, %llu bytes", path.c_str(), format_name(image.format()),
        data.segments().size(), data.segments().size() == 1 ? "" : "s",
        static_cast<unsigned long long>(data.total_bytes()));
    std::vector<std::string> segment_rows;
    std::vector<uint32_t> all_sectors;
    for (const image_segment& s : data.segments()) {
        json_object row;
        row.add("address", s.address).add("size", static_cast<int64_t>(s.bytes.size()));
        std::string where;
        if (device) {
            const memory_area* memory = memory_holding(memories, s.address, s.last());
            where = memory ? memory->kind : "not within one memory of " + std::string(device->name);
            row.add("memory", memory ? memory->kind : "outside");
            const std::vector<uint32_t> touched = sectors_touched(sectors, s.address, s.last());
            if (!touched.empty()) {
                where += std::string(touched.size() == 1 ? ", sector " : ", sectors ") +
                         number_list(touched);
                all_sectors.insert(all_sectors.end(), touched.begin(), touched.end());
            }
            row.add_array("sectors", touched);
        }
        say("  %s to %s  %10zu bytes  %s", hex32(s.address).c_str(), hex32(s.last()).c_str(),
            s.bytes.size(), where.c_str());
        segment_rows.push_back(row.text());
    }
    json_result()
        .add("file", path)
        .add("format", format_name(image.format()))
        .add_array("segments", segment_rows)
        .add("bytes", static_cast<int64_t>(data.total_bytes()));
    if (device) {
        std::sort(all_sectors.begin(), all_sectors.end());
        all_sectors.erase(std::unique(all_sectors.begin(), all_sectors.end()), all_sectors.end());
        const outside_data outside = data_outside(data, memories);
        say("%s: %s; sectors touched: %s", device->name, memories_text(memories).c_str(),
            all_sectors.empty() ? "none" : number_list(all_sectors).c_str());
        if (outside.bytes != 0)
            say("%llu bytes lie outside them, the first at %s: program refuses the image "
                "without --ignore-outside",
                static_cast<unsigned long long>(outside.bytes), hex32(outside.first).c_str());
        // A linker script that puts initialised data in RAM without a load address in flash
        // makes such a file; programming refuses it.
        uint64_t in_bootloader_ram = 0;
        for (const memory_area& own : bootloader_ram(*device)) {
            const outside_data within = data_within(data, own);
            in_bootloader_ram += within.bytes;
            if (within.bytes != 0)
                say("WARNING: %llu bytes lie in the RAM the bootloader of %s keeps for itself "
                    "(%s), the first at %s: program refuses the image without --ignore-outside",
                    static_cast<unsigned long long>(within.bytes), device->name,
                    area_text(own).c_str(), hex32(within.first).c_str());
        }
        json_result()
            .add("device", device->name)
            .add_array("sectors", all_sectors)
            .add("outside_bytes", static_cast<int64_t>(outside.bytes))
            .add("bootloader_ram_bytes", static_cast<int64_t>(in_bootloader_ram));
    } else {
        say("(--device PART shows the sectors and memories of a part)");
    }

    // Without a part, one whose flash starts at 0 and whose checksum word goes in whenever the
    // table holds code: the rule most parts keep.
    const auto plain = [](const device_entry& d) {
        return d.banks > 0 && d.bank[0].start == 0 && d.bank[0].end > 0 &&
               d.checksum_if_blank == 0 &&
               d.bank[0].checksum_offset == bank_of(device_list().front(), 0).checksum_offset;
    };
    const checksum_word word =
        device ? checksum_word_of(data, *device, options.bank, flash_start)
               : checksum_word_of(data,
                                  *std::find_if(device_list().begin(), device_list().end(), plain),
                                  0, flash_start);
    say("%s", checksum_text(word).c_str());
    json_object checksum;
    checksum.add("address", word.address)
        .add("vector_table", word.vector_table)
        .add("value", word.value)
        .add("needed", word.needed)
        .add("inserted", word.inserted)
        .add("valid", !word.vector_table || word.inserted || word.value == word.needed);
    json_result().add("checksum", checksum);

    const crp_word crp = crp_word_of(data, flash_start, offsets.crp_offset);
    const std::string crp_at = "code read protection word at " + hex32(crp.address) + ": ";
    if (!crp.in_image)
        say("%snot in the image (erased: no protection)", crp_at.c_str());
    else
        say("%s%s, %s", crp_at.c_str(), hex32(crp.value).c_str(),
            crp.level == crp_level::none ? "no protection" : crp_name(crp.level));
    if (locks_out_isp(crp.level))
        say("WARNING: %s: a part programmed with this image can never be reprogrammed over ISP; "
            "program refuses it without --allow-lock",
            crp_name(crp.level));
    json_object protection;
    protection.add("address", crp.address)
        .add("value", crp.value)
        .add("level", crp_name(crp.level))
        .add("locks_isp", locks_out_isp(crp.level));
    json_result().add("crp", protection);
    return exit_ok;
}

} // namespace

void register_image_info_command(CLI::App& app, shared_options& options, command_action& action) {
    auto path = std::make_shared<std::string>();
    auto image = std::make_shared<image_options>();
    CLI::App* command = app.add_subcommand(
        "image-info", "Show an image's segments, the sectors it touches on --device, its "
                      "checksum word and code read protection (no port needed)");
    command->add_option("file", *path, "Intel HEX, ELF, S-record or raw binary file")
        ->type_name("FILE")
        ->required();
    add_image_options(*command, *image, image_use::info);
    command->callback([&options, &action, path, image] {
        action = [&options, path, image] { return run_image_info(options, *path, *image); };
    });
}

} // namespace korrin_cli
