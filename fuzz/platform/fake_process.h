// Control of the fuzz build's stand-in for external programs: no program is ever started; a
// "hex generator" prints the next text queued here.
#pragma once

#include <string>
#include <vector>

namespace korrin_fuzz {

// The outputs of the next generators, in order; a generator with none left cannot start.
void queue_generator_outputs(std::vector<std::string> outputs);

// The command lines the library asked to start since the last queue_generator_outputs.
const std::vector<std::string>& started_command_lines();

} // namespace korrin_fuzz
