// The main image of `program` and `verify` in any format: read and checked before the port is
// opened, then placed on the identified part, checked against its memories and handed to the
// library as an Intel HEX file.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

#include "image_file.h"
#include "session.h"

namespace korrin_cli {

struct image_options {
    std::string format = "auto";
    std::string base;
    bool ignore_outside = false;
    bool allow_lock = false; // program only
};

enum class image_use { program, verify_or_erase, info };
// --format and --base on a command; --ignore-outside for program, verify and erase --for,
// --allow-lock for program.
void add_image_options(CLI::App& command, image_options& options, image_use use);

// The HEX file the library reads for one board: the user's file itself when it is Intel HEX that
// needs no change, else a temporary file removed with the object.
class placed_image {
public:
    placed_image() = default;
    ~placed_image();
    placed_image(placed_image&& other) noexcept;
    placed_image& operator=(placed_image&&) = delete;
    placed_image(const placed_image&) = delete;

    const std::string& hex_path() const { return hex_path_; }
    const std::vector<address_range>& ranges() const { return ranges_; }

private:
    friend class image_input;
    std::string hex_path_;
    bool temporary_ = false;
    std::vector<address_range> ranges_;
};

class image_input {
public:
    // Reads the file; a usage failure naming it when it is not sound or the options do not fit
    // it. A raw binary without --base waits for the part to learn its bank's start.
    image_input(const std::string& path, const image_options& options);

    const std::string& path() const { return path_; }
    image_format format() const { return file_.format; }
    // The image's bytes, a raw binary placed at --base or else at flash_start.
    image_data data_at(uint32_t flash_start) const;

    // The image on the identified part: data outside its memories is refused (or, with
    // --ignore-outside, left out with a note of how much), a raw binary must fit one memory,
    // and for programming data in the bootloader's own RAM is refused as outside data is, a CRP
    // word that would lock ISP out is refused without --allow-lock and CRP2 is warned about
    // (also in the JSON's "warnings").
    placed_image place(const session& target, bool programming) const {
        return place(target.device(), target.bank(), programming);
    }
    placed_image place(const device_entry& device, unsigned bank, bool programming) const;
    // The same checks on a part named before connecting, without the notes place gives.
    void check_on(const device_entry& device, unsigned bank, bool programming) const {
        check(device, bank, programming, false);
    }

private:
    // The image on the part, refused where place says; tell: give the notes of what it leaves
    // out and of a lock that --allow-lock allows.
    image_data check(const device_entry& device, unsigned bank, bool programming, bool tell) const;
    // Programming: data in the RAM the bootloader keeps for itself is refused, or left out
    // with --ignore-outside.
    void check_bootloader_ram(const device_entry& device, const image_data& data, bool tell) const;

    std::string path_;
    image_options options_;
    image_file file_;
    std::optional<uint32_t> base_;
};

} // namespace korrin_cli
