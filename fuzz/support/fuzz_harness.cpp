#include "fuzz_harness.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "devices/catalogue.h"
#include "files/ram_image.h"
#include "frame/entry.h"
#include "frame/session.h"

namespace korrin_fuzz {

uint8_t fuzz_input::u8() {
    return at_ < bytes_.size() ? bytes_[at_++] : 0;
}

uint32_t fuzz_input::u32() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(u8()) << (8 * i);
    return value;
}

std::span<const uint8_t> fuzz_input::take(size_t count) {
    const size_t n = std::min(count, bytes_.size() - at_);
    const auto piece = bytes_.subspan(at_, n);
    at_ += n;
    return piece;
}

void fresh_library(bool log_on) {
    korrin::release_ram_image(korrin::library_session().ram);
    korrin::library_attach();
    // KORRIN_FUZZ_LOG=<file> keeps the log of every input in that file, to see what one does.
    static const char* kept_log = std::getenv("KORRIN_FUZZ_LOG");
    if (kept_log != nullptr)
        kr_select_debug_mode(1, kept_log);
    else if (log_on)
        kr_select_debug_mode(1, "/dev/null");
}

int select_device_by_index(unsigned index, unsigned bank) {
    const korrin::device_record& device =
        korrin::device_table()[index % static_cast<unsigned>(korrin::device_table_size())];
    const int id = static_cast<int>(device.device_id);
    check_status(kr_select_device(id, bank));
    return id;
}

namespace {

std::filesystem::path sandbox;

void remove_sandbox() {
    std::error_code ignored;
    std::filesystem::remove_all(sandbox, ignored);
}

} // namespace

void enter_sandbox() {
    if (!sandbox.empty())
        return;
    std::string pattern = (std::filesystem::temp_directory_path() / "korrin-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0)
        fuzz_fail("cannot make the sandbox directory");
    sandbox = pattern;
    std::atexit(remove_sandbox);
}

void write_sandbox_file(const char* name, std::span<const uint8_t> contents) {
    std::FILE* file = std::fopen(name, "wb");
    if (file == nullptr)
        fuzz_fail("cannot write a sandbox file");
    std::fwrite(contents.data(), 1, contents.size(), file);
    std::fclose(file);
}

void check_status(const kr_status_record* record) {
    if (record == nullptr)
        fuzz_fail("an exported call returned no status record");
    if (record->status == 0)
        fuzz_fail("status 0: a code outside the error table");
    if (strnlen(record->message, sizeof record->message) == sizeof record->message)
        fuzz_fail("status message not terminated");
    // For looking at what an input does: KORRIN_FUZZ_TRACE=1 prints every status.
    static const bool trace = std::getenv("KORRIN_FUZZ_TRACE") != nullptr;
    if (trace)
        std::fprintf(stderr, "status %d: %s\n", static_cast<int>(record->status),
                     record->status == 1 ? "" : record->message);
}

void fuzz_fail(const char* what) {
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::abort();
}

namespace {
unsigned progress_calls = 0;
unsigned progress_cancel_at = 0;
} // namespace

void arm_progress(unsigned cancel_at) {
    progress_calls = 0;
    progress_cancel_at = cancel_at;
}

int fuzz_progress(int, intptr_t, int, intptr_t) {
    return ++progress_calls == progress_cancel_at ? 0 : 1;
}

} // namespace korrin_fuzz
