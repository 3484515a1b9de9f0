// Outside input that ends up in fixed-size texts and buffers, and the JIT module's temporary
// files and command line. Host records are copied into heap blocks of exactly their size, so the
// sanitizer build also sees a read past a field that is not NUL-terminated.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../support/hex_text.h"
#include "../support/isp_fixture.h"
#include "../support/log_reader.h"
#include "KorrinARMCortex.h"
#include "external_tool.h"
#include "fake_flash_target.h"
#include "files/jit_module.h"
#include "frame/entry.h"
#include "platform/process.h"
#include "probe_fixture.h"
#include "transport/transport.h"

namespace korrin {
namespace {

namespace fs = std::filesystem;
using korrin_test::read_log;
using korrin_test::scratch_dir;

// ---- Names and texts from the host --------------------------------------------------------

TEST(HostText, ConnectRecordFieldsEndWithTheirSize) {
    library_attach();
    scratch_dir dir;
    const fs::path log_path = dir.path / "korrin.log";
    kr_select_debug_mode(1, log_path.c_str());
    kr_connect_params params{};
    params.osc_mhz = 12.0;
    params.device_id = 2008;
    std::memset(params.port, 'x', sizeof params.port); // no NUL: the name is all 50 characters
    params.baud_rate = 0x41414141;                     // "AAAA" straight after the port field
    std::memset(params.probe_serial, 'p', sizeof params.probe_serial); // the record's last bytes
    auto record = std::make_unique<uint8_t[]>(sizeof params);
    std::memcpy(record.get(), &params, sizeof params);

    const kr_status_record* result =
        kr_connect(reinterpret_cast<const kr_connect_params*>(record.get()), sizeof params);
    const std::string port(sizeof params.port, 'x');
    EXPECT_EQ(result->status, -2);
    EXPECT_EQ(std::string(result->message), "Unable to communicate. Failed to open " + port);
    EXPECT_NE(read_log(log_path).find("debug> Port = " + port + ", baudrate = 1094795585\n"),
              std::string::npos);
    EXPECT_EQ(korrin::library_session().link.is_open(), 0);
}

// A port name far longer than any text that shows it: the transport's error text (255
// characters) and the status message (399) are cut, never overrun.
TEST(HostText, OverlongPortNamesAreCutInTheErrorTexts) {
    const std::string name = "korrin-no-such-port-" + std::string(5000, 'n');
    const std::string shown = ("Unable to communicate. Failed to open " + name).substr(0, 23 + 255);
    library_attach();
    const kr_status_record* started =
        kr_start_bootloader(name.c_str(), 9600, "ISP", 0, 0, 0, name.c_str());
    EXPECT_EQ(started->status, -2);
    EXPECT_EQ(std::string(started->message), shown);
    const kr_status_record* raw = kr_raw_connect(name.c_str(), 9600, 0, 0, name.c_str());
    EXPECT_EQ(raw->status, -2);
    EXPECT_EQ(std::string(raw->message), shown);
}

// Files are named by the host's whole text: a name longer than the system takes fails, and
// never opens the file its first characters name.
TEST(HostText, OverlongFileNamesOpenNothingElse) {
    korrin_test::loaded_library loaded;
    scratch_dir dir;
    korrin_test::scripted_transport target;
    korrin_test::fake_flash_target fake{target};
    ASSERT_EQ(kr_select_device(2008, 0)->status, 1);
    const std::string existing = (dir.path / std::string(200, 'a')).string();
    korrin_test::memory_bytes image;
    korrin_test::put_bytes(image, 0x10001000, {1, 2, 3, 4});
    std::ofstream(existing, std::ios::binary) << korrin_test::intel_hex(image);
    const std::string longer = existing + std::string(300, 'b');

    EXPECT_EQ(kr_program(longer.c_str(), 0, 0, 0, 0, nullptr, nullptr, 0, 0, 0, nullptr, 0)->status,
              -15);
    EXPECT_EQ(kr_verify(longer.c_str(), 0, nullptr, 0)->status, -15);
    int blocks[128] = {};
    EXPECT_EQ(kr_erase(-2, blocks, 0, nullptr, 0, longer.c_str())->status, -15);
    EXPECT_TRUE(fake.commands.empty());
}

// A probe serial number reaches the driver as the host gave it, up to the end of its field in the
// connect record, and at most 99 characters from a text (the wide buffer handed to the driver).
class ProbeSerial : public korrin_test::ProbeLink {};

TEST_F(ProbeSerial, EndsWithItsFieldOrTheDriversBuffer) {
    kr_connect_params params{};
    params.osc_mhz = 12.0;
    params.device_id = 2008;
    params.interface_type = 7;
    std::memset(params.probe_serial, 'p', sizeof params.probe_serial);
    auto record = std::make_unique<uint8_t[]>(sizeof params);
    std::memcpy(record.get(), &params, sizeof params);
    kr_set_autobaud_configuration(10, 10, 1); // the fake probe never answers
    kr_connect(reinterpret_cast<const kr_connect_params*>(record.get()), sizeof params);
    EXPECT_EQ(korrin_test::fake_probe.serial, std::wstring(sizeof params.probe_serial, L'p'));

    const std::string serial(500, 's');
    kr_raw_connect("", 9600, 0, 7, serial.c_str());
    EXPECT_EQ(korrin_test::fake_probe.serial, std::wstring(99, L's'));
}

// ---- Production task paths and generator command lines --------------------------------------

class TaskPath : public korrin_test::isp_test {
protected:
    TaskPath() { use_linefeeds(0, 1, 1); }

