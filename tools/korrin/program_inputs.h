// The inputs of `program` that come from other programs, checked before the board is touched:
// every --generator runs first and its Intel HEX text goes to the library as a file, so that a
// generator that fails stops the run before anything is erased and --erase auto knows what it
// writes; a --jit module is looked for (it runs inside the programming).
#pragma once

#include <string>
#include <vector>

#include "KorrinARMCortex.h"
#include "device_list.h"
#include "hex_ranges.h"

namespace korrin_cli {

// An input besides FILE (--data, --bin, --hex, a generator's output) as the user gave it, and
// the addresses it writes.
struct program_input {
    std::string name; // "--data 0x7F00=DEADBEEF"
    std::vector<address_range> ranges;
};

// The inputs on the part, as FILE is checked: data outside its memories is refused (a usage
// failure naming the input, the first address outside and the memories) unless ignore_outside,
// when the library leaves it out and tell gives a note of how much; data in the RAM the
// bootloader keeps for itself is refused in any case, since the library would write it.
void check_inputs_on(const device_entry& device, unsigned bank,
                     const std::vector<program_input>& inputs, bool ignore_outside, bool tell);

// The generators' output for one board, in files removed when it goes.
class generated_inputs {
public:
    generated_inputs() = default;
    ~generated_inputs();
    generated_inputs(const generated_inputs&) = delete;
    generated_inputs& operator=(const generated_inputs&) = delete;

    // Runs each command and keeps what it printed; a failure when one ends with an error or
    // prints no Intel HEX text.
    void run(const std::vector<std::string>& commands);

    const std::vector<std::string>& files() const { return files_; }
    const std::vector<address_range>& ranges() const { return ranges_; }
    // Each generator's output, by the generator's command.
    const std::vector<program_input>& inputs() const { return inputs_; }

private:
    std::vector<std::string> files_;
    std::vector<address_range> ranges_;
    std::vector<program_input> inputs_;
};

// A usage failure unless the command's program (its first word) is an executable file, by
// path or on PATH.
void require_command(const std::string& command, const char* what);

} // namespace korrin_cli
