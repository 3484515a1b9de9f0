// What the command-line tests share: a simulated target with the korrin command pointed at its
// pseudo-terminal, the parsed --json object, and the check that an error is one line.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "json_value.h"
#include "support/log_reader.h"
#include "support/sim_process.h"

namespace korrin_cli_test {

inline const std::string blinky_hex = std::string(KORRIN_EXAMPLES_DIR) + "/blinky.hex";

// One simulated part; korrin() runs the tool against it.
class sim_target {
public:
    explicit sim_target(const std::string& part, std::vector<std::string> extra = {})
        : sim(arguments(part, std::move(extra))) {}

    // The tool with these arguments and the simulator's port (after them: shared options may
    // follow the subcommand).
    run_result korrin(std::vector<std::string> arguments, run_options options = {}) const {
        arguments.push_back("--port");
        arguments.push_back(sim.pty());
        return run_korrin(arguments, options);
    }
    // The same, with DTR and RTS reaching the simulator (for --hwconfig 1 and 2).
    run_result korrin_with_pins(std::vector<std::string> arguments,
                                run_options options = {}) const {
        options.environment = pins_environment(sim.pins_dir());
        return korrin(std::move(arguments), options);
    }

    korrin_test::sim_process sim;

private:
    static std::vector<std::string> arguments(const std::string& part,
                                              std::vector<std::string> extra) {
        std::vector<std::string> a{"--part", part};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
};

// The one JSON object standard output holds.
inline json_value json_of(const run_result& result) {
    const std::vector<std::string> lines = lines_of(result.out);
    EXPECT_EQ(lines.size(), 1u) << result.out;
    return parse_json(result.out);
}

// An error is one line on standard error, after whatever status lines came before it.
inline std::string error_line(const run_result& result) {
    const std::vector<std::string> lines = lines_of(result.err);
    if (lines.empty())
        return {};
    EXPECT_EQ(lines.back().rfind("korrin: ", 0), 0u) << result.err;
    return lines.back();
}

inline std::string file_text(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline std::string describe(const run_result& r) {
    return "exit " + std::to_string(r.exit_code) + (r.timed_out ? " (timed out)" : "") +
           "\nstdout:\n" + r.out + "\nstderr:\n" + r.err;
}

} // namespace korrin_cli_test
