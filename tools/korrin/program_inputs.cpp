#include "program_inputs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "failure.h"
#include "image_part.h"
#include "interrupt.h"
#include "numbers.h"
#include "output.h"
#include "system.h"

namespace korrin_cli {

namespace {

// The program of a command line: its first word, or the quoted text at its start.
std::string program_of(const std::string& command) {
    const size_t start = command.find_first_not_of(" \t");
    if (start == std::string::npos)
        return {};
    if (command[start] == '"') {
        const size_t end = command.find('"', start + 1);
        return command.substr(start + 1, end == std::string::npos ? end : end - start - 1);
    }
    const size_t end = command.find_first_of(" \t", start);
    return command.substr(start, end == std::string::npos ? end : end - start);
}

bool executable(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error || !std::filesystem::is_regular_file(status))
        return false;
    using std::filesystem::perms;
    return (status.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) !=
           perms::none;
}

bool found_on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path)
        return false;
    // Windows separates the folders with ';' and finds programs by their .exe name too.
    const bool windows = std::filesystem::path::preferred_separator == '\\';
    const char separator = windows ? ';' : ':';
    const std::string folders(path);
    for (size_t at = 0; at <= folders.size();) {
        size_t end = folders.find(separator, at);
        if (end == std::string::npos)
            end = folders.size();
        const std::filesystem::path folder =
            end > at ? folders.substr(at, end - at) : std::string(".");
        if (executable(folder / program) || (windows && executable(folder / (program + ".exe"))))
            return true;
        at = end + 1;
    }
    return false;
}

// The command's standard output and standard error together, as the library collects a
// generator's; false when the command ended with an error.
bool command_output(const std::string& command, std::string& output) {
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return false;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    return pclose(pipe) == 0;
}

} // namespace

void require_command(const std::string& command, const char* what) {
    const std::string program = program_of(command);
    const bool has_folder = program.find_first_of("/\\") != std::string::npos;
    if (program.empty() || !(has_folder ? executable(program) : found_on_path(program)))
        usage_error(std::string("cannot run ") + what + " \"" + command + "\": " +
                    (program.empty() ? "no command"
                                     : "\"" + program + "\" is not an executable file" +
                                           (has_folder ? "" : " on PATH")) +
                    "; nothing was erased");
}

void check_inputs_on(const device_entry& device, unsigned bank,
                     const std::vector<program_input>& inputs, bool ignore_outside, bool tell) {
    const std::vector<memory_area> memories = memories_of(device, bank);
    const std::vector<memory_area> own = bootloader_ram(device);
    for (const program_input& input : inputs) {
        outside_data outside;
        for (const address_range& r : input.ranges) {
            const outside_data here = range_outside(r.first, r.last, memories);
            if (here.bytes != 0 && (outside.bytes == 0 || here.first < outside.first))
                outside.first = here.first;
            outside.bytes += here.bytes;
        }
        // Serial numbers and keys travel in these inputs: a part of one that is dropped
        // unnoticed makes a board that looks programmed and is not.
        if (outside.bytes != 0 && !ignore_outside)
            usage_error(input.name + " has data at " + hex32(outside.first) +
                        ", outside the memories of " + device.name + " (" +
                        memories_text(memories) +
                        "); nothing was erased. --ignore-outside leaves out what lies outside");
        if (outside.bytes != 0 && tell)
            note("Leaving out %llu bytes of %s outside %s's memories, the first at %s",
                 static_cast<unsigned long long>(outside.bytes), input.name.c_str(), device.name,
                 hex32(outside.first).c_str());
        for (const memory_area& area : own) {
            for (const address_range& r : input.ranges) {
                const uint32_t first = std::max(r.first, area.first);
                if (first <= std::min(r.last, area.last))
                    usage_error(input.name + " has data at " + hex32(first) +
                                ", in the RAM the bootloader of " + device.name +
                                " keeps for itself (" + area_text(area) +
                                "), where it would not stay; nothing was erased");
            }
        }
    }
}

generated_inputs::~generated_inputs() {
    for (const std::string& file : files_)
        std::remove(file.c_str());
}

void generated_inputs::run(const std::vector<std::string>& commands) {
    for (const std::string& command : commands) {
        require_command(command, "the generator");
        const std::string failed = "the generator \"" + command + "\" ";
        std::string output;
        const bool ran = command_output(command, output);
        stop_if_interrupted(); // a Ctrl-C reaches the generator as well
        if (!ran)
            throw failure(exit_failed, failed + "ended with an error; nothing was erased" +
                                           (output.empty() ? "" : ": " + output.substr(0, 200)));
        if (output.find(':') == std::string::npos)
            throw failure(exit_failed, failed + "printed no Intel HEX text; nothing was erased");
        std::string path;
        std::string error;
        if (!write_temp_file("korrin-generated-", output, path, error))
            throw failure(exit_failed, "cannot write a temporary file: " + error);
        files_.push_back(path);
        try {
            program_input input{"the output of the generator \"" + command + "\"", {}};
            for (const address_range& r : hex_file_ranges(path)) {
                ranges_.push_back(r);
                add_range(input.ranges, r);
            }
            inputs_.push_back(std::move(input));
        } catch (const failure& error) {
            throw failure(exit_failed, failed + "printed no valid Intel HEX text (" + error.what() +
                                           "); nothing was erased");
        }
    }
}

} // namespace korrin_cli
