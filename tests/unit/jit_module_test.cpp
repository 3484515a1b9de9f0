#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "external_tool.h"
#include "files/jit_module.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace korrin {
namespace {

namespace fs = std::filesystem;
using test::read_text_file;
using test::write_text_file;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Each test runs with $TMPDIR pointing at a fresh directory, so the library's temporary files
// can be inspected and counted. Module scripts are written beside it.
class JitModule : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("TMPDIR"))
            saved_tmpdir_ = old;
        use_tmpdir(work_.file("tmp"));
    }
    void TearDown() override {
        if (saved_tmpdir_)
            setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

    void use_tmpdir(const std::string& dir) {
        fs::create_directories(dir);
        tmp_ = dir;
        setenv("TMPDIR", dir.c_str(), 1);
    }

    // A module script. body runs with $cmd the command file (the last argument), $data and $msg
    // its first two lines, and $rec a file the test reads afterwards.
    std::string module(const std::string& body) const {
        const std::string path = work_.file("module.sh");
        write_text_file(path, "#!/bin/sh\nrec='" + record_path() +
                                  "'\nfor cmd; do :; done\n"
                                  "data=$(sed -n 1p \"$cmd\")\nmsg=$(sed -n 2p \"$cmd\")\n" +
                                  body + "\n");
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    std::string record_path() const { return work_.file("record"); }
    std::string record() const { return read_text_file(record_path()); }

    std::vector<std::string> files_left() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(tmp_))
            names.push_back(entry.path().string());
        return names;
    }

    test::temp_dir work_;
    std::string tmp_;
    std::optional<std::string> saved_tmpdir_;
};

