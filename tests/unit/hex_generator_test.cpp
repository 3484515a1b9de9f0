#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "external_tool.h"
#include "files/hex_generator.h"

namespace korrin {
namespace {

namespace fs = std::filesystem;

// The buffer programming hands over: the output limit and the NUL.
std::vector<char> output_buffer() {
    return std::vector<char>(hex_generator_output_limit + 1, '?');
}

TEST(HexGenerator, CollectsStandardOutputAndErrorAsOneStream) {
    test::temp_dir dir;
    const std::string not_executable = dir.file("plain.txt");
    test::write_text_file(not_executable, "printf X\n");
    const struct {
        std::string command_line;
        std::string output;
    } cases[] = {
        {"printf ':00000001FF\\n'", ":00000001FF\n"},
        {"printf ':0000' >&2; printf '0001'; printf 'FF\\n' >&2", ":00000001FF\n"},
        {"printf '%s' $((6 * 7))", "42"},       // the shell reads the line as it stands
        {"cat; printf 'no input'", "no input"}, // standard input is empty, not the host's
        {"printf X; exit 3", "X"},              // the exit code is not examined
        {"true", ""},
        {"/nonexistent/generator", ""}, // the shell's complaint is not output
        {not_executable, ""},
    };
    for (const auto& c : cases) {
        auto buffer = output_buffer();
        EXPECT_EQ(hex_generator_run(c.command_line.c_str(), buffer), c.output.size())
            << c.command_line;
        EXPECT_EQ(std::string(buffer.data()), c.output) << c.command_line;
    }
}

TEST(HexGenerator, StopsAtTheBufferEvenWhenTheGeneratorGoesOn) {
    const char* const generators[] = {
        "head -c 70000 /dev/zero | tr '\\0' x",
        "yes xxxxxxxxxxxxxxx | tr -d '\\n'", // never ends by itself
    };
    for (const char* command_line : generators) {
        auto buffer = output_buffer();
        ASSERT_EQ(hex_generator_run(command_line, buffer), hex_generator_output_limit);
        EXPECT_EQ(buffer.back(), '\0');
        EXPECT_EQ(std::count(buffer.begin(), buffer.end() - 1, 'x'), 65535);
    }

    // A small buffer: the last place holds the NUL and nothing lands past it.
    std::vector<char> backing(16, '?');
    EXPECT_EQ(hex_generator_run("printf 0123456789ABCDEF", std::span(backing).first(11)), 10u);
    EXPECT_EQ(std::string(backing.data()), "0123456789");
    EXPECT_EQ(std::string(backing.begin() + 11, backing.end()), "?????");
}

TEST(HexGenerator, HostDescriptorsStayWithTheHost) {
    test::temp_dir dir;
    const std::string name = dir.file("host-file");
    const int fd = open(name.c_str(), O_CREAT | O_WRONLY, 0600); // no close-on-exec
    ASSERT_GE(fd, 0);
    const int high = dup2(fd, 77);
    ASSERT_EQ(high, 77);
    auto buffer = output_buffer();
    hex_generator_run("[ -e /proc/self/fd/77 ] && echo inherited || echo closed", buffer);
    EXPECT_STREQ(buffer.data(), "closed\n");
    close(high);
    close(fd);
}

TEST(HexGenerator, NoCommandOrNoRoom) {
    auto buffer = output_buffer();
    EXPECT_EQ(hex_generator_run(nullptr, buffer), 0u);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(hex_generator_run("printf X", std::span<char>()), 0u);
}

} // namespace
} // namespace korrin
