// Control of the fuzz build's stand-in for external programs: no program is ever started. A
// "hex generator" prints the next text queued here; a "JIT module" does what the JIT behaviour
// set here says, writing into the files its command file names.
#pragma once

#include <string>
#include <vector>

namespace korrin_fuzz {

// The outputs of the next generators, in order; a generator with none left cannot start.
void queue_generator_outputs(std::vector<std::string> outputs);

struct jit_behaviour {
    bool starts = true;
    bool times_out = false;
    int exit_code = 1;
    std::string data;    // written into the data file
    std::string message; // written into the message file
};
void set_jit_behaviour(jit_behaviour behaviour);

// The command lines the library asked to start since the last queue_generator_outputs.
const std::vector<std::string>& started_command_lines();

} // namespace korrin_fuzz