TEST_F(JitModule, SuccessHandsOverTheDataFileAndCleansUpTheRest) {
    const std::string script = module("cp \"$cmd\" \"$rec.cmd\"\n"
                                      "stat -c %a \"$cmd\" \"$data\" \"$msg\" > \"$rec.modes\"\n"
                                      "printf ':00000001FF\\n' > \"$data\"\n"
                                      "printf 'Serial 42\\nsecond line\\n' > \"$msg\"\n"
                                      "exit 1");
    const jit_result r = jit_module_run(script.c_str(), "a  b c", 1);

    EXPECT_EQ(r.status, 1);
    EXPECT_STREQ(r.error_text, "");
    EXPECT_STREQ(r.message.data(), "Serial 42\n");
    const std::string data = r.data_file_name.data();
    EXPECT_EQ(data.rfind(tmp_ + "/jit", 0), 0u) << data;
    EXPECT_EQ(read_text_file(data), ":00000001FF\n");

    const auto command = lines_of(read_text_file(record_path() + ".cmd"));
    ASSERT_EQ(command.size(), 5u);
    EXPECT_EQ(command[0], data);
    EXPECT_EQ(command[1].rfind(tmp_ + "/jit", 0), 0u) << command[1];
    EXPECT_NE(command[1], data);
    EXPECT_EQ(std::vector<std::string>(command.begin() + 2, command.end()),
              (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(read_text_file(record_path() + ".modes"), "600\n600\n600\n");

    // The command and message files are gone; the data file is the caller's to delete.
    EXPECT_EQ(files_left(), std::vector<std::string>{data});
}

TEST_F(JitModule, ArgumentTextSplitsAtEverySpaceLeavingOutEmptyPieces) {
    const struct {
        const char* arguments;
        std::vector<std::string> pieces;
    } cases[] = {
        {nullptr, {}},    {"", {}},
        {"   ", {}},      {"one", {"one"}},
        {"  x  ", {"x"}}, {"-p 5\t6 --name='a b'", {"-p", "5\t6", "--name='a", "b'"}},
    };
    const std::string script = module("tail -n +3 \"$cmd\" > \"$rec\"; exit 1");
    for (const auto& c : cases) {
        const jit_result r = jit_module_run(script.c_str(), c.arguments, 1);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(lines_of(record()), c.pieces) << (c.arguments ? c.arguments : "(none)");
        std::remove(r.data_file_name.data());
    }
}

TEST_F(JitModule, ExitCodeAndMessageFile) {
    const std::string long_line(2500, 'x');
    const struct {
        const char* body;
        int status;
        const char* error_text;
        std::string message;
    } cases[] = {
        {"printf 'bad serial\\n' > \"$msg\"; exit 0", -1,
         "JIT Module encountered error during execution", "bad serial\n"},
        {"exit 2", -1, "JIT Module encountered error during execution", ""},
        {"kill -9 $$", -1, "JIT Module encountered error during execution", ""},
        {"exit 1", 1, "", ""},
        {"printf 'no line end' > \"$msg\"; exit 1", 1, "", "no line end"},
        {"head -c 2500 /dev/zero | tr '\\0' x > \"$msg\"; exit 1", 1, "",
         long_line.substr(0, jit_message_capacity - 1)},
        {"rm \"$msg\"; exit 1", 1, "", ""},
    };
    for (const auto& c : cases) {
        const jit_result r = jit_module_run(module(c.body).c_str(), nullptr, 1);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_STREQ(r.error_text, c.error_text) << c.body;
        EXPECT_EQ(r.message.data(), c.message) << c.body;
        EXPECT_EQ(r.data_file_name[0] != '\0', c.status == 1) << c.body;
        // Whatever the outcome, only the data file stays.
        const auto left = files_left();
        EXPECT_EQ(left.size(), 1u) << c.body;
        for (const auto& name : left)
            std::remove(name.c_str());
    }
}

TEST_F(JitModule, ModuleThatCannotStart) {
    const std::string not_executable = work_.file("plain.txt");
    write_text_file(not_executable, "exit 1\n");
    for (const std::string& name : {std::string("/nonexistent/jit-module"), not_executable}) {
        const jit_result r = jit_module_run(name.c_str(), "x", 1);
        EXPECT_EQ(r.status, -1) << name;
        EXPECT_STREQ(r.error_text, "Failed to start JIT Module") << name;
        EXPECT_STREQ(r.message.data(), "") << name;
    }
}

bool process_gone(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return true;
    const auto paren = text.rfind(')');
    return paren != std::string::npos && text.compare(paren, 3, ") Z") == 0;
}

TEST_F(JitModule, TimeOutKillsTheModuleAndWhatItStarted) {
    const std::string script = module("printf 'early\\n' > \"$msg\"\n"
                                      "sleep 30 &\necho $! > \"$rec\"\nwait");
    const jit_result r = jit_module_run(script.c_str(), nullptr, 1);
    EXPECT_EQ(r.status, -1);
    EXPECT_STREQ(r.error_text, "Timed out waiting for JIT Module to complete");
    EXPECT_STREQ(r.message.data(), "");
    EXPECT_EQ(files_left().size(), 1u);

    // The background sleep was reparented when its shell died; its end is collected elsewhere.
    const std::string pid = lines_of(record()).at(0);
    bool gone = process_gone(pid);
    for (int i = 0; i < 500 && !gone; ++i) {
        sleep_ms(10);
        gone = process_gone(pid);
    }
    EXPECT_TRUE(gone) << pid;
}

TEST_F(JitModule, TemporaryPathCannotChangeTheCommand) {
    // Every character here would change the command if the path were not quoted.
    use_tmpdir(work_.file("q ' \" $(exit 3) ; exit 7 ; `exit 5` * \\ $HOME &"));
    const std::string script = module("printf '%s\\n' \"$#\" \"$@\" > \"$rec\"\n"
                                      "[ -f \"$cmd\" ] || exit 9\n"
                                      "printf ':00000001FF\\n' > \"$data\"\nexit 1");
    const jit_result r = jit_module_run((script + " --opt").c_str(), nullptr, 1);
    EXPECT_EQ(r.status, 1) << r.error_text;
    const auto args = lines_of(record());
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[0], "2");
    EXPECT_EQ(args[1], "--opt");
    EXPECT_EQ(args[2].rfind(tmp_ + "/jit", 0), 0u) << args[2];
    EXPECT_EQ(read_text_file(r.data_file_name.data()), ":00000001FF\n");
}

TEST_F(JitModule, TemporaryDirectoryFailures) {
    const std::string too_long = "/" + std::string(temp_directory_capacity, 'd');
    const struct {
        std::string tmpdir;
        const char* error_text;
    } cases[] = {
        {too_long, "Failed to get temporary path"},
        {work_.file("missing"), "Failed to get temporary filename"},
    };
    const std::string script = module("exit 1");
    for (const auto& c : cases) {
        setenv("TMPDIR", c.tmpdir.c_str(), 1);
        const jit_result r = jit_module_run(script.c_str(), nullptr, 1);
        EXPECT_EQ(r.status, -1);
        EXPECT_STREQ(r.error_text, c.error_text);
    }
}

TEST_F(JitModule, EmptyOrUnsetTmpdirMeansTmp) {
    std::array<char, temp_directory_capacity> directory{};
    setenv("TMPDIR", "", 1);
    ASSERT_TRUE(temp_directory(directory));
    EXPECT_STREQ(directory.data(), "/tmp");
    unsetenv("TMPDIR");
    directory.fill('x');
    ASSERT_TRUE(temp_directory(directory));
    EXPECT_STREQ(directory.data(), "/tmp");
}

} // namespace
} // namespace korrin
