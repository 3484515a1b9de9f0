// korrin read START END (-o FILE | --bin FILE): device memory to a file (Intel HEX, binary or
// S-record by the name), or with "-" to standard output. A file appears under its name only once
// the read is complete; until then an existing file of that name stays as it was. A read the
// line fails part-way connects again and goes on from the first piece not yet read.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "commands.h"
#include "fast_option.h"
#include "image_file.h"
#include "numbers.h"
#include "output.h"
#include "program_job.h"
#include "refusal.h"
#include "session.h"
#include "system.h"

namespace korrin_cli {

namespace {

constexpr const char* standard_output = "-";

struct read_options {
    std::string start;
    std::string end;
    std::string hex_file;
    std::string bin_file;
    std::string format; // of -o: by the file's extension when not given
    fast_choice fast;
    int retries = 3;
};

// A file written beside its target, under a name of its own, which takes the target's place on
// commit. A target that is no ordinary file (a device, a pipe) is written itself. Made before the
// device is touched, so that a path that cannot be written fails at once.
class output_file {
public:
    explicit output_file(const std::string& target) : target_(target) {
        if (special_file(target)) {
            path_ = target;
            file_ = std::fopen(target.c_str(), "wb");
        }
        // A name left by an earlier run that was killed is passed over for the next one.
        for (int attempt = 0; attempt < 5 && !file_ && path_ != target; ++attempt) {
            path_ = target + ".korrin-" + std::to_string(process_number()) + "-" +
                    std::to_string(attempt);
            file_ = create_new_file(path_);
            if (!file_ && errno != EEXIST)
                break;
        }
        if (!file_) {
            const std::string reason = std::strerror(errno);
            path_.clear();
            usage_error("cannot write \"" + target + "\": " + reason);
        }
    }
    ~output_file() { discard(); }
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    void commit(const std::vector<uint8_t>& bytes, size_t size) {
        const bool written = std::fwrite(bytes.data(), 1, size, file_) == size;
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        std::string error = "the system did not take every byte";
        if (written && closed && (path_ == target_ || replace_file(path_, target_, error))) {
            path_.clear();
            return;
        }
        throw failure(exit_failed, "cannot write \"" + target_ + "\": " + error);
    }
    // Closes the file and removes it; the target stays as it was.
    void discard() {
        if (file_)
            std::fclose(file_);
        file_ = nullptr;
        if (!path_.empty() && path_ != target_)
            std::remove(path_.c_str());
        path_.clear();
    }

private:
    std::string target_;
    std::string path_;
    std::FILE* file_ = nullptr;
};

// An empty file in the temporary folder for the library's HEX text on its way to standard
// output; removed with the object.
class hex_scratch {
public:
    hex_scratch() {
        std::string error;
        if (!write_temp_file("korrin-read-", "", path_, error))
            usage_error("cannot make a temporary file for the HEX text: " + error);
    }
    ~hex_scratch() { std::remove(path_.c_str()); }
    hex_scratch(const hex_scratch&) = delete;
    hex_scratch& operator=(const hex_scratch&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

void to_standard_output(const void* data, size_t size) {
    if (!write_output(data, size))
        throw failure(exit_failed, "cannot write to standard output");
}

// The flash and RAM of the part, as far as the library reads them.
std::string readable_memory(const device_entry& device) {
    const uint32_t boot = device.bootrom_address;
    std::string text = "it reads";
    for (const bank_entry& bank : device.bank) {
        if ((bank.start == 0 && bank.end == 0) || (boot != 0 && bank.start >= boot))
            continue;
        const uint32_t end = boot != 0 && bank.end >= boot ? boot - 1 : bank.end;
        text += " flash " + hex32(bank.start) + " to " + hex32(end) + ",";
    }
    if (device.ram_bytes != 0)
        text += " RAM " + hex32(device.ram_start) + " to " +
                hex32(device.ram_start + device.ram_bytes - 1);
    if (text.back() == ',')
        text.pop_back();
    return text;
}

// Whether [start, end] lies wholly in one flash bank (below the boot code's area) or in the RAM.
bool in_listed_memory(const device_entry& device, uint32_t start, uint32_t end) {
    const uint32_t boot = device.bootrom_address;
    for (const bank_entry& bank : device.bank) {
        if (bank.start == 0 && bank.end == 0)
            continue;
        const uint32_t last =
            boot != 0 && bank.end >= boot && boot > bank.start ? boot - 1 : bank.end;
        if (start >= bank.start && end <= last)
            return true;
    }
    return device.ram_bytes != 0 && start >= device.ram_start &&
           end <= device.ram_start + device.ram_bytes - 1;
}

// The library reads nothing from the boot ROM on (outside the RAM): it would hand out blank
// bytes it never read, so such a range is refused before anything is sent. So is any other
// range the part's memories do not hold, such as one past the end of the flash: the bootloader
// would refuse it only after the connection, with a failure that does not say why.
void refuse_unread_range(const device_entry& device, uint32_t start, uint32_t end) {
    const uint32_t boot = device.bootrom_address;
    const uint32_t ram_end = device.ram_start + device.ram_bytes - 1;
    const uint32_t from = std::max(start, boot);
    const bool ram = device.ram_bytes != 0 && from >= device.ram_start && from <= ram_end;
    if (boot != 0 && end >= boot && !(ram && end <= ram_end)) {
        const uint32_t first = ram ? ram_end + 1 : from;
        const uint32_t last =
            !ram && from < device.ram_start && end >= device.ram_start ? device.ram_start - 1 : end;
        usage_error(hex32(first) + " to " + hex32(last) + " lies at or above the boot ROM of " +
                    device.name + " at " + hex32(boot) + ", which korrin does not read; " +
                    readable_memory(device));
    }
    if (!in_listed_memory(device, start, end))
        usage_error(hex32(start) + " to " + hex32(end) + " runs outside the flash and RAM of " +
                    device.name + "; " + readable_memory(device));
}

int run_read(const shared_options& options, const read_options& o) {
    if (o.hex_file.empty() == o.bin_file.empty())
        usage_error("read needs one of -o FILE or --bin FILE");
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
    if (!o.format.empty() && o.hex_file.empty())
        usage_error("--format chooses the format of -o FILE; --bin always writes binary");
    const image_format format =
        o.bin_file.empty() ? output_format(o.hex_file, o.format) : image_format::bin;
    // S-record text is written from the bytes, as a binary file is.
    const bool binary = format != image_format::hex;
    if (binary && length > 64u * 1024 * 1024)
        usage_error("more than 64 MiB to read into a binary file");
    const std::string& file = o.bin_file.empty() ? o.hex_file : o.bin_file;
    const bool to_stdout = file == standard_output;
    if (to_stdout && json_mode())
        usage_error("--json and the data cannot both go to standard output; name a file");

    // A named part lets the range be checked before any port is opened or file made.
    if (const device_entry* named = named_device(options))
        refuse_unread_range(*named, start, end);
    std::unique_ptr<output_file> bin;
    std::unique_ptr<hex_scratch> scratch;
    if (binary && !to_stdout)
        bin = std::make_unique<output_file>(file);
    else if (to_stdout && !binary)
        scratch = std::make_unique<hex_scratch>();
    else if (!binary)
        output_file(file).discard(); // only the check that the folder takes a new file

    session target(options, single_port(options, "read"));
    refuse_unread_range(target.device(), start, end);
    fast_scope fast(o.fast);
    progress_display display("read", length);
    // Of a read into the buffer: the bytes at its front that the library has handed over, so
    // that a retry reads on from there. The library writes HEX itself, and a HEX read that
    // fails leaves nothing behind, so its retry reads the whole range again.
    uint64_t done = 0;
    progress_handler handler = [&](int event, intptr_t value, int extra) {
        // The value is the address of the piece just read; extra the bytes since the last.
        if (event != KR_PROGRESS_READ)
            return;
        const uint64_t through = static_cast<uint32_t>(value) - uint64_t{start};
        display.update(std::min<uint64_t>(length, through + (extra == 512 ? 512u : 64u)));
        if (binary)
            done = std::min<uint64_t>(length, through + 512);
    };
    std::vector<uint8_t> buffer;
    if (binary)
        buffer.resize(length);
    // --retries bounds the failures in a row that bring no new piece, as program's does.
    int fruitless = 0;
    uint64_t best = 0;
    std::vector<std::string> retries;
    for (int attempt = 0;; ++attempt) {
        try {
            if (attempt > 0)
                reconnect_settled(options, target);
            const uint32_t from = static_cast<uint32_t>(start + done);
            const kr_status_record* record =
                binary ? kr_read_data_to_buffer(from, end, buffer.data() + done,
                                                progress_trampoline, progress_user(handler))
                       : kr_read_data(start, end, (scratch ? scratch->path() : file).c_str(),
                                      progress_trampoline, progress_user(handler));
            // The fast path's report comes in the library's one status record: the read's own
            // outcome is taken before it.
            const kr_status_record outcome = *record;
            fast.report();
            check(&outcome);
            fast.end_loader();
            break;
        } catch (const failure& error) {
            fruitless = done > best ? 1 : fruitless + 1;
            best = std::max(best, done);
            if (!line_failure(error) || fruitless > o.retries || refused_for_protection(error)) {
                display.finish(false);
                if (!retries.empty())
                    json_result().add_array("retries", retries);
                try {
                    rethrow_with_cause(error, target.device());
                } catch (const failure& named) {
                    if (attempt == 0)
                        throw;
                    throw failure(named.exit_code,
                                  std::string(named.what()) + " (after " + std::to_string(attempt) +
                                      (attempt == 1 ? " retry)" : " retries)"),
                                  named.library_status);
                }
            }
            note("%s Retry %d (%d of %d without progress): connecting again, then reading on "
                 "from %s",
                 error.what(), attempt + 1, fruitless, o.retries,
                 hex32(static_cast<uint32_t>(start + done)).c_str());
            json_object retry;
            retry.add("attempt", attempt + 1).add("error", error.what());
            if (error.library_status != 0)
                retry.add("status", error.library_status);
            retry.add("resume_at", static_cast<int64_t>(start + done));
            retries.push_back(retry.text());
        }
    }
    display.finish(true);
    if (format == image_format::srec) {
        const std::string text = srec_text(start, buffer.data(), buffer.size());
        buffer.assign(text.begin(), text.end());
    }
    if (bin) {
        bin->commit(buffer, buffer.size());
    } else if (binary) {
        to_standard_output(buffer.data(), buffer.size());
    } else if (scratch) {
        std::ifstream hex(scratch->path(), std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(hex),
                               std::istreambuf_iterator<char>()};
        to_standard_output(text.data(), text.size());
    }
    note("Read %s from %s to %s into %s", size_text(length).c_str(), hex32(start).c_str(),
         hex32(end).c_str(), to_stdout ? "standard output" : file.c_str());
    json_result()
        .add("start", start)
        .add("end", end)
        .add("bytes", static_cast<int64_t>(length))
        .add("file", file)
        .add("format", format == image_format::bin    ? "binary"
                       : format == image_format::srec ? "srec"
                                                      : "hex");
    if (!retries.empty())
        json_result().add_array("retries", retries);
    return exit_ok;
}

} // namespace

void register_read_command(CLI::App& app, shared_options& options, command_action& action) {
    auto o = std::make_shared<read_options>();
    CLI::App* command = app.add_subcommand(
        "read",
        "Read the part's flash or RAM into an Intel HEX, binary or S-record file (nothing else: "
        "not the boot ROM, peripherals or memory the part's record does not list)");
    command->add_option("start", o->start, "First address")->type_name("ADDR")->required();
    command->add_option("end", o->end, "Last address (inclusive), or +LENGTH")
        ->type_name("END|+LENGTH")
        ->required();
    CLI::Option* hex =
        command
            ->add_option("-o,--output", o->hex_file,
                         "File to write, Intel HEX, binary or S-record by its name (.hex, .bin, "
                         ".srec); - for Intel HEX on standard output")
            ->type_name("FILE");
    command->add_option("--format", o->format, "The format of -o FILE: hex, bin or srec")
        ->type_name("FORMAT");
    CLI::Option* bin =
        command->add_option("--bin", o->bin_file, "Binary file to write; - for standard output")
            ->type_name("FILE");
    hex->excludes(bin);
    add_fast_options(command, o->fast);
    command
        ->add_option("--retries", o->retries,
                     "After a line failure, connect again and read on from the first piece not "
                     "yet read, up to N times in a row without progress (default 3)")
        ->type_name("N")
        ->check(whole_number(0, 100));
    command->callback(
        [&options, &action, o] { action = [&options, o] { return run_read(options, *o); }; });
}

} // namespace korrin_cli