    // The caller's single task in a heap block of its own size.
    kr_status_record* program_one(const kr_production_task& task) {
        tasks_ = std::make_unique<kr_production_task[]>(1);
        tasks_[0] = task;
        return kr_program2("", 0, 0, 0, 0, 1, tasks_.get(), 0, 0, nullptr, 0);
    }

    static kr_production_task task_of(uint32_t type, uint32_t address, const std::string& path) {
        kr_production_task task{};
        task.type = type;
        task.address = address;
        std::memcpy(task.path, path.data(), std::min(path.size(), sizeof task.path));
        return task;
    }

    korrin_test::fake_flash_target fake{target};
    std::unique_ptr<kr_production_task[]> tasks_;
};

// A path that fills the whole field has no NUL: its first 1023 characters name the file and the
// last byte of the field is not part of the name.
TEST_F(TaskPath, FullFieldIsCutBeforeItsLastByte) {
    std::string path = dir.path.string();
    while (path.size() < 1023 - 201) {
        path += "/" + std::string(std::min<size_t>(200, 1023 - 201 - path.size() - 1), 'd');
        fs::create_directory(path);
    }
    path += "/" + std::string(1023 - path.size() - 1, 'f');
    ASSERT_EQ(path.size(), 1023u);
    std::ofstream(path, std::ios::binary) << std::string("\x5A\xA5", 2);

    ASSERT_EQ(program_one(task_of(3, 0x10001000, path + "Z"))->status, 1);
    EXPECT_EQ(fake.ram.at(0x10001000), 0x5A);
    EXPECT_EQ(fake.ram.at(0x10001001), 0xA5);
}

// The same for a generator's command line: the shell gets the first 1023 characters. Taken with
// its 1024th, "'", the command would not parse and the generator would print nothing.
TEST_F(TaskPath, GeneratorCommandIsCutBeforeTheFieldsLastByte) {
    korrin_test::memory_bytes image;
    korrin_test::put_bytes(image, 0x10001000, {0xC0, 0xFF, 0xEE, 0x00});
    // Each record an argument of its own, printed on a line of its own.
    std::string command = "printf '%s\\n'";
    std::string hex = korrin_test::intel_hex(image);
    for (size_t at = hex.find("\r\n"); at != std::string::npos; at = hex.find("\r\n"))
        hex.replace(at, 2, "' '");
    command += " '" + hex + "'; : ";
    command += std::string(1023 - command.size(), 'x') + "'";
    ASSERT_EQ(command.size(), sizeof(kr_production_task::path));

    const kr_status_record* result = program_one(task_of(4, 0, command));
    ASSERT_EQ(result->status, 1) << result->message;
    EXPECT_EQ(fake.ram.at(0x10001000), 0xC0);
    EXPECT_EQ(fake.ram.at(0x10001002), 0xEE);
}

// ---- The JIT module's files and command line ------------------------------------------------

class JitSafety : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(tmp_);
        setenv("TMPDIR", tmp_.c_str(), 1);
        old_umask_ = umask(0); // the most permissive a host could run with
    }
    void TearDown() override {
        umask(old_umask_);
        unsetenv("TMPDIR");
    }

