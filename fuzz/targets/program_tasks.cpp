// kr_program2 with production task records from the input, or kr_program3 with a JIT module too:
// direct data, HEX files, binary files, hex generators and the JIT module's data and message, then
// the image written to a target that answers with the input's bytes.
//
// Input: device index, bank, flags (bit 0 echo, bit 1 binary link, bit 2 serial-port transport,
// bit 3 log on, bit 4 add adjusters, bit 5 use fill, bit 6 RAM vector checksum, bit 7 no HEX
// file), fill value, task count (0 to 7), progress call that cancels (0 none), link (bit 0 USB
// probe transport, bit 1 the answers are whole probe reports), JIT flags (bit 0 a JIT module,
// bit 1 it cannot start, bit 2 it runs out of time), the JIT module's exit code, its time-out;
// then seven 16-bit lengths, each followed by its bytes: the HEX file "image.hex", the binary
// file "data.bin", what every hex generator prints, the JIT module's command, its argument text,
// what it writes into its data file and into its message file; then the task records, 1164 bytes
// each as the host passes them (missing bytes are 0), then the answers.
//
// Paths in the records name files of the sandbox directory only: every "/" in them becomes "_".
// No generator or module ever runs: the fuzz build's stand-ins do what the input says.
//
// Properties: every status is one of the error table's; the images are given back; the HEX file
// is refused exactly when an independent reading refuses it, for the same fault; nothing goes to
// the target before a refusal of any source; each generator command line is the record's path,
// never longer than the field; the JIT module's command line is its command and then its command
// file; after a JIT module that succeeded no temporary file is left, after one that failed two at
// most.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "KorrinARMCortex.h"
#include "fake_process.h"
#include "frame/session.h"
#include "fuzz_harness.h"
#include "fuzz_peer.h"
#include "fuzz_transport.h"
#include "hex_oracle.h"

using namespace korrin_fuzz;

namespace {

std::string take_sized(fuzz_input& in) {
    const size_t length = in.u8() | in.u8() << 8;
    const auto bytes = in.take(length);
    return std::string(bytes.begin(), bytes.end());
}

std::span<const uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The JIT module's temporary files still in the sandbox; removes them.
int remove_temporary_files() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        if (entry.path().filename().string().starts_with("jit")) {
            std::filesystem::remove(entry.path());
            ++count;
        }
    }
    return count;
}

// The HEX file is refused exactly when the independent reading refuses it, with its fault in the
// detail; a refused source of any kind ends the operation before anything went to the target.
void check_hex_file_verdict(const kr_status_record* record, bool given,
                            std::span<const uint8_t> file) {
    const std::string message(record->message);
    if (record->status == -15 && peer().host_bytes != 0)
        fuzz_fail("a source was refused after the host had sent something");
    const std::string refused = "Unable to open Hex file. Invalid Hex file";
    if (!given) {
        if (message.starts_with(refused))
            fuzz_fail("a HEX file was refused where none was given");
        return;
    }
    const expected_images expected = read_hex_independently(file, false, nullptr, 0);
    if (expected.problem.fault == korrin::hex_fault::none) {
        if (message.starts_with(refused))
            fuzz_fail("a HEX file was refused that the independent reading accepts");
        return;
    }
    // Only what comes before the file's reading can end the operation first.
    if (record->status == -7 || record->status == -19)
        return;
    char detail[korrin::hex_detail_size];
    korrin::hex_problem_detail(expected.problem, "Invalid Hex file", "", detail);
    if (record->status != -15 || message != "Unable to open Hex file. " + std::string(detail))
        fuzz_fail("a HEX file the independent reading refuses was not refused for its fault");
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
    const uint8_t jit_flags = in.u8();
    jit_behaviour jit;
    jit.starts = (jit_flags & 2) == 0;
    jit.times_out = (jit_flags & 4) != 0;
    jit.exit_code = static_cast<int8_t>(in.u8());
    const int jit_timeout = static_cast<int8_t>(in.u8());
    const std::string hex_file = take_sized(in);
    const std::string binary_file = take_sized(in);
    const std::string generator_output = take_sized(in);
    const std::string jit_module = take_sized(in).c_str(); // the host's text ends at a NUL
    const std::string jit_arguments = take_sized(in);
    jit.data = take_sized(in);
    jit.message = take_sized(in);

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
    write_sandbox_file("image.hex", bytes_of(hex_file));
    write_sandbox_file("data.bin", bytes_of(binary_file));
    queue_generator_outputs(
        std::vector<std::string>(static_cast<size_t>(task_count), generator_output));
    const bool with_jit = (jit_flags & 1) != 0 && !jit_module.empty();
    const bool jit_succeeds = jit.starts && !jit.times_out && jit.exit_code == 1;
    set_jit_behaviour(jit);
    arm_progress(cancel_at);
    open_fuzz_link({.serial = (flags & 4) != 0,
                    .probe = (link & 1) != 0,
                    .raw_reports = (link & 2) != 0,
                    .echo = (flags & 1) != 0,
                    .binary_link = (flags & 2) != 0},
                   in.rest());

    const char* hex_name = (flags & 128) != 0 ? "" : "image.hex";
    const int adjusters = (flags & 16) != 0 ? 1 : 0;
    const int use_fill = (flags & 32) != 0 ? 1 : 0;
    const int options = (flags & 64) != 0 ? 2 : 0;
    const kr_production_task* records = tasks.empty() ? nullptr : tasks.data();
    // Without a JIT module through kr_program2, the host's entry for production tasks alone.
    const kr_status_record* record =
        with_jit ? kr_program3(hex_name, adjusters, use_fill, fill, 0, task_count, records,
                               jit_module.c_str(), jit_arguments.c_str(), jit_timeout, 0, options,
                               fuzz_progress, 0)
                 : kr_program2(hex_name, adjusters, use_fill, fill, 0, task_count, records, 0,
                               options, fuzz_progress, 0);
    check_status(record);
    check_hex_file_verdict(record, hex_name[0] != '\0', bytes_of(hex_file));
    if (korrin::library_session().ram.allocated != 0)
        fuzz_fail("programming kept the RAM image");

    const auto& started = started_command_lines();
    size_t generators = started.size();
    if (with_jit && !started.empty()) {
        const std::string& command = started.front();
        if (!command.starts_with(jit_module + " ") || command.size() == jit_module.size() + 1)
            fuzz_fail("the JIT module's command line is not its command and its command file");
        --generators;
    }
    for (size_t i = started.size() - generators; i < started.size(); ++i)
        if (started[i].size() >= sizeof(kr_production_task::path))
            fuzz_fail("a generator command line ran past its task's path field");
    const int left = remove_temporary_files();
    if ((with_jit && jit_succeeds && left != 0) || left > 2)
        fuzz_fail("the JIT module's temporary files were left behind");
    return 0;
}
