// kr_program2 with production task records from the input: direct data, HEX files, binary files
// and hex generators, then the image written to a target that answers with the input's bytes.
// Input: device index, bank, flags (bit 0 echo, bit 1 binary link, bit 2 serial-port transport,
// bit 3 log on, bit 4 add adjusters, bit 5 use fill, bit 6 RAM vector checksum, bit 7 no HEX
// file), fill value, task count (0 to 7), progress call that cancels (0 none), link (bit 0 USB
// probe transport, bit 1 the answers are whole probe reports), three 16-bit
// lengths, each followed by its bytes: the HEX file "image.hex", the binary file "data.bin" and
// what every hex generator prints; then the task records, 1164 bytes each as the host passes
// them (missing bytes are 0), then the answers.
// Paths in the records name files of the sandbox directory only: every "/" in them becomes "_".
// No generator ever runs: the fuzz build's stand-in prints the text above instead.
// Properties: every status is one of the error table's; the images are given back; each
// generator command line is the record's path, never longer than the field.
#include <cstring>
#include <string>
#include <vector>

#include "KorrinARMCortex.h"
#include "fake_process.h"
#include "frame/settings.h"
#include "fuzz_harness.h"
#include "fuzz_link.h"
#include "progress.h"

using namespace korrin_fuzz;

namespace {

std::span<const uint8_t> take_sized(fuzz_input& in) {
    const size_t length = in.u8() | in.u8() << 8;
    return in.take(length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    enter_sandbox();
    fuzz_input in(data, size);
    const unsigned device = in.u8();
    const unsigned bank = in.u8();
    const uint8_t flags = in.u8();
    const uint8_t fill = in.u8();
    const int task_count = in.u8() % 8;
    const uint8_t cancel_at = in.u8();
    const uint8_t link = in.u8();
    const auto hex_file = take_sized(in);
    const auto binary_file = take_sized(in);
    const auto generator_output = take_sized(in);

    // The records in one block of their exact size, as a host array.
    std::vector<kr_production_task> tasks(static_cast<size_t>(task_count));
    for (kr_production_task& task : tasks) {
        const auto bytes = in.take(sizeof task);
        std::memset(&task, 0, sizeof task);
        std::memcpy(&task, bytes.data(), bytes.size());
        for (char& c : task.path)
            if (c == '/')
                c = '_';
    }

    fresh_library((flags & 8) != 0);
    select_device_by_index(device, bank);
    write_sandbox_file("image.hex", hex_file);
    write_sandbox_file("data.bin", binary_file);
    const std::string output(generator_output.begin(), generator_output.end());
    queue_generator_outputs(std::vector<std::string>(static_cast<size_t>(task_count), output));
    arm_progress(cancel_at);
    open_fuzz_link({.serial = (flags & 4) != 0,
                    .probe = (link & 1) != 0,
                    .raw_reports = (link & 2) != 0,
                    .echo = (flags & 1) != 0,
                    .binary_link = (flags & 2) != 0},
                   in.rest());

    check_status(kr_program2((flags & 128) != 0 ? "" : "image.hex", (flags & 16) != 0 ? 1 : 0,
                             (flags & 32) != 0 ? 1 : 0, fill, 0, task_count,
                             tasks.empty() ? nullptr : tasks.data(), 0, (flags & 64) != 0 ? 2 : 0,
                             fuzz_progress, 0));
    if (korrin::settings.ram_image_allocated != 0)
        fuzz_fail("programming kept the RAM image");
    for (const std::string& command_line : started_command_lines())
        if (command_line.size() >= sizeof(kr_production_task::path))
            fuzz_fail("a generator command line ran past its task's path field");
    return 0;
}
