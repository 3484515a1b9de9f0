// The sources of a programming image, in the order in which a later one overwrites bytes of an
// earlier one: the HEX file, the JIT module's data file, a host's segments, then the production
// tasks.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "files/hex_generator.h"
#include "files/hex_reader.h"
#include "files/jit_module.h"
#include "files/ram_image.h"
#include "frame/session.h"
#include "operations/program.h"
#include "platform/process.h"

namespace korrin {

namespace {

constexpr int open_attempts = 5;
constexpr uint32_t task_direct = 1;
constexpr uint32_t task_hex_file = 2;
constexpr uint32_t task_binary_file = 3;
constexpr uint32_t task_hex_generator = 4;
constexpr uint32_t direct_data_capacity = sizeof(kr_production_task::data);

constexpr int result_no_file = error_opening_hex;
constexpr int result_program_failed = error_programming_hex;
constexpr int result_jit_failed = -23;

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

file_handle open_with_attempts(const char* path, const char* mode) {
    std::FILE* file = nullptr;
    for (int attempt = 0; attempt < open_attempts && file == nullptr; ++attempt) {
        file = std::fopen(path, mode);
    }
    return file_handle(file);
}

// A HEX source whose problem is not none refuses the whole operation: it ends here, before
// anything has been sent to the device.
// The detail is kept in the session until report_error has copied it.
step_result refuse_hex(session& s, const hex_problem& problem, const char* subject,
                       const char* unreadable) {
    hex_problem_detail(problem, subject, unreadable, s.refused_source_detail);
    return {result_no_file, s.refused_source_detail.data()};
}

// unreadable is also the detail when the file cannot be opened.
step_result read_hex_file(session& s, const char* path, flash_image* flash, const char* subject,
                          const char* unreadable) {
    file_handle file = open_with_attempts(path, "r");
    if (!file) {
        return {result_no_file, unreadable};
    }
    const hex_problem problem = hex_read_stream(s.ram, file.get(), flash);
    if (problem.fault != hex_fault::none) {
        return refuse_hex(s, problem, subject, unreadable);
    }
    return step_done;
}

// One byte of a direct entry or binary task: into the flash image when the address lies in its
// window, else into the RAM image when it lies in the RAM range, else nowhere.
void place_byte(session& s, flash_image* flash, uint64_t address, uint8_t value) {
    if (address > UINT32_MAX) {
        return;
    }
    if (flash != nullptr && address >= flash->first && address - flash->first < flash->length) {
        flash->bytes[address - flash->first] = value;
        return;
    }
    if (uint8_t* byte = ram_image_at(s.ram, static_cast<uint32_t>(address))) {
        *byte = value;
    }
}

step_result run_jit_module(session& s, const program_request& request, flash_image* flash) {
    const jit_result jit =
        jit_module_run(request.jit_module, request.jit_arguments, request.jit_timeout);
    if (jit.message[0] != '\0' && request.progress != nullptr &&
        !progress_goes_on(request, progress_jit_message,
                          reinterpret_cast<intptr_t>(jit.message.data()))) {
        if (jit.status == 1) {
            delete_file(jit.data_file_name.data()); // nobody else will read it
        }
        return {error_cancelled, nullptr};
    }
    if (jit.status != 1) {
        return {result_jit_failed, jit.error_text};
    }
    const char* const unopenable = "Unable to open the JIT data file.";
    const step_result read =
        read_hex_file(s, jit.data_file_name.data(), flash, "Invalid JIT data file", unopenable);
    // A data file that was read, refused or not, has served its purpose.
    if (read.detail != unopenable) {
        delete_file(jit.data_file_name.data());
    }
    return read;
}

step_result run_binary_task(session& s, const kr_production_task& task, flash_image* flash) {
    file_handle file = open_with_attempts(task.path, "rb");
    if (!file) {
        return {result_no_file, "Unable to open the production task binary file."};
    }
    uint64_t address = task.address;
    uint8_t piece[4096];
    size_t got = 0;
    while ((got = std::fread(piece, 1, sizeof piece, file.get())) > 0) {
        for (size_t i = 0; i < got; ++i) {
            place_byte(s, flash, address++, piece[i]);
        }
    }
    return step_done;
}

step_result run_hex_generator(session& s, const kr_production_task& task, flash_image* flash) {
    std::unique_ptr<char[]> output(new (std::nothrow) char[hex_generator_output_limit + 1]);
    if (!output) {
        return {result_no_file, "Failed to allocate memory for hex generator output."};
    }
    const size_t count =
        hex_generator_run(task.path, std::span<char>(output.get(), hex_generator_output_limit + 1));
    if (count == 0) {
        return {result_no_file,
                "The hex generator production task failed or didn't generate output."};
    }
    const hex_problem problem = hex_read_text(s.ram, std::string_view(output.get(), count), flash);
    if (problem.fault != hex_fault::none) {
        // Output beyond the buffer is not read: a text that fills it was most likely cut.
        return refuse_hex(s, problem,
                          count == hex_generator_output_limit
                              ? "Hex generator output cut at 65535 bytes"
                              : "Invalid hex generator output",
                          "");
    }
    return step_done;
}

// The task is the caller's: it is read through a copy whose path is always NUL-terminated.
step_result run_task(session& s, const kr_production_task& caller_task, flash_image* flash) {
    kr_production_task task;
    std::memcpy(&task, &caller_task, sizeof task);
    task.path[sizeof task.path - 1] = '\0';
    switch (task.type) {
    case task_direct:
        if (task.length == 0) {
            return {result_program_failed,
                    "The direct entry production task requires data to program."};
        }
        // A longer length would take the bytes of the path for data.
        if (task.length > direct_data_capacity) {
            return {result_program_failed,
                    "The direct entry production task holds at most 128 bytes of data."};
        }
        for (uint32_t j = 0; j < task.length; ++j) {
            place_byte(s, flash, uint64_t{task.address} + j, task.data[j]);
        }
        return step_done;
    case task_hex_file:
        return read_hex_file(s, task.path, flash, "Invalid production task hex file",
                             "Unable to open the production task hex file.");
    case task_binary_file:
        return run_binary_task(s, task, flash);
    case task_hex_generator:
        return run_hex_generator(s, task, flash);
    default:
        return step_done;
    }
}

bool given(const char* text) {
    return text != nullptr && text[0] != '\0';
}

} // namespace

step_result load_program_sources(session& s, const program_request& request, flash_image* flash) {
    if (given(request.hex_file)) {
        const step_result hex =
            read_hex_file(s, request.hex_file, flash, "Invalid Hex file", "Reselect the Hex file.");
        if (hex.code != 1) {
            return hex;
        }
    }
    if (given(request.jit_module)) {
        const step_result jit = run_jit_module(s, request, flash);
        if (jit.code != 1) {
            return jit;
        }
    }
    for (const kr_image_segment& segment : request.segments) {
        for (uint32_t i = 0; i < segment.length && segment.bytes != nullptr; ++i) {
            place_byte(s, flash, uint64_t{segment.address} + i, segment.bytes[i]);
        }
    }
    if (request.tasks == nullptr) {
        return step_done;
    }
    for (int i = 0; i < request.task_count; ++i) {
        const step_result task = run_task(s, request.tasks[i], flash);
        if (task.code != 1) {
            return task;
        }
    }
    return step_done;
}

} // namespace korrin