    // A module script of its own for each body.
    std::string module(const std::string& body) {
        const std::string path = work_.file("module" + std::to_string(++modules_) + ".sh");
        test::write_text_file(path, "#!/bin/sh\nfor cmd; do :; done\n"
                                    "data=$(sed -n 1p \"$cmd\")\nmsg=$(sed -n 2p \"$cmd\")\n" +
                                        body + "\n");
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    struct left_file {
        std::string name;
        unsigned mode;
    };
    std::vector<left_file> files_left() const {
        std::vector<left_file> left;
        for (const auto& entry : fs::directory_iterator(tmp_)) {
            struct stat info {};
            lstat(entry.path().c_str(), &info);
            left.push_back({entry.path().string(), static_cast<unsigned>(info.st_mode)});
        }
        return left;
    }
    void clear_tmp() const {
        for (const auto& entry : fs::directory_iterator(tmp_))
            fs::remove(entry.path());
    }

    test::temp_dir work_;
    std::string tmp_ = work_.file("tmp");
    mode_t old_umask_ = 0;
    int modules_ = 0;
};

// Whatever happens to the module, only its data file stays in the temporary directory, a regular
// file that its owner alone can read, even under a host whose umask takes no bits away.
TEST_F(JitSafety, FilesLeftBehindAreOwnerOnlyWhateverTheUmask) {
    const struct {
        std::string module;
        int status;
    } cases[] = {
        {module("printf ':00000001FF\\n' > \"$data\"; exit 1"), 1},
        {module("printf 'bad\\n' > \"$msg\"; exit 0"), -1},
        {module("sleep 30"), -1},
        {work_.file("no-such-module"), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module);
        const jit_result result = jit_module_run(c.module.c_str(), "a b", 1);
        EXPECT_EQ(result.status, c.status) << result.error_text;
        const auto left = files_left();
        EXPECT_EQ(left.size(), 1u);
        for (const left_file& file : left) {
            EXPECT_TRUE(S_ISREG(file.mode)) << file.name;
            EXPECT_EQ(file.mode & 07777, 0600u) << file.name;
        }
        clear_tmp();
    }
}

// A run never takes over a file that is already there, such as the data file of an earlier run
// that its caller has not read yet.
TEST_F(JitSafety, EveryRunGetsFilesOfItsOwn) {
    const std::string script = module("printf \"$data\" > \"$data\"; exit 1");
    const jit_result first = jit_module_run(script.c_str(), nullptr, 1);
    ASSERT_EQ(first.status, 1);
    const jit_result second = jit_module_run(script.c_str(), nullptr, 1);
    ASSERT_EQ(second.status, 1);
    EXPECT_STRNE(first.data_file_name.data(), second.data_file_name.data());
    EXPECT_EQ(test::read_text_file(first.data_file_name.data()), first.data_file_name.data());
    EXPECT_EQ(test::read_text_file(second.data_file_name.data()), second.data_file_name.data());
}

// The argument text has no size limit: a long one reaches the command file whole, "%" and all.
TEST_F(JitSafety, LongArgumentTextReachesTheCommandFileWhole) {
    std::string arguments;
    for (int i = 0; i < 20000; ++i)
        arguments += "word" + std::to_string(i) + "%s%n ";
    const std::string record = work_.file("pieces");
    const std::string script = module("tail -n +3 \"$cmd\" > '" + record + "'; exit 1");
    const jit_result result = jit_module_run(script.c_str(), arguments.c_str(), 5);
    ASSERT_EQ(result.status, 1) << result.error_text;
    std::string expected = arguments;
    std::replace(expected.begin(), expected.end(), ' ', '\n');
    EXPECT_EQ(test::read_text_file(record), expected);
}

// A word appended to a command line reaches the program as one argument, byte for byte: an empty
// word, line ends, options, comments, globs, home and history marks, every byte from 1 to 255.
TEST(CommandLineQuoting, EveryWordArrivesAsOneArgumentUnchanged) {
    std::string every_byte;
    for (int b = 1; b < 256; ++b)
        every_byte += static_cast<char>(b);
    const std::vector<std::string> words = {
        "", "two words", "line\nend", "-n", "#comment", "*", "~", "!1", "'", "''\\'", every_byte,
    };
    std::string command = "printf '%s\\0'";
    for (const std::string& word : words)
        append_literal_argument(command, word);
    process shell;
    ASSERT_TRUE(process_start(command.c_str(), process_output::piped, shell));
    std::string output;
    char piece[256];
    for (int n; (n = process_read_output(shell, piece)) > 0;)
        output.append(piece, static_cast<size_t>(n));
    process_release(shell);

    std::string expected;
    for (const std::string& word : words)
        expected += word + '\0';
    EXPECT_EQ(output, expected);
}

} // namespace
} // namespace korrin
