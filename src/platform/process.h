// Running external programs (the JIT module and the hex generator) and the temporary files they
// exchange data through. The callers in src/files use only these functions; every system call
// lives in the platform's implementation of this header.
//
// Conventions for every function below:
// - Paths and command lines are NUL-terminated 8-bit text.
// - A process is a plain record the caller owns; process_release gives back whatever it holds.
// - Nothing here logs or keeps state between calls.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace korrin {

// ---- Temporary files ------------------------------------------------------------------------

// Puts the directory for temporary files into directory, NUL-terminated: $TMPDIR when it is set
// and not empty, else /tmp (on Windows, the system's temporary path). False when it does not fit.
bool temp_directory(std::span<char> directory);

// Creates a new, empty file in directory whose name is prefix followed by a unique part,
// readable and writable by its owner alone (mode 0600 whatever the umask), and puts its path
// into path. False when the path does not fit or the file cannot be created.
bool create_temp_file(const char* directory, const char* prefix, std::span<char> path);

// False when the file cannot be deleted (or does not exist).
bool delete_file(const char* path);

// ---- Command lines --------------------------------------------------------------------------

// Appends one space and word to command_line, written so that the command interpreter of
// process_start takes word as one argument, character for character, whatever it holds: spaces,
// quotes, "$(...)", ";" and the like never change the command.
void append_literal_argument(std::string& command_line, std::string_view word);

// ---- Processes ------------------------------------------------------------------------------

constexpr intptr_t invalid_process_id = -1;
constexpr intptr_t invalid_process_output = -1;

struct process {
    intptr_t id = invalid_process_id;
    intptr_t output = invalid_process_output; // read end of the output pipe, when there is one
    intptr_t group = -1; // Windows: the job object that holds the process and its children
    bool ended = false; // the process has ended and its end has been collected
    bool exit_code_known = false;
    int exit_code = 0; // valid with exit_code_known
};

enum class process_output : uint8_t {
    discarded, // standard output and standard error go nowhere
    piped,     // both go into one pipe, read with process_read_output
};

// Starts command_line, as the system's command interpreter reads it (/bin/sh -c on Linux), as a
// new process with the library's environment and current directory. Its standard input is
// empty (/dev/null) and it inherits no other handle of the library or the host. It runs in a
// process group of its own, so that process_kill reaches the programs it starts too.
// False, with p left invalid, when it cannot be started.
bool process_start(const char* command_line, process_output output, process& p);

// Takes the next bytes the process writes to its output into buf, waiting until some come.
// Returns their count (at most buf.size()); 0 when the output is closed (every process holding
// it has ended or closed it), when buf is empty or there is no pipe; -1 on failure.
int process_read_output(process& p, std::span<char> buf);

// Closes the library's end of the output pipe. A process that writes to it afterwards gets a
// write error (on Linux, SIGPIPE, which ends it unless it handles the signal).
void process_close_output(process& p);

enum class process_wait_result : uint8_t { ended, timed_out, failed };

// Waits at most timeout_ms milliseconds (0: just looks) for the process to end.
process_wait_result process_wait(process& p, uint32_t timeout_ms);

// The exit code of a process that has ended: the code it exited with, or 128 + the signal
// number when a signal ended it (as the shell shows it). False when it has not ended or its
// code could not be collected (a host that ignores SIGCHLD lets the system discard it).
bool process_exit_code(const process& p, int& code);

// True when the process ended with the command interpreter's report that the command could not
// be found or is not executable (/bin/sh's exit codes 127 and 126). On Windows such a failure
// already shows at process_start.
bool process_not_started(const process& p);

// Ends the process and every process in its group at once, and waits until it has ended.
void process_kill(process& p);

// Closes the output and lets go of the process. A process still running is killed first, as a
// Linux child that is let go of while running would stay behind as a zombie once it ends.
void process_release(process& p);

} // namespace korrin
