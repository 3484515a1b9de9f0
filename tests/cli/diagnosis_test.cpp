// Saying why a connection failed, and how the handshake went when it worked: the port (missing,
// busy, not allowed, no serial port at all), nothing or garbage back, a bootloader already in
// command mode, left at a higher rate, an external flash loader, another part than the one named; a
// handshake that noise garbled is made again.
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <memory>

#include "cli_fixture.h"

namespace korrin_cli_test {
namespace {

struct handshake_case {
    const char* name;
    std::vector<std::string> sim;                 // the simulator's options after the part
    std::vector<std::vector<std::string>> before; // runs that leave the chip in some state
    std::vector<std::string> arguments;           // the run judged
    int exit_code;
    const char* field; // "cause" on failure, "handshake" on success
    const char* value;
    const char* text; // in the error line or the status lines
};

TEST(Diagnosis, WhatCameBackOverTheLineIsNamed) {
    const handshake_case cases[] = {
        {"silent",
         {"--silent"},
         {},
         {"info"},
         1,
         "cause",
         "no_answer",
         "Nothing came back from the target at 115200 baud: check the wiring"},
        // Left in command mode at 57600 baud: at 115200 and above its echo is noise.
        {"wrong rate",
         {"--synced"},
         {{"info", "--baud", "57600"}},
         {"info"},
         1,
         "cause",
         "not_synchronized",
         "Bytes came back at 115200 baud but no \"Synchronized\""},
        {"synced",
         {"--synced"},
         {},
         {"info"},
         0,
         "handshake",
         "already_synchronized",
         "already in command mode (it echoed \"?\")"},
        {"fresh", {}, {}, {"info"}, 0, "handshake", "synchronized", "Connected to LPC1768"},
        // Noise garbled "Synchronized" on its way back: connected again.
        {"garbled answers",
         {"--garble-sent-byte", "3"},
         {},
         {"info"},
         0,
         "handshake",
         "synchronized",
         "The bootloader's answers came back garbled (noise on the line?); connecting again"},
        // Byte 50 is a digit of the part identification, after the handshake's 43 bytes and the
        // echo and code of "J".
        {"garbled part identification",
         {"--garble-sent-byte", "50"},
         {},
         {"info"},
         0,
         "handshake",
         "synchronized",
         "is not a number): the line lost or garbled an answer; connecting again"},
        // The refusal leaves the bootloader in command mode for korrin's own next connection.
        {"refused high rate",
         {"--refuse-baud", "230400"},
         {},
         {"--highspeed", "info", "--osc", "12", "--device", "LPC1768", "--max-baud", "230400"},
         0,
         "handshake",
         "synchronized",
         "The bootloader refused 230400 baud"},
        {"external loader",
         {"--external-bl"},
         {},
         {"info"},
         0,
         "handshake",
         "external_loader",
         "An external flash loader answered"},
        {"left at high speed",
         {},
         {{"--highspeed", "info", "--osc", "12"}},
         {"info"},
         0,
         "handshake",
         "left_at_higher_rate",
         "Nothing answered at 115200 baud, but the bootloader answered at 230400"},
        {"wrong part",
         {},
         {},
         {"info", "--device", "LPC1766"},
         4,
         "cause",
         "wrong_part",
         "is LPC1768's, not LPC1766's"},
    };
    for (const handshake_case& c : cases) {
        SCOPED_TRACE(c.name);
        sim_target target("LPC1768", c.sim);
        for (const std::vector<std::string>& run : c.before)
            ASSERT_EQ(target.korrin(run).exit_code, 0);
        std::vector<std::string> arguments = c.arguments;
        arguments.push_back("--json");
        const run_result r = target.korrin(arguments);
        ASSERT_EQ(r.exit_code, c.exit_code) << describe(r);
        const json_value v = json_of(r);
        EXPECT_EQ(v[c.field].text, c.value);
        const std::string shown = c.exit_code == 0 ? r.err : error_line(r);
        EXPECT_NE(shown.find(c.text), std::string::npos) << shown;
        if (std::string(c.name).find("garbled") == std::string::npos) { // nor a wrong rate
            EXPECT_EQ(r.err.find("came back garbled"), std::string::npos) << r.err;
        }
        if (std::string(c.value) == "synchronized") {
            EXPECT_EQ(r.err.find("already in command mode"), std::string::npos) << r.err;
        }
        if (c.exit_code != 0) {
            EXPECT_EQ(v["error"].text, error_line(r).substr(8)); // the same line, after "korrin: "
        }
    }
}

TEST(Diagnosis, AConnectionFoundAtAHigherRateIsUsed) {
    sim_target target("LPC1768");
    ASSERT_EQ(target.korrin({"--highspeed", "info", "--osc", "12"}).exit_code, 0);
    const run_result r = target.korrin({"program", blinky_hex, "--verify", "--json"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(json_of(r)["baud"].integer(), 230400);
}

// Another program holding the port: with a lock (the open is refused) or without (the open
// works, and that program may take the answers).
class port_holder {
public:
    port_holder(const std::string& path, bool lock) {
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(fd_, 0);
        if (lock) {
            EXPECT_EQ(flock(fd_, LOCK_EX | LOCK_NB), 0);
        }
    }
    ~port_holder() { close(fd_); }
    port_holder(const port_holder&) = delete;
    port_holder& operator=(const port_holder&) = delete;

private:
    int fd_ = -1;
};

constexpr const char* setpriv = "/usr/bin/setpriv";

// The tool run as user and group nobody, for whom a port that only root may open is closed.
run_result run_as_nobody(const std::vector<std::string>& arguments) {
    korrin_test::scratch_dir dir;
    std::string command =
        std::string(setpriv) + " --reuid=65534 --regid=65534 --clear-groups " + korrin_path;
    for (const std::string& a : arguments)
        command += " '" + a + "'";
    command += " >" + (dir.path / "out").string() + " 2>" + (dir.path / "err").string();
    const int status = std::system(command.c_str());
    run_result r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = file_text(dir.path / "out");
    r.err = file_text(dir.path / "err");
    return r;
}

TEST(Diagnosis, WhatKeepsThePortFromOpeningIsNamed) {
    struct port_case {
        const char* name;
        const char* cause;
        const char* text;
    };
    const port_case cases[] = {
        {"missing", "port_missing", "/dev/korrin-no-such-port does not exist"},
        {"locked", "port_busy", "is busy: another program has it open (korrin_cli_tes"},
        {"open without a lock", "port_busy", "Another program has the port open too"},
        {"not allowed", "port_permission", "may not be opened by this user"},
    };
    for (const port_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string which = c.name;
        sim_target target("LPC1768", {"--silent"});
        std::string port = target.sim.pty();
        std::unique_ptr<port_holder> holder;
        run_result r;
        if (which == "missing") {
            port = "/dev/korrin-no-such-port";
        } else if (which != "not allowed") {
            holder = std::make_unique<port_holder>(port, which == "locked");
        } else if (geteuid() != 0) {
            ASSERT_EQ(chmod(port.c_str(), 0), 0);
        } else if (std::filesystem::exists(setpriv)) {
            r = run_as_nobody({"info", "--json", "--port", port});
        } else {
            continue; // root opens every port; only another user shows the refusal
        }
        if (r.exit_code == -1)
            r = run_korrin({"info", "--json", "--port", port});
        ASSERT_EQ(r.exit_code, 1) << describe(r);
        EXPECT_EQ(json_of(r)["cause"].text, c.cause);
        EXPECT_NE(error_line(r).find(c.text), std::string::npos) << error_line(r);
    }
}

// A name that is no serial port is the user's mistake, not the line's: exit 2 with the kind of
// thing it names, whatever the command.
TEST(Diagnosis, ANameThatIsNoSerialPortIsRefusedAsSuch) {
    korrin_test::scratch_dir dir;
    const std::string file = (dir.path / "image.bin").string();
    std::ofstream(file) << "not a port";
    const std::string fifo = (dir.path / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct port_case {
        std::string port;
        std::string shown;
        const char* kind;
    };
    const port_case cases[] = {
        {file, file, "a regular file"},
        {dir.path.string(), dir.path.string(), "a directory"},
        {fifo, fifo, "a named pipe"},
        {"/dev/null", "/dev/null", "a character device that is no terminal"},
        {"zero", "/dev/zero", "a character device that is no terminal"},
        {"", "\"\"", "an empty port name"},
    };
    for (const port_case& c : cases) {
        for (const char* command : {"info", "program"}) {
            SCOPED_TRACE(c.shown + ", " + command);
            std::vector<std::string> arguments{command, "--json", "--port", c.port};
            if (std::string(command) == "program")
                arguments.push_back(blinky_hex);
            const run_result r = run_korrin(arguments);
            ASSERT_EQ(r.exit_code, 2) << describe(r);
            EXPECT_EQ(json_of(r)["cause"].text, "not_a_port");
            EXPECT_EQ(error_line(r), "korrin: " + c.shown + " is not a serial port (" + c.kind +
                                         "): give the adapter's port, e.g. /dev/ttyUSB0; "
                                         "`korrin ports` lists the serial ports");
        }
    }
}

} // namespace
} // namespace korrin_cli_test
