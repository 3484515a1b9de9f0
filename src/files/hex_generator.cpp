#include "files/hex_generator.h"

#include <algorithm>
#include <cstdint>

#include "platform/process.h"

namespace korrin {

namespace {

constexpr size_t read_piece = 100;

// A generator has normally ended by the time its output closes; one that closed it and stays
// is stopped after this long, so that none is left behind unaccounted for.
constexpr uint32_t linger_ms = 5000;

} // namespace

size_t hex_generator_run(const char* command_line, std::span<char> buffer) {
    if (buffer.empty())
        return 0;
    buffer[0] = '\0';
    process generator;
    if (!process_start(command_line, process_output::piped, generator))
        return 0;

    const size_t limit = buffer.size() - 1;
    size_t count = 0;
    while (count < limit) {
        const size_t piece = std::min(read_piece, limit - count);
        const int n = process_read_output(generator, buffer.subspan(count, piece));
        if (n <= 0)
            break;
        count += static_cast<size_t>(n);
    }
    buffer[count] = '\0';

    process_close_output(generator);
    if (process_wait(generator, linger_ms) != process_wait_result::ended)
        process_kill(generator);
    // What the shell printed about a command it could not start is no output of the generator.
    const bool not_started = process_not_started(generator);
    process_release(generator);
    if (not_started) {
        buffer[0] = '\0';
        return 0;
    }
    return count;
}

} // namespace korrin
