// korrin read START END (-o FILE.hex | --bin FILE): device memory to a file.
#include <cstdio>
#include <cstring>
#include <memory>

#include "commands.h"
#include "numbers.h"
#include "output.h"
#include "session.h"

namespace korrin_cli {

namespace {

struct read_options {
    std::string start;
    std::string end;
    std::string hex_file;
    std::string bin_file;
};

// The file is opened before the device is touched, so that a wrong path fails at once.
std::FILE* open_output(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        usage_error("cannot write \"" + path + "\": " + std::strerror(errno));
    return file;
}

int run_read(const shared_options& options, const read_options& o) {
    if (o.hex_file.empty() == o.bin_file.empty())
        usage_error("read needs one of -o FILE.hex or --bin FILE");
    const uint32_t start = parse_number(o.start, "start address");
    uint32_t end = 0;
    if (!o.end.empty() && o.end[0] == '+') {
        const uint32_t length = parse_number(o.end.substr(1), "length");
        if (length == 0 || uint64_t{start} + length - 1 > UINT32_MAX)
            usage_error("length " + o.end.substr(1) + " from " + hex32(start) +
                        " is empty or runs past the 32-bit address space");
        end = start + length - 1;
    } else {
        end = parse_number(o.end, "end address");
    }
    if (end < start)
        usage_error("the end address " + hex32(end) + " is below the start address " +
                    hex32(start) + " (END is the last address, or +LENGTH)");
    const uint64_t length = uint64_t{end} - start + 1;
    if (!o.bin_file.empty() && length > 64u * 1024 * 1024)
        usage_error("more than 64 MiB to read into a binary file");

    std::FILE* bin = o.bin_file.empty() ? nullptr : open_output(o.bin_file);
    if (!o.hex_file.empty())
        std::fclose(open_output(o.hex_file));
    try {
        session target(options, single_port(options, "read"));
        progress_display display("read", length);
        progress_handler handler = [&](int event, intptr_t value, int extra) {
            // The value is the address of the piece just read; extra the bytes since the last.
            if (event == 7)
                display.update(static_cast<uint32_t>(value) - start + (extra == 512 ? 512u : 64u));
        };
        const kr_status_record* record = nullptr;
        std::vector<uint8_t> buffer;
        if (bin) {
            // The library reads whole 512-byte pieces; the buffer holds them all.
            buffer.resize((length + 511) / 512 * 512);
            record = kr_read_data_to_buffer(start, end, buffer.data(), progress_trampoline,
                                            progress_user(handler));
        } else {
            record = kr_read_data(start, end, o.hex_file.c_str(), progress_trampoline,
                                  progress_user(handler));
        }
        display.finish(record->status == 1);
        check(record);
        if (bin) {
            const bool written = std::fwrite(buffer.data(), 1, length, bin) == length;
            if (std::fclose(bin) != 0 || !written) {
                bin = nullptr;
                throw failure(exit_failed, "cannot write \"" + o.bin_file + "\"");
            }
            bin = nullptr;
        }
    } catch (...) {
        if (bin)
            std::fclose(bin);
        throw;
    }
    const std::string& file = o.bin_file.empty() ? o.hex_file : o.bin_file;
    note("Read %s from %s to %s into %s", size_text(length).c_str(), hex32(start).c_str(),
         hex32(end).c_str(), file.c_str());
    json_result()
        .add("start", start)
        .add("end", end)
        .add("bytes", static_cast<int64_t>(length))
        .add("file", file)
        .add("format", o.bin_file.empty() ? "hex" : "binary");
    return exit_ok;
}

} // namespace

void register_read_command(CLI::App& app, shared_options& options, command_action& action) {
    auto o = std::make_shared<read_options>();
    CLI::App* command = app.add_subcommand(
        "read", "Read device memory (flash, RAM, boot ROM) into an Intel HEX or binary file");
    command->add_option("start", o->start, "First address")->type_name("ADDR")->required();
    command->add_option("end", o->end, "Last address (inclusive), or +LENGTH")
        ->type_name("END|+LENGTH")
        ->required();
    CLI::Option* hex = command->add_option("-o,--output", o->hex_file, "Intel HEX file to write")
                           ->type_name("FILE.hex");
    CLI::Option* bin =
        command->add_option("--bin", o->bin_file, "Binary file to write")->type_name("FILE");
    hex->excludes(bin);
    command->callback(
        [&options, &action, o] { action = [&options, o] { return run_read(options, *o); }; });
}

} // namespace korrin_cli
