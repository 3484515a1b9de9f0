// What every fuzz target shares: reading its settings from the front of the input, a fresh
// library for each input, device choice, a private working directory, and the checks that hold
// after any exported call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "KorrinARMCortex.h"

namespace korrin_fuzz {

// The input read from the front: fixed fields first, the rest left for the target's answers.
// Fields past the end read as 0.
class fuzz_input {
public:
    fuzz_input(const uint8_t* data, size_t size) : bytes_(data, size) {}
    uint8_t u8();
    uint32_t u32(); // little-endian
    // The next count bytes (fewer at the end).
    std::span<const uint8_t> take(size_t count);
    std::span<const uint8_t> rest() const { return bytes_.subspan(at_); }

private:
    std::span<const uint8_t> bytes_;
    size_t at_ = 0;
};

// The library as it is after loading, with the RAM image given back first; the log stays off
// unless log_on, in which case it goes to /dev/null (its formatting runs, nothing is kept).
void fresh_library(bool log_on);

// Selects catalogue record index % size with bank; returns its device_id.
int select_device_by_index(unsigned index, unsigned bank);

// The first time: makes a private directory and moves into it, so that file names taken from the
// input (production task paths, HEX files) can only name what the target itself puts there.
void enter_sandbox();
// Replaces the file name in the sandbox by these contents.
void write_sandbox_file(const char* name, std::span<const uint8_t> contents);

// Every exported call ends with a code from the error table (0 means the library reported one
// that is not there) and a terminated message.
void check_status(const kr_status_record* record);

// Reports a broken property and stops the run, which the fuzzer records as a crash.
[[noreturn]] void fuzz_fail(const char* what);

} // namespace korrin_fuzz
