// The hex generator: an external program, named by a production task's complete command line,
// that prints Intel HEX text on its standard output or standard error.
#pragma once

#include <cstddef>
#include <span>

namespace korrin {

// What programming collects of one generator's output.
constexpr size_t hex_generator_output_limit = 65535;

// Runs command_line as it stands and collects what the generator prints, standard output and
// standard error alike, as one stream, until it closes its output or buffer.size() - 1 bytes
// have come; a NUL follows the collected bytes. Returns their count: 0 when the generator could
// not be started or printed nothing (buffer then holds an empty text). The exit code is not
// examined. Output beyond the buffer is not read, and the generator is let go of once its
// output is done (stopped when it lingers).
size_t hex_generator_run(const char* command_line, std::span<char> buffer);

} // namespace korrin
