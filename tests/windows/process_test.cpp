// The Win32 processes behind the JIT module and the hex generator, under Wine. This program is
// its own external program: started with a role as its first argument it plays the JIT module,
// the hex generator or an argument printer instead of running the cases.
//   korrin_process_test.exe [CASE]
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "check.h"
#include "files/hex_generator.h"
#include "files/jit_module.h"
#include "platform/process.h"

namespace {

using namespace korrin;
using namespace korrin_windows_test;

constexpr const char* module_data = ":0400000001020304F2\n:00000001FF\n";

std::string this_program() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::string(path, length);
}

// The command that starts this program in a role.
std::string command_for(const char* role) {
    return "\"" + this_program() + "\" " + role;
}

std::string file_text(const char* path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

bool exists(const char* path) {
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

// ---- The roles ------------------------------------------------------------------------------

// The JIT module: writes HEX into the data file, and into the message file the items that
// followed the two paths, joined by "|"; then exits with exit_code after waiting wait_ms.
int play_module(int exit_code, DWORD wait_ms, const char* command_file) {
    std::ifstream commands(command_file);
    std::string data_file, message_file, item, items;
    std::getline(commands, data_file);
    std::getline(commands, message_file);
    while (std::getline(commands, item))
        items += (items.empty() ? "" : "|") + item;
    std::ofstream(data_file, std::ios::binary) << module_data;
    std::ofstream(message_file, std::ios::binary) << items << "\nsecond line\n";
    Sleep(wait_ms);
    return exit_code;
}

int play_role(int argc, char** argv) {
    const std::string role = argv[1];
    if (role == "module" && argc == 5)
        return play_module(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
    if (role == "generate" && argc == 3) { // HEX on both outputs, size bytes in all
        const size_t size = std::strtoul(argv[2], nullptr, 10);
        std::fputs(":00000001FF\n", stdout); // the text stream writes CR LF
        std::fflush(stdout);
        std::fputs(std::string(size - 13, 'x').c_str(), stderr);
        return 0;
    }
    if (role == "family" && argc == 4) { // a module that starts a program of its own and waits
        std::string command = command_for("late-marker");
        append_literal_argument(command, argv[2]);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &info))
            return 98;
        Sleep(5000);
        return 1;
    }
    if (role == "late-marker" && argc == 3) { // creates the file, unless stopped before
        Sleep(1500);
        std::ofstream(argv[2]) << "still running";
        return 0;
    }
    if (role == "print") { // the arguments as the C runtime split them, one a line
        for (int i = 2; i < argc; ++i)
            std::printf("%s\n", argv[i]);
        return 0;
    }
    return 99;
}

// ---- The cases ------------------------------------------------------------------------------

void jit_module_succeeds() {
    const jit_result result = jit_module_run(command_for("module 1 0").c_str(), "a  b c", 10);
    CHECK_EQ(result.status, 1);
    CHECK_EQ(std::string(result.error_text), std::string());
    CHECK_EQ(std::string(result.message.data()), std::string("a|b|c\n"));
    CHECK_EQ(file_text(result.data_file_name.data()), std::string(module_data));
    CHECK(DeleteFileA(result.data_file_name.data()));
}

void jit_module_failures() {
    const struct {
        const char* module;
        int timeout;
        const char* error;
        const char* message;
    } cases[] = {
        {"module 0 0", 10, "JIT Module encountered error during execution", "\n"},
        {"module 1 5000", 1, "Timed out waiting for JIT Module to complete", ""},
        {nullptr, 10, "Failed to start JIT Module", ""},
    };
    for (const auto& c : cases) {
        const std::string module =
            c.module ? command_for(c.module) : std::string("C:\\no\\such\\module.exe");
        const uint64_t start = GetTickCount64();
        const jit_result result = jit_module_run(module.c_str(), nullptr, c.timeout);
        CHECK_EQ(result.status, -1);
        CHECK_EQ(std::string(result.error_text), std::string(c.error));
        CHECK_EQ(std::string(result.message.data()), std::string(c.message));
        CHECK_EQ(std::string(result.data_file_name.data()), std::string());
        // The module that ran out of time was stopped, not waited for.
        CHECK(GetTickCount64() - start < 4000);
    }
}

// A module that runs out of time is stopped together with what it started.
void jit_module_stopped_with_its_children() {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string marker = std::string(temp) + "korrin-late-marker.txt";
    DeleteFileA(marker.c_str());
    std::string module = command_for("family");
    append_literal_argument(module, marker);
    const jit_result result = jit_module_run(module.c_str(), nullptr, 1);
    CHECK_EQ(std::string(result.error_text),
             std::string("Timed out waiting for JIT Module to complete"));
    Sleep(2500);
    CHECK(!exists(marker.c_str()));
    DeleteFileA(marker.c_str());
}

void hex_generator_collects_both_outputs() {
    std::vector<char> buffer(hex_generator_output_limit + 1);
    const std::string command = command_for("generate 20");
    CHECK_EQ(hex_generator_run(command.c_str(), buffer), size_t{20});
    CHECK_EQ(std::string(buffer.data()), std::string(":00000001FF\r\nxxxxxxx"));

    const std::string more = command_for("generate 70000");
    CHECK_EQ(hex_generator_run(more.c_str(), buffer), hex_generator_output_limit);
    CHECK_EQ(buffer[hex_generator_output_limit], '\0');

    CHECK_EQ(hex_generator_run("C:\\no\\such\\generator.exe", buffer), size_t{0});
    CHECK_EQ(buffer[0], '\0');
}

// Words written with append_literal_argument reach the program as they were.
void literal_arguments() {
    const std::vector<std::string> words = {
        "plain", "with space", "quote\"inside", "trailing\\", "back\\\\slashes\\\"quote",
        "",      "a\\b c",
    };
    std::string command = command_for("print");
    std::string expected;
    for (const std::string& word : words) {
        append_literal_argument(command, word);
        expected += word + "\r\n";
    }
    process p;
    CHECK(process_start(command.c_str(), process_output::piped, p));
    std::string output;
    char buffer[256];
    for (int n; (n = process_read_output(p, buffer)) > 0;)
        output.append(buffer, static_cast<size_t>(n));
    CHECK(process_wait(p, 5000) == process_wait_result::ended);
    int code = -1;
    CHECK(process_exit_code(p, code));
    CHECK_EQ(code, 0);
    process_release(p);
    CHECK_EQ(output, expected);
}

void temp_files() {
    std::array<char, temp_directory_capacity> directory{};
    CHECK(temp_directory(directory));
    std::array<char, temp_path_capacity> first{};
    std::array<char, temp_path_capacity> second{};
    CHECK(create_temp_file(directory.data(), "jit", first));
    CHECK(create_temp_file(directory.data(), "jit", second));
    CHECK(std::string(first.data()) != std::string(second.data()));
    CHECK(std::string(first.data()).find("\\jit") != std::string::npos);
    CHECK(exists(first.data()) && file_text(first.data()).empty());
    CHECK(delete_file(first.data()) && delete_file(second.data()));
    CHECK(!delete_file(first.data()));
    std::array<char, 4> small{};
    CHECK(!create_temp_file(directory.data(), "jit", small));
}

const test_case cases[] = {
    {"jit_module_succeeds", jit_module_succeeds},
    {"jit_module_failures", jit_module_failures},
    {"jit_module_stopped_with_its_children", jit_module_stopped_with_its_children},
    {"hex_generator_collects_both_outputs", hex_generator_collects_both_outputs},
    {"literal_arguments", literal_arguments},
    {"temp_files", temp_files},
};

} // namespace

int main(int argc, char** argv) {
    for (const char* role : {"module", "generate", "family", "late-marker", "print"}) {
        if (argc > 1 && std::strcmp(argv[1], role) == 0)
            return play_role(argc, argv);
    }
    return run_cases(cases, argc > 1 ? argv[1] : nullptr);
}
